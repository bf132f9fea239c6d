// SPDX-License-Identifier: GPL-3.0-or-later
// The outgoing servers of other mail programs, read from sample configuration files that the
// test writes (one table row per program and form): server, port, security, user, sender
// addresses; never a password, though every sample holds one; Zaft's own bridge is not
// offered.

#include "platform/MailImport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using MailImport::Program;

Q_DECLARE_METATYPE(MailImport::Program)

class tst_MailImport : public QObject
{
    Q_OBJECT
private slots:
    void detect_data()
    {
        QTest::addColumn<QStringList>("files"); // path (~ = home, % = config home), content, ...
        QTest::addColumn<Program>("program");
        QTest::addColumn<QString>("server");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("security");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QString>("imap"); // the account's IMAP block as JSON; empty: none

        QTest::newRow("Thunderbird")
            << QStringList{"~/.thunderbird/profiles.ini",
                           "[Install4F96D1932A9F858E]\nDefault=abcd.default-release\n\n[Profile0]\n"
                           "Name=default-release\nIsRelative=1\nPath=abcd.default-release\nDefault="
                           "1\n\n"
                           "[General]\nStartWithLastProfile=1\nVersion=2\n",
                           "~/.thunderbird/abcd.default-release/prefs.js",
                           "// Mozilla User Preferences\n"
                           "user_pref(\"mail.identity.id1.useremail\", \"ann@example.org\");\n"
                           "user_pref(\"mail.identity.id1.smtpServer\", \"smtp1\");\n"
                           "user_pref(\"mail.identity.id2.useremail\", \"ann.lee@example.org\");\n"
                           "user_pref(\"mail.identity.id2.smtpServer\", \"smtp1\");\n"
                           "user_pref(\"mail.identity.id3.useremail\", \"other@example.net\");\n"
                           "user_pref(\"mail.identity.id3.smtpServer\", \"smtp2\");\n"
                           "user_pref(\"mail.smtpserver.smtp1.hostname\", \"smtp.example.org\");\n"
                           "user_pref(\"mail.smtpserver.smtp1.port\", 465);\n"
                           "user_pref(\"mail.smtpserver.smtp1.try_ssl\", 3);\n"
                           "user_pref(\"mail.smtpserver.smtp1.username\", \"ann@example.org\");\n"
                           "user_pref(\"mail.smtpserver.smtp2.hostname\", \"127.0.0.1\");\n"
                           "user_pref(\"mail.smtpserver.smtp2.port\", 2587);\n"
                           "user_pref(\"mail.smtpservers\", \"smtp1,smtp2\");\n"
                           "user_pref(\"mail.accountmanager.accounts\", \"account2,account1\");\n"
                           "user_pref(\"mail.account.account1.identities\", \"id1,id2\");\n"
                           "user_pref(\"mail.account.account1.server\", \"server1\");\n"
                           "user_pref(\"mail.account.account2.identities\", \"id3\");\n"
                           "user_pref(\"mail.account.account2.server\", \"server2\");\n"
                           "user_pref(\"mail.server.server1.hostname\", \"imap.example.org\");\n"
                           "user_pref(\"mail.server.server1.port\", 993);\n"
                           "user_pref(\"mail.server.server1.socketType\", 3);\n"
                           "user_pref(\"mail.server.server1.type\", \"imap\");\n"
                           "user_pref(\"mail.server.server1.userName\", \"ann\");\n"
                           "user_pref(\"mail.server.server2.hostname\", \"imap.example.net\");\n"
                           "user_pref(\"mail.server.server2.type\", \"imap\");\n",
                           "~/.thunderbird/abcd.default-release/logins.json",
                           "{\"logins\":[{\"hostname\":\"smtp://"
                           "smtp.example.org\",\"encryptedPassword\":\"SECRET\"}]}"}
            << Program::Thunderbird << "smtp.example.org" << 465 << "tls"
            << "ann@example.org" << QStringList{"ann@example.org", "ann.lee@example.org"}
            << R"({"server":"imap.example.org","port":993,"security":"tls","user":"ann"})";
        // The identities on the default server; the first account of theirs that is IMAP
        // (a POP account of the same identities gives none); STARTTLS, no account list.
        QTest::newRow("Thunderbird, default server, POP beside IMAP")
            << QStringList{"~/.thunderbird/profiles.ini",
                           "[Profile0]\nName=default\nIsRelative=1\nPath=x.default\n",
                           "~/.thunderbird/x.default/prefs.js",
                           "user_pref(\"mail.account.account1.identities\", \"id1\");\n"
                           "user_pref(\"mail.account.account1.server\", \"server1\");\n"
                           "user_pref(\"mail.account.account2.identities\", \"id2\");\n"
                           "user_pref(\"mail.account.account2.server\", \"server2\");\n"
                           "user_pref(\"mail.account.account3.server\", \"server3\");\n"
                           "user_pref(\"mail.identity.id1.useremail\", \"jo@example.org\");\n"
                           "user_pref(\"mail.identity.id2.useremail\", \"jo@example.com\");\n"
                           "user_pref(\"mail.server.server1.hostname\", \"pop.example.org\");\n"
                           "user_pref(\"mail.server.server1.type\", \"pop3\");\n"
                           "user_pref(\"mail.server.server2.hostname\", \"mx.example.com\");\n"
                           "user_pref(\"mail.server.server2.port\", 143);\n"
                           "user_pref(\"mail.server.server2.socketType\", 2);\n"
                           "user_pref(\"mail.server.server2.type\", \"imap\");\n"
                           "user_pref(\"mail.server.server2.userName\", \"jo\");\n"
                           "user_pref(\"mail.server.server3.hostname\", \"Local Folders\");\n"
                           "user_pref(\"mail.server.server3.type\", \"none\");\n"
                           "user_pref(\"mail.smtp.defaultserver\", \"smtp1\");\n"
                           "user_pref(\"mail.smtpserver.smtp1.authMethod\", 3);\n"
                           "user_pref(\"mail.smtpserver.smtp1.hostname\", \"mx.example.com\");\n"
                           "user_pref(\"mail.smtpserver.smtp1.port\", 587);\n"
                           "user_pref(\"mail.smtpserver.smtp1.try_ssl\", 2);\n"
                           "user_pref(\"mail.smtpserver.smtp1.username\", \"jo\");\n"
                           "user_pref(\"mail.smtpservers\", \"smtp1\");\n"}
            << Program::Thunderbird << "mx.example.com" << 587 << "starttls"
            << "jo" << QStringList{"jo@example.org", "jo@example.com"}
            << R"({"server":"mx.example.com","port":143,"security":"starttls","user":"jo"})";
        QTest::newRow("msmtp, defaults and an alias")
            << QStringList{"~/.msmtprc",
                           "# msmtp\ndefaults\nauth on\ntls on\nport 587\n\n"
                           "account work\nhost mail.example.com\nuser bob\nfrom bob@example.com\n"
                           "password SECRET\n\naccount default : work\n"}
            << Program::Msmtp << "mail.example.com" << 587 << "starttls"
            << "bob" << QStringList{"bob@example.com"} << QString();
        QTest::newRow("msmtp in the config home, TLS from the start")
            << QStringList{"%/msmtp/config",
                           "account home\nhost smtp.example.net\nport 465\ntls on\ntls_starttls "
                           "off\n"
                           "user carol\npasswordeval \"echo SECRET\"\nfrom carol@example.net\n"}
            << Program::Msmtp << "smtp.example.net" << 465 << "tls"
            << "carol" << QStringList{"carol@example.net"} << QString();
        QTest::newRow("neomutt")
            << QStringList{"%/neomutt/neomuttrc",
                           "set from = \"Dan <dan@example.org>\"\n"
                           "set smtp_url = \"smtps://dan@smtp.example.org:465/\"\n"
                           "set smtp_pass = \"SECRET\"\n"}
            << Program::Mutt << "smtp.example.org" << 465 << "tls"
            << "dan" << QStringList{"dan@example.org"} << QString();
        QTest::newRow("mutt, STARTTLS")
            << QStringList{"~/.muttrc", "set smtp_url='smtp://eve:SECRET@mx.example.com:587'\n"
                                        "set from=eve@example.com\n"}
            << Program::Mutt << "mx.example.com" << 587 << "starttls"
            << "eve" << QStringList{"eve@example.com"} << QString();
        QTest::newRow("git")
            << QStringList{"~/.gitconfig",
                           "[user]\n\tname = Fay\n\temail = fay@example.org\n[sendemail]\n"
                           "\tsmtpServer = smtp.example.org\n\tsmtpServerPort = 587\n"
                           "\tsmtpEncryption = tls\n\tsmtpUser = fay\n\tsmtpPass = SECRET\n"}
            << Program::Git << "smtp.example.org" << 587 << "starttls"
            << "fay" << QStringList{"fay@example.org"} << QString();
        QTest::newRow("Evolution")
            << QStringList{"%/evolution/sources/1234.source",
                           "[Data Source]\nDisplayName=smtp.example.org\nEnabled=true\nParent=\n\n"
                           "[Mail "
                           "Transport]\nBackendName=smtp\n\n[Authentication]\nHost=smtp.example."
                           "org\n"
                           "Method=PLAIN\nPort=587\nUser=gus@example.org\n\n[Security]\n"
                           "Method=starttls-on-standard-port\n",
                           "%/evolution/sources/5678.source",
                           "[Data Source]\nDisplayName=gus@example.org\n\n[Mail Identity]\n"
                           "Address=gus@example.org\nName=Gus\n\n[Mail "
                           "Submission]\nTransportUid=1234\n",
                           "%/evolution/sources/9abc.source",
                           "[Data Source]\nDisplayName=gus@example.org\n\n[Mail Account]\n"
                           "BackendName=imapx\nIdentityUid=5678\n\n[Authentication]\n"
                           "Host=imap.example.org\nPort=993\nUser=gus\n\n[Security]\n"
                           "Method=ssl-on-alternate-port\n"}
            << Program::Evolution << "smtp.example.org" << 587 << "starttls"
            << "gus@example.org" << QStringList{"gus@example.org"}
            << R"({"server":"imap.example.org","port":993,"security":"tls","user":"gus"})";
        QTest::newRow("KMail")
            << QStringList{"%/mailtransports",
                           "[General]\ndefault-transport=101\n\n[Transport 101]\n"
                           "host=smtp.example.de\nid=101\nname=work\nport=465\nencryption=SSL\n"
                           "user=hal\nrequiresAuthentication=true\n"}
            << Program::KMail << "smtp.example.de" << 465 << "tls"
            << "hal" << QStringList{} << QString();
        QTest::newRow("Geary")
            << QStringList{"%/geary/account_01/geary.ini",
                           "[Metadata]\nversion=1\n\n[Account]\nordinal=1\n"
                           "sender_mailboxes=Ivy <ivy@example.org>;\n\n[Outgoing]\n"
                           "host=smtp.example.org\nport=587\ntransport_security=start-tls\n"
                           "login=ivy@example.org\ncredentials=custom\n\n[Incoming]\n"
                           "host=imap.example.org\nport=143\ntransport_security=start-tls\n"
                           "login=ivy\n"}
            << Program::Geary << "smtp.example.org" << 587 << "starttls"
            << "ivy@example.org" << QStringList{"ivy@example.org"}
            << R"({"server":"imap.example.org","port":143,"security":"starttls","user":"ivy"})";
    }
    void detect()
    {
        QFETCH(QStringList, files);
        QFETCH(Program, program);
        QFETCH(QString, server);
        QFETCH(int, port);
        QFETCH(QString, security);
        QFETCH(QString, user);
        QFETCH(QStringList, addresses);
        QFETCH(QString, imap);
        QTemporaryDir dir;
        const MailImport::Places places{dir.filePath("home"), dir.filePath("home/.config")};
        for (int i = 0; i + 1 < files.size(); i += 2) {
            QString path = files[i];
            path.replace(0, 1, path.startsWith('~') ? places.home : places.configHome);
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(files[i + 1].toUtf8());
        }
        const QList<MailImport::Found> found = MailImport::Detect(places);
        // One server each: the bridge's own (127.0.0.1:2587) is left out.
        QCOMPARE(found.size(), 1);
        const MailImport::Found& f = found.first();
        QCOMPARE(f.program, program);
        QCOMPARE(f.account.server, server);
        QCOMPARE(f.account.port, port);
        QCOMPARE(f.account.security, security);
        QCOMPARE(f.account.user, user);
        QCOMPARE(f.account.addresses, addresses);
        QCOMPARE(QJsonDocument(f.account.imap).toJson(QJsonDocument::Compact),
                 QJsonDocument(QJsonDocument::fromJson(imap.toUtf8()).object())
                     .toJson(QJsonDocument::Compact));
        QCOMPARE(f.account.name, MailImport::ProgramName(program) + ' ' + server);
        QVERIFY(f.source.startsWith(dir.path()));
        QVERIFY(f.account.passwordCommand.isEmpty());
        for (const QString& field : {f.account.name, f.account.server, f.account.user,
                                     f.account.addresses.join(','), f.account.trustedKey}) {
            QVERIFY2(!field.contains("SECRET"), qPrintable(field));
        }
        QVERIFY(f.source.endsWith(".source") || !f.source.contains("logins"));
    }

    // Nothing there: nothing found, and nothing made.
    void emptyHome()
    {
        QTemporaryDir dir;
        QVERIFY(MailImport::Detect({dir.path(), dir.filePath(".config")}).isEmpty());
        QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_MailImport)
#include "tst_MailImport.moc"
