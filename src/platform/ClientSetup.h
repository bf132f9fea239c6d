// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Points a mail program the user already has at Zaft's bridge, for the user, and puts it back.
//
// Thunderbird: the imported outgoing server itself is changed in the profile's prefs.js
// (server localhost, the bridge's port, STARTTLS, no authentication), so every identity that
// sent through it now sends through the bridge and nothing else of the profile moves.
// Thunderbird rewrites prefs.js from memory when it ends, so a change made while it runs
// would be lost (or would clobber what it wrote): it is refused while the profile is locked
// or a Thunderbird of this user runs. With the bridge's fingerprint known, the profile's
// cert_override.txt also gets the exception Thunderbird would ask the user to confirm at the
// first send (for that host and port, that certificate only).
// git: sendemail.smtpServer, smtpServerPort, smtpEncryption (and the bridge's certificate as
// smtpSSLCertPath; smtpUser is removed, for the bridge wants no login) in the config file the
// import read, through git itself.
//
// Before a change, what it touches is kept in Zaft's own config folder (a 0600 JSON file per
// program): the file's bytes as they were, a digest of the bytes written, and the old value
// of every setting changed. Undo gives back the very bytes when the file is still as written;
// when the program has rewritten it since, only the settings changed are put back.

#include "platform/MailImport.h"

#include <QString>

namespace ClientSetup
{

struct Bridge {
    QString host = QStringLiteral("localhost");
    int port = 2587;
    QString certFile; // the bridge's certificate (PEM) for programs that pin one; may be empty
    // Its SHA-256 fingerprint ("AB:CD:..."); Thunderbird is told to accept the certificate
    // that has it on the bridge's address. Empty: Thunderbird asks at the first send.
    QString fingerprint;
};

enum class Outcome {
    Done,
    Running,  // the program runs: nothing was changed
    NoBackup, // undo: nothing to give back
    Failed,   // detail says why
};
struct Result {
    Outcome outcome;
    QString detail; // Done: the backup file; Failed: why
};

bool Supported(MailImport::Program program);

// The SHA-256 fingerprint ("AB:CD:...") of the first certificate in a PEM file, as Bridge
// takes it; empty when the file holds none.
QString CertificateFingerprint(const QString& pemFile);
// Whether the file is the user's and no one else could have put it there: neither it nor a
// folder above it can be changed by another user (a sticky folder such as /tmp aside). A
// certificate that someone else could have written is never pinned.
bool OnlyTheUserCanChange(const QString& file);

// Zaft's config folder, where the backups are kept.
QString BackupFolder();
QString BackupFile(const QString& folder, MailImport::Program program);
bool HasBackup(const QString& folder, MailImport::Program program);

// Whether the program of this import runs for this user now (Thunderbird: its profile's
// lock, or a process of this user's called thunderbird; git: its config file's lock).
bool Running(const MailImport::Found& found);

Result Apply(const MailImport::Found& found, const Bridge& bridge, const QString& folder);
// Gives back every change kept for the program, the last first, and removes the backup.
Result Undo(MailImport::Program program, const QString& folder);

} // namespace ClientSetup
