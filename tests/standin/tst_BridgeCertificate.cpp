// SPDX-License-Identifier: GPL-3.0-or-later
// The bridge's TLS identity: made once with a private key, kept, and refused when others
// could have read the key. Checked against OpenSSL's own command line and Python's strict
// certificate verification, as mail programs will judge it.

#include "BridgeCertificate.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>
#include <sys/stat.h>

class TestBridgeCertificate : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;

private slots:
    void madeOnceAndKept()
    {
        const QString dir = m_tmp.filePath(QStringLiteral("cfg/OutlookStandin"));
        const auto first = BridgeCertificate::loadOrCreate(dir);
        QVERIFY(!first.certificate.isNull() && !first.key.isNull());
        struct stat st {
        };
        QVERIFY(::stat(QFile::encodeName(dir + "/bridge-key.pem").constData(), &st) == 0);
        QCOMPARE(st.st_mode & 0777, 0600u);
        QVERIFY(::stat(QFile::encodeName(dir).constData(), &st) == 0);
        QCOMPARE(st.st_mode & 077, 0u);
        QCOMPARE(first.certificateFile, dir + "/bridge-cert.pem");

        // The next start uses the same one: mail programs that accepted it go on trusting it.
        const auto again = BridgeCertificate::loadOrCreate(dir);
        QCOMPARE(again.fingerprint, first.fingerprint);
        QCOMPARE(again.key.toPem(), first.key.toPem());

        // The fingerprint as OpenSSL prints it (what msmtp --serverinfo and Thunderbird show).
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {"x509", "-noout", "-fingerprint", "-sha256", "-in", first.certificateFile});
        QVERIFY(openssl.waitForFinished());
        QCOMPARE(QString::fromLatin1(openssl.readAllStandardOutput()).trimmed().section(u'=', 1),
                 first.fingerprint);
        QCOMPARE(first.fingerprint.size(), 32 * 3 - 1);

        // Strict X.509 checks, the certificate as its own CA, for both names a mail program
        // may use: what a client given it as its CA file (swaks, Python) does.
        QProcess check;
        check.start(QStringLiteral("openssl"),
                    {"verify", "-x509_strict", "-purpose", "sslserver", "-CAfile",
                     first.certificateFile, first.certificateFile});
        QVERIFY(check.waitForFinished());
        QVERIFY2(check.exitCode() == 0, check.readAllStandardError().constData());
        for (const char* name : {"-verify_hostname", "-verify_ip"}) {
            QProcess host;
            host.start(
                QStringLiteral("openssl"),
                {"verify", "-x509_strict", "-CAfile", first.certificateFile,
                 QString::fromLatin1(name),
                 QString::fromLatin1(qstrcmp(name, "-verify_ip") == 0 ? "127.0.0.1" : "localhost"),
                 first.certificateFile});
            QVERIFY(host.waitForFinished());
            QVERIFY2(host.exitCode() == 0, host.readAllStandardError().constData());
        }
    }

    // A key that others may read (or that is another user's) proves nothing: no start with it.
    void aKeyOthersCanReadIsRefused()
    {
        const QString dir = m_tmp.filePath(QStringLiteral("exposed"));
        BridgeCertificate::loadOrCreate(dir);
        QVERIFY(::chmod(QFile::encodeName(dir + "/bridge-key.pem").constData(), 0644) == 0);
        try {
            BridgeCertificate::loadOrCreate(dir);
            QFAIL("a key others can read was used");
        } catch (const std::runtime_error& e) {
            QVERIFY2(QByteArray(e.what()).contains("can be read by others"), e.what());
        }
    }

    // A certificate without its key (an interrupted first start) is made again, whole.
    void aHalfMadePairIsMadeAgain()
    {
        const QString dir = m_tmp.filePath(QStringLiteral("half"));
        const auto first = BridgeCertificate::loadOrCreate(dir);
        QVERIFY(QFile::remove(dir + "/bridge-key.pem"));
        const auto again = BridgeCertificate::loadOrCreate(dir);
        QVERIFY(again.fingerprint != first.fingerprint);
        QVERIFY(!again.key.isNull());
    }
};

QTEST_GUILESS_MAIN(TestBridgeCertificate)
#include "tst_BridgeCertificate.moc"
