// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/TestCertificate.h"

#include <QDir>
#include <QProcess>

// Writes cert.pem and key.pem into dir, replacing any already there. The certificate is valid for
// 2 days, and -nodes leaves the RSA 2048 key unencrypted.
TestCertificate MakeTestCertificate(const QString& dir, const QString& subject)
{
    TestCertificate c;
    c.cert = QDir(dir).filePath(QStringLiteral("cert.pem"));
    c.key = QDir(dir).filePath(QStringLiteral("key.pem"));
    QProcess ssl;
    ssl.start(QStringLiteral("openssl"),
              {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
               QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
               QStringLiteral("2"), QStringLiteral("-subj"), subject, QStringLiteral("-keyout"),
               c.key, QStringLiteral("-out"), c.cert});
    // A run longer than 60 s also counts as failure. The pin stays empty and error carries
    // openssl's standard error.
    if (!ssl.waitForFinished(60000) || ssl.exitCode() != 0) {
        c.error =
            QStringLiteral("openssl req: ") + QString::fromLocal8Bit(ssl.readAllStandardError());
        return c;
    }
    QProcess pin;
    // The pipeline takes the certificate's public key, converts it to DER, hashes it with SHA-256
    // as raw bytes and base64-encodes the digest. The path is quoted for the shell with single
    // quotes.
    pin.start(QStringLiteral("sh"),
              {QStringLiteral("-c"),
               QStringLiteral("openssl x509 -in '%1' -pubkey -noout | openssl pkey -pubin "
                              "-outform der | openssl dgst -sha256 -binary | base64")
                   .arg(c.cert)});
    if (!pin.waitForFinished(30000) || pin.exitCode() != 0) {
        c.error =
            QStringLiteral("the key's pin: ") + QString::fromLocal8Bit(pin.readAllStandardError());
        return c;
    }
    // trimmed removes the newline base64 prints after the digest.
    c.pin = QStringLiteral("sha256//") + QString::fromLatin1(pin.readAllStandardOutput().trimmed());
    return c;
}
