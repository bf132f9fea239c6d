// SPDX-License-Identifier: GPL-3.0-or-later
// Setting up Thunderbird and git to send through the bridge, over sample configurations the
// test writes: the change gives the expected file, the backup (0600) lets Undo give back the
// very bytes, also when Thunderbird rewrote the file in between (then the settings changed
// go back, nothing else); nothing is changed while the program runs (a live profile lock, a
// held .parentlock, a Thunderbird process of the user's, git's config lock).

#include "platform/ClientSetup.h"
#include "platform/MailImport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using MailImport::Program;

namespace
{

QByteArray Read(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void Write(const QString& file, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(file).path());
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

int Mode(const QString& file)
{
    const QFile::Permissions p = QFile::permissions(file);
    int mode = 0;
    for (auto [flag, bit] : {std::pair{QFile::ReadOwner, 0400},
                             {QFile::WriteOwner, 0200},
                             {QFile::ExeOwner, 0100},
                             {QFile::ReadGroup, 040},
                             {QFile::WriteGroup, 020},
                             {QFile::ExeGroup, 010},
                             {QFile::ReadOther, 04},
                             {QFile::WriteOther, 02},
                             {QFile::ExeOther, 01}}) {
        mode |= p.testFlag(flag) ? bit : 0;
    }
    return mode;
}

const QByteArray ProfilesIni = "[Profile0]\nName=default\nIsRelative=1\nPath=p.default\n";

// A profile as Thunderbird leaves it: the provider's server, two identities on it, another
// server for a third identity.
const QByteArray Prefs = "// Mozilla User Preferences\n"
                         "\n"
                         "user_pref(\"mail.identity.id1.smtpServer\", \"smtp1\");\n"
                         "user_pref(\"mail.identity.id1.useremail\", \"ann@example.org\");\n"
                         "user_pref(\"mail.identity.id2.smtpServer\", \"smtp2\");\n"
                         "user_pref(\"mail.identity.id2.useremail\", \"ann@example.net\");\n"
                         "user_pref(\"mail.smtpserver.smtp1.authMethod\", 3);\n"
                         "user_pref(\"mail.smtpserver.smtp1.hostname\", \"smtp.example.org\");\n"
                         "user_pref(\"mail.smtpserver.smtp1.port\", 465);\n"
                         "user_pref(\"mail.smtpserver.smtp1.try_ssl\", 3);\n"
                         "user_pref(\"mail.smtpserver.smtp1.username\", \"ann\");\n"
                         "user_pref(\"mail.smtpserver.smtp2.hostname\", \"smtp.example.net\");\n"
                         "user_pref(\"mail.smtpserver.smtp2.port\", 587);\n"
                         "user_pref(\"mail.smtpserver.smtp2.try_ssl\", 2);\n"
                         "user_pref(\"mail.smtpservers\", \"smtp1,smtp2\");\n";

} // namespace

class tst_ClientSetup : public QObject
{
    Q_OBJECT

    struct Home {
        QTemporaryDir dir;
        MailImport::Places places{dir.filePath("home"), dir.filePath("home/.config")};
        QString backups = dir.filePath("home/.config/Zaft");
        QString Path(QString p) const
        {
            return p.replace(0, 1, p.startsWith('~') ? places.home : places.configHome);
        }
        MailImport::Found Find(Program program) const
        {
            for (const MailImport::Found& f : MailImport::Detect(places)) {
                if (f.program == program) {
                    return f;
                }
            }
            return {};
        }
    };

private slots:
    void initTestCase() { QVERIFY(!QStandardPaths::findExecutable("git").isEmpty()); }

    // change -> the file as expected; undo -> byte-identical to before.
    void changeAndUndo_data()
    {
        QTest::addColumn<Program>("program");
        QTest::addColumn<QStringList>("files");    // path (~ home, % config home), content, ...
        QTest::addColumn<QString>("changed");      // the file the change goes to
        QTest::addColumn<QStringList>("expected"); // lines the changed file must hold
        QTest::addColumn<QStringList>("absent");   // lines it must no longer hold
        // Thunderbird: its cert_override.txt after the change (the bridge's certificate
        // accepted on its address); git: none.
        QTest::addColumn<QByteArray>("overrides");

        QTest::newRow("Thunderbird: the imported server, in place")
            << Program::Thunderbird
            << QStringList{"~/.thunderbird/profiles.ini", ProfilesIni,
                           "~/.thunderbird/p.default/prefs.js", Prefs}
            << "~/.thunderbird/p.default/prefs.js"
            << QStringList{"user_pref(\"mail.smtpserver.smtp1.hostname\", \"localhost\");",
                           "user_pref(\"mail.smtpserver.smtp1.port\", 2587);",
                           "user_pref(\"mail.smtpserver.smtp1.try_ssl\", 2);",
                           "user_pref(\"mail.smtpserver.smtp1.authMethod\", 1);",
                           // the other server and the identities stay
                           "user_pref(\"mail.smtpserver.smtp2.hostname\", \"smtp.example.net\");",
                           "user_pref(\"mail.identity.id1.smtpServer\", \"smtp1\");",
                           "// Mozilla User Preferences"}
            << QStringList{"user_pref(\"mail.smtpserver.smtp1.hostname\", \"smtp.example.org\");",
                           "user_pref(\"mail.smtpserver.smtp1.authMethod\", 3);"}
            << QByteArray("# PSM Certificate Override Settings file\n# This is a generated file!  "
                          "Do not edit.\n"
                          "localhost:2587:\tOID.2.16.840.1.101.3.4.2.1\tAB:CD:EF:01\t\n");
        // A server without the settings Thunderbird leaves at their defaults: they are added.
        // The profile has exceptions already, one of them for an older certificate on the
        // bridge's address: that one is replaced, the other stays.
        QTest::newRow("Thunderbird: defaults not written yet, exceptions there")
            << Program::Thunderbird
            << QStringList{"~/.thunderbird/p.default/cert_override.txt",
                           "# PSM Certificate Override Settings file\n# This is a generated file!  "
                           "Do not edit.\n"
                           "imap.example.org:993:\tOID.2.16.840.1.101.3.4.2.1\t11:22\t\n"
                           "localhost:2587:\tOID.2.16.840.1.101.3.4.2.1\t99:99\t\n",
                           "~/.thunderbird/profiles.ini",
                           ProfilesIni,
                           "~/.thunderbird/p.default/prefs.js",
                           "user_pref(\"mail.identity.id1.useremail\", \"bo@example.org\");\n"
                           "user_pref(\"mail.smtp.defaultserver\", \"smtp3\");\n"
                           "user_pref(\"mail.smtpserver.smtp3.hostname\", \"mx.example.org\");\n"
                           "user_pref(\"mail.smtpservers\", \"smtp3\");"} // no newline at the end
            << "~/.thunderbird/p.default/prefs.js"
            << QStringList{"user_pref(\"mail.smtpserver.smtp3.hostname\", \"localhost\");",
                           "user_pref(\"mail.smtpserver.smtp3.port\", 2587);",
                           "user_pref(\"mail.smtpserver.smtp3.authMethod\", 1);",
                           "user_pref(\"mail.smtpservers\", \"smtp3\");"}
            << QStringList{"user_pref(\"mail.smtpserver.smtp3.hostname\", \"mx.example.org\");"}
            << QByteArray("# PSM Certificate Override Settings file\n# This is a generated file!  "
                          "Do not edit.\n"
                          "imap.example.org:993:\tOID.2.16.840.1.101.3.4.2.1\t11:22\t\n"
                          "localhost:2587:\tOID.2.16.840.1.101.3.4.2.1\tAB:CD:EF:01\t\n");
        QTest::newRow("git: ~/.gitconfig, user removed")
            << Program::Git
            << QStringList{"~/.gitconfig",
                           "# mine\n[user]\n\tname = Fay\n\temail = fay@example.org\n"
                           "[sendemail]\n\tsmtpServer = smtp.example.org\n"
                           "\tsmtpServerPort = 465\n\tsmtpEncryption = ssl\n\tsmtpUser = fay\n"
                           "[alias]\n\tst = status\n"}
            << "~/.gitconfig"
            << QStringList{"\tsmtpServer = localhost",
                           "\tsmtpServerPort = 2587",
                           "\tsmtpEncryption = tls",
                           "\tst = status",
                           "# mine",
                           "\tsmtpSSLCertPath = /bridge/cert.pem"}
            << QStringList{"\tsmtpUser = fay", "\tsmtpServer = smtp.example.org"} << QByteArray();
        QTest::newRow("git: the config home's file")
            << Program::Git
            << QStringList{"%/git/config", "[sendemail]\n\tsmtpserver = mail.example.com\n"}
            << "%/git/config"
            << QStringList{"\tsmtpServer = localhost", "\tsmtpServerPort = 2587",
                           "\tsmtpEncryption = tls"}
            << QStringList{"\tsmtpserver = mail.example.com"} << QByteArray();
    }
    void changeAndUndo()
    {
        QFETCH(Program, program);
        QFETCH(QStringList, files);
        QFETCH(QString, changed);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, absent);
        QFETCH(QByteArray, overrides);
        Home home;
        for (int i = 0; i + 1 < files.size(); i += 2) {
            Write(home.Path(files[i]), files[i + 1].toUtf8());
        }
        const QString file = home.Path(changed);
        const QByteArray before = Read(file);
        const QString overridesFile = QFileInfo(file).path() + "/cert_override.txt";
        const QByteArray overridesBefore = Read(overridesFile);
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
        QCOMPARE(Mode(file), 0600);

        const MailImport::Found found = home.Find(program);
        QCOMPARE(found.source, file);
        QVERIFY(!ClientSetup::HasBackup(home.backups, program));
        const ClientSetup::Result r =
            ClientSetup::Apply(found,
                               {QStringLiteral("localhost"), 2587,
                                QStringLiteral("/bridge/cert.pem"), QStringLiteral("ab:cd:ef:01")},
                               home.backups);
        QCOMPARE(r.outcome, ClientSetup::Outcome::Done);
        QCOMPARE(r.detail, ClientSetup::BackupFile(home.backups, program));
        // The backup is the user's alone; the changed file keeps its own permissions.
        QCOMPARE(Mode(r.detail), 0600);
        QCOMPARE(Mode(file), 0600);
        QVERIFY(ClientSetup::HasBackup(home.backups, program));

        const QStringList lines = QString::fromUtf8(Read(file)).split('\n');
        for (const QString& line : expected) {
            QVERIFY2(lines.contains(line), qPrintable(line + "\n--- in:\n" + lines.join('\n')));
        }
        for (const QString& line : absent) {
            QVERIFY2(!lines.contains(line), qPrintable(line));
        }
        QCOMPARE(Read(overridesFile), overrides.isEmpty() ? overridesBefore : overrides);
        // Now the bridge: the import offers it no more.
        for (const MailImport::Found& f : MailImport::Detect(home.places)) {
            QVERIFY2(f.account.server != "localhost", qPrintable(f.source));
        }

        QCOMPARE(ClientSetup::Undo(program, home.backups).outcome, ClientSetup::Outcome::Done);
        QCOMPARE(Read(file), before);
        QCOMPARE(Read(overridesFile), overridesBefore); // "<missing>" where there was none
        QVERIFY(!ClientSetup::HasBackup(home.backups, program));
        QVERIFY(!QFile::exists(ClientSetup::BackupFile(home.backups, program)));
        QCOMPARE(ClientSetup::Undo(program, home.backups).outcome, ClientSetup::Outcome::NoBackup);
    }

    // Thunderbird ran after the change and wrote prefs.js and cert_override.txt its own way
    // (other settings and exceptions of its own added): Undo puts back the four settings
    // changed, takes the bridge's exception away, and keeps what Thunderbird added.
    void undoAfterThunderbirdRewrote()
    {
        Home home;
        Write(home.Path("~/.thunderbird/profiles.ini"), ProfilesIni);
        const QString prefs = home.Path("~/.thunderbird/p.default/prefs.js");
        Write(prefs, Prefs);
        ClientSetup::Bridge bridge;
        bridge.fingerprint = QStringLiteral("AB:CD");
        QCOMPARE(ClientSetup::Apply(home.Find(Program::Thunderbird), bridge, home.backups).outcome,
                 ClientSetup::Outcome::Done);
        const QString overrides = QFileInfo(prefs).path() + "/cert_override.txt";
        QByteArray more = Read(overrides);
        more.append("imap.example.org:993:\tOID.2.16.840.1.101.3.4.2.1\t11:22\t\n");
        Write(overrides, more);
        QByteArray rewritten = Read(prefs);
        rewritten.replace("// Mozilla User Preferences\n",
                          "// Mozilla User Preferences\n"
                          "user_pref(\"mail.openMessageBehavior.version\", 1);\n");
        Write(prefs, rewritten);

        QCOMPARE(ClientSetup::Undo(Program::Thunderbird, home.backups).outcome,
                 ClientSetup::Outcome::Done);
        const QByteArray after = Read(prefs);
        QVERIFY(after.contains("user_pref(\"mail.openMessageBehavior.version\", 1);\n"));
        for (const QByteArray& line : Prefs.split('\n')) {
            QVERIFY2(after.split('\n').contains(line), line.constData());
        }
        QCOMPARE(after.count("smtp1.hostname"), 1);
        // The exception Thunderbird added stays; the bridge's goes.
        QCOMPARE(
            Read(overrides),
            "# PSM Certificate Override Settings file\n# This is a generated file!  Do not edit.\n"
            "imap.example.org:993:\tOID.2.16.840.1.101.3.4.2.1\t11:22\t\n");
        QCOMPARE(home.Find(Program::Thunderbird).account.server,
                 QStringLiteral("smtp.example.org"));
    }

    // Undo is kept on disk: a second setup (another profile) adds to the backup, and one
    // Undo (as after a restart: nothing but the folder is known) gives back both.
    void twoProfilesOneUndo()
    {
        Home home;
        Write(home.Path("~/.thunderbird/profiles.ini"),
              ProfilesIni + "\n[Profile1]\nName=work\nIsRelative=1\nPath=w.work\n");
        Write(home.Path("~/.thunderbird/p.default/prefs.js"), Prefs);
        Write(home.Path("~/.thunderbird/w.work/prefs.js"), Prefs);
        for (const MailImport::Found& f : MailImport::Detect(home.places)) {
            QCOMPARE(ClientSetup::Apply(f, {}, home.backups).outcome, ClientSetup::Outcome::Done);
        }
        QVERIFY(MailImport::Detect(home.places).isEmpty()); // both servers are the bridge now
        QCOMPARE(ClientSetup::Undo(Program::Thunderbird, home.backups).outcome,
                 ClientSetup::Outcome::Done);
        QCOMPARE(Read(home.Path("~/.thunderbird/p.default/prefs.js")), Prefs);
        QCOMPARE(Read(home.Path("~/.thunderbird/w.work/prefs.js")), Prefs);
    }

    // Refused, and nothing written, while the program runs; a lock left by a crash (its
    // process gone) does not count.
    void refusedWhileRunning_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("running");
        QTest::newRow("profile lock of a live process") << "lock-live" << true;
        QTest::newRow("profile lock left by a crash") << "lock-stale" << false;
        QTest::newRow(".parentlock held") << "parentlock" << true;
        QTest::newRow("a thunderbird process of the user") << "process" << true;
    }
    void refusedWhileRunning()
    {
        QFETCH(QString, how);
        QFETCH(bool, running);
        Home home;
        Write(home.Path("~/.thunderbird/profiles.ini"), ProfilesIni);
        const QString dir = home.Path("~/.thunderbird/p.default");
        Write(dir + "/prefs.js", Prefs);
        QProcess holder;
        if (how == "lock-live" || how == "lock-stale") {
            qint64 pid = QCoreApplication::applicationPid();
            if (how == "lock-stale") {
                QProcess gone;
                gone.start("/bin/sleep", {"60"});
                QVERIFY(gone.waitForStarted());
                pid = gone.processId();
                gone.kill();
                QVERIFY(gone.waitForFinished());
            }
            QVERIFY(QFile::link(QStringLiteral("127.0.1.1:+%1").arg(pid), dir + "/lock"));
        } else if (how == "parentlock") {
            // Another process holds the fcntl lock, as Thunderbird does.
            holder.start("/usr/bin/python3",
                         {"-c",
                          "import fcntl,sys; f=open(sys.argv[1],'w'); "
                          "fcntl.lockf(f, fcntl.LOCK_EX); print('locked', flush=True); "
                          "sys.stdin.read()",
                          dir + "/.parentlock"});
            QVERIFY(holder.waitForReadyRead(10000));
        } else {
            // A program file called thunderbird, run by this user.
            const QString exe = home.dir.filePath("bin/thunderbird");
            QDir().mkpath(QFileInfo(exe).path());
            QVERIFY(QFile::copy("/bin/cat", exe));
            holder.start(exe, {});
            QVERIFY(holder.waitForStarted());
        }
        const MailImport::Found found = home.Find(Program::Thunderbird);
        QCOMPARE(ClientSetup::Running(found), running);
        const ClientSetup::Result r = ClientSetup::Apply(found, {}, home.backups);
        if (running) {
            QCOMPARE(r.outcome, ClientSetup::Outcome::Running);
            QCOMPARE(Read(dir + "/prefs.js"), Prefs);
            QVERIFY(!QFile::exists(ClientSetup::BackupFile(home.backups, Program::Thunderbird)));
        } else {
            QCOMPARE(r.outcome, ClientSetup::Outcome::Done);
        }
        holder.closeWriteChannel();
        QVERIFY(holder.state() == QProcess::NotRunning || holder.waitForFinished(10000));
    }

    // Undo waits as well: Thunderbird started after the change would write prefs.js again.
    void undoRefusedWhileRunning()
    {
        Home home;
        Write(home.Path("~/.thunderbird/profiles.ini"), ProfilesIni);
        const QString dir = home.Path("~/.thunderbird/p.default");
        Write(dir + "/prefs.js", Prefs);
        QCOMPARE(ClientSetup::Apply(home.Find(Program::Thunderbird), {}, home.backups).outcome,
                 ClientSetup::Outcome::Done);
        const QByteArray changed = Read(dir + "/prefs.js");
        QVERIFY(QFile::link(QStringLiteral("127.0.1.1:+%1").arg(QCoreApplication::applicationPid()),
                            dir + "/lock"));
        QCOMPARE(ClientSetup::Undo(Program::Thunderbird, home.backups).outcome,
                 ClientSetup::Outcome::Running);
        QCOMPARE(Read(dir + "/prefs.js"), changed);
        QVERIFY(ClientSetup::HasBackup(home.backups, Program::Thunderbird));
        QVERIFY(QFile::remove(dir + "/lock"));
        QCOMPARE(ClientSetup::Undo(Program::Thunderbird, home.backups).outcome,
                 ClientSetup::Outcome::Done);
        QCOMPARE(Read(dir + "/prefs.js"), Prefs);
    }

    void gitRefusedWhileLocked()
    {
        Home home;
        const QByteArray config = "[sendemail]\n\tsmtpServer = smtp.example.org\n";
        Write(home.Path("~/.gitconfig"), config);
        Write(home.Path("~/.gitconfig.lock"), "");
        QCOMPARE(ClientSetup::Apply(home.Find(Program::Git), {}, home.backups).outcome,
                 ClientSetup::Outcome::Running);
        QCOMPARE(Read(home.Path("~/.gitconfig")), config);
    }
};

QTEST_GUILESS_MAIN(tst_ClientSetup)
#include "tst_ClientSetup.moc"
