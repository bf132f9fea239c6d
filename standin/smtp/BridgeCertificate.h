// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The bridge's own TLS identity: a self-signed certificate and its key, made once per user
// and kept, so that a mail program that accepted it once (a certificate exception, a pinned
// fingerprint, the certificate as its CA file) can tell the real bridge from another user's
// program that took the port first. The port on the loopback interface belongs to whoever
// binds it first; the key file does not: it is 0600 in a folder only the user may change.

#include <QSslCertificate>
#include <QSslKey>
#include <QString>

namespace BridgeCertificate
{

struct Identity {
    QSslCertificate certificate;
    QSslKey key;
    QString certificateFile;
    // SHA-256 of the certificate (DER), upper-case hex pairs joined by ':', as Thunderbird
    // shows it and msmtp's tls_fingerprint takes it.
    QString fingerprint;
};

// $XDG_CONFIG_HOME/OutlookStandin: beside the submission secret.
QString defaultFolder();

// Reads the identity kept in folder (bridge-key.pem, 0600, and bridge-cert.pem), making
// both (and the folder, 0700) the first time. Throws std::runtime_error when they can be
// neither read nor made, or when the key file is not the user's own or others may read it
// (a key others have read proves nothing).
Identity loadOrCreate(const QString& folder);

// The fingerprint of a certificate in the form above.
QString fingerprintOf(const QSslCertificate& certificate);

} // namespace BridgeCertificate
