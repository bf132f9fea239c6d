// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Puts a mail into the Drafts mailbox of the user's IMAP server, so that the user edits and
// sends it in their own mail program (Thunderbird, Evolution, a phone): the mail byte for
// byte, flagged \Draft. IMAP wants CRLF line ends: give the mail as Message::wireBytes does.
// The mailbox is the account's setting, else the one the server marks as Drafts (RFC 6154),
// else "Drafts" (made when missing). The \Draft flag is set on the new message's UID as the
// server reports it (UIDPLUS), else on the message found by its Message-ID.
//
// Blocking, with every wait bounded: run it off the thread of the windows and the bus.

#include "Account.h"

#include <QByteArray>
#include <QString>

#include <atomic>

namespace Transport
{

struct ImapResult {
    bool ok = false;
    bool loginRefused = false;       // user name or password refused
    bool certificateRefused = false; // the server's certificate (or pinned key) did not match
    bool flagged = false;            // the \Draft flag was set
    QString mailbox;                 // where the mail went
    QString text;                    // what went wrong, in plain words
};

// abort ends every wait within a second (the result then says so).
ImapResult appendToDrafts(const Account& account, const QString& password, const QByteArray& mail,
                          const std::atomic_bool& abort, int timeoutMs = 60000);

} // namespace Transport
