// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The outgoing (SMTP) servers the user's other mail programs already use, offered as mail
// accounts: Thunderbird (profiles.ini, each profile's prefs.js: mail.smtpserver.*, with the
// sender addresses of the identities that use each server), Evolution (its sources folder),
// KMail (mailtransports), Geary (each account's geary.ini), msmtp (~/.msmtprc,
// $XDG_CONFIG_HOME/msmtp/config), mutt and neomutt (smtp_url, from) and git (sendemail.*).
// With each outgoing server comes the IMAP server of the same account where the program's
// files link them plainly (Thunderbird: the account holding an identity that sends through
// the server; Evolution: the mail account of such an identity; Geary: the account's
// incoming server), so that a held mail can go back to the user's own Drafts. KMail links
// its IMAP resources to transports only through identities kept elsewhere: none is taken.
// Only server, port, security, user name and addresses are read: never a password, and no
// file that holds only passwords (Thunderbird's logins.json, keyrings) is opened.
// A server that is Zaft's own bridge (this machine, port 2587) is not offered.

#include "platform/StandinAccounts.h"

#include <QList>
#include <QString>

namespace MailImport
{

enum class Program { Thunderbird, Evolution, KMail, Geary, Msmtp, Mutt, Git };

struct Found {
    Program program;
    QString source;                   // the file it was read from
    StandinAccounts::Account account; // name: a proposal, e.g. "Thunderbird smtp.example.org"
    QString key;                      // the program's own name of the server (Thunderbird: smtp1)
};

// Where the programs keep their settings.
struct Places {
    QString home;       // $HOME
    QString configHome; // $XDG_CONFIG_HOME (default ~/.config)
};
Places UserPlaces();

// The program's name as users know it.
QString ProgramName(Program program);
// Its dictionary label for "what to change in it to send through Zaft".
QString AdviceLabel(Program program);

QList<Found> Detect(const Places& places);

} // namespace MailImport
