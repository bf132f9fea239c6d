// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// A self-signed certificate made by openssl for a test's mail server, and the pin of its key
// as the stand-in's accounts take it ("sha256//" and the base64 of the SHA-256 of the public
// key). Empty pin when openssl failed; error says how.
struct TestCertificate {
    QString cert;
    QString key;
    QString pin;
    QString error;
};
TestCertificate MakeTestCertificate(const QString& dir,
                                    const QString& subject = QStringLiteral("/CN=localhost"));
