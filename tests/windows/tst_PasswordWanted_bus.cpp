// SPDX-License-Identifier: GPL-3.0-or-later
// A locked keyring's unlock prompt never comes unexplained. The real stand-in on a private
// bus delivers to a real SMTP server (aiosmtpd) through an account with a password; the
// bus's Secret Service is a fake (tests/mock/fake_secret_service.py) whose collection is
// locked and which logs every call with its time. Before the stand-in reads the password
// there, Zaft's notice "Zaft needs the password of account ... to send your mail" is shown
// (a notification server of the tests' own records when); without Zaft, the stand-in says it
// itself. The order of the two is what is checked. (The fake keeps no secret and the user
// dismisses its prompt: the password then comes from the stand-in's own file, so the mail
// still goes.)

#include "data/mdlLang.h"
#include "notify/DeliveryNotices.h"
#include "platform/OlDeliveries.h"
#include "util/FakeNotifyServer.h"
#include "util/StandinProcess.h"
#include "util/TestDb.h"

#include <QDBusConnection>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace
{

const QString Python = QStringLiteral("/usr/bin/python3");
const QString SinkScript = QStringLiteral(ZAFT_SOURCE_DIR "/tests/transport/smtp_sink.py");
const QString SecretScript = QStringLiteral(ZAFT_SOURCE_DIR "/tests/mock/fake_secret_service.py");
const QString Standin = QStringLiteral(ZAFT_BIN_DIR "/Outlook.exe");

struct SecretCall {
    QString call;
    double t = 0;
};

} // namespace

class tst_PasswordWanted_bus : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QProcess m_sink, m_secrets, m_instance;
    QString m_record, m_secretLog;

    // The locked keyring, the server, the account "Work" with its password (kept in the
    // stand-in's own file: the keyring takes none), and the running stand-in, which uses the
    // keyring.
    void start(const QStringList& accountArgs = {})
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_record = m_dir->filePath(QStringLiteral("record.jsonl"));
        m_secretLog = m_dir->filePath(QStringLiteral("secrets.jsonl"));
        m_secrets.start(Python, {SecretScript, m_secretLog});
        QVERIFY(QTest::qWaitFor([&] { return m_secrets.canReadLine(); }, 15000));
        QCOMPARE(m_secrets.readLine().trimmed(), QByteArray("READY"));
        m_sink.start(Python, {SinkScript, QStringLiteral("--record"), m_record,
                              QStringLiteral("--auth"), QStringLiteral("ann:secret")});
        QVERIFY(QTest::qWaitFor([&] { return m_sink.canReadLine(); }, 15000));
        const QByteArray line = m_sink.readLine().trimmed();
        QVERIFY2(line.startsWith("PORT "), line.constData());
        const QString accounts = m_dir->filePath(QStringLiteral("accounts.json"));
        QProcess add;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZAFT_STANDIN_NO_KEYRING"), QStringLiteral("1"));
        add.setProcessEnvironment(env);
        add.start(Standin,
                  QStringList{QStringLiteral("--accounts"), accounts,
                              QStringLiteral("--account-add"), QStringLiteral("Work"),
                              QStringLiteral("--server"), QStringLiteral("127.0.0.1"),
                              QStringLiteral("--port"), QString::fromLatin1(line.mid(5)),
                              QStringLiteral("--security"), QStringLiteral("none"),
                              QStringLiteral("--user"), QStringLiteral("ann"),
                              QStringLiteral("--password-stdin"), QStringLiteral("--address"),
                              QStringLiteral("ann@example.org")} +
                      accountArgs);
        add.write("secret\n");
        add.closeWriteChannel();
        QVERIFY(add.waitForFinished(60000));
        QVERIFY2(add.exitCode() == 0, add.readAllStandardError().constData());
        m_instance.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_instance.start(Standin,
                         {QStringLiteral("--store"), m_dir->filePath(QStringLiteral("store")),
                          QStringLiteral("--accounts"), accounts,
                          QStringLiteral("--retry-schedule"), QStringLiteral("1h")});
        QVERIFY(QTest::qWaitFor([] { return StandinOnBus(); }, 15000));
    }

    void send(const QString& subject)
    {
        QCOMPARE(SendFromStandin(subject).out, QStringLiteral("sent\n"));
    }

    int arrivals() const
    {
        return LinesIn(m_record);
    }

    QList<SecretCall> secretCalls() const
    {
        QList<SecretCall> out;
        QFile f(m_secretLog);
        if (f.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : f.readAll().split('\n')) {
                const QJsonObject o = QJsonDocument::fromJson(line).object();
                if (!o.isEmpty()) {
                    out << SecretCall{o.value(QStringLiteral("call")).toString(),
                                      o.value(QStringLiteral("t")).toDouble()};
                }
            }
        }
        return out;
    }

    // When the password was first asked of the keyring (anything but the look at whether it
    // is locked); 0 when it was not.
    double firstRead() const
    {
        for (const SecretCall& c : secretCalls()) {
            if (c.call != QLatin1String("Get Locked") && c.call != QLatin1String("GetAll")) {
                return c.t;
            }
        }
        return 0;
    }

    bool prompted() const
    {
        for (const SecretCall& c : secretCalls()) {
            if (c.call == QLatin1String("Prompt")) {
                return true;
            }
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        QVERIFY2(QFile::exists(Python), "Debian's python3 (python3-aiosmtpd, python3-dbus)");
    }

    void cleanup()
    {
        if (m_instance.state() != QProcess::NotRunning) {
            RunStandin({QStringLiteral("--quit")});
            if (!m_instance.waitForFinished(15000)) {
                m_instance.kill();
            }
            m_instance.waitForFinished();
        }
        for (QProcess* p : {&m_sink, &m_secrets}) {
            p->kill();
            p->waitForFinished();
        }
    }

    // Zaft listens: its notice is up before the keyring is asked (and its prompt shown); the
    // stand-in has waited for it, not for its own time-out, and says nothing itself.
    void zaftTellsBeforeTheKeyringAsks()
    {
        TestDb db;
        mdlLang::LoadLanguage();
        FakeNotifyServer server;
        QVERIFY(server.Start());
        start();
        OlDeliveries deliveries;
        DeliveryNotices notices(&deliveries);
        deliveries.Start();

        send(QStringLiteral("Quarterly figures"));
        QTRY_COMPARE_WITH_TIMEOUT(arrivals(), 1, 30000);
        const QList<FakeNotifyServer::Call> notices_ = server.calls(QStringLiteral("Notify"));
        QCOMPARE(notices_.size(), 1);
        const FakeNotifyServer::Call told = notices_.first();
        QCOMPARE(told.appName, QStringLiteral("Zaft"));
        QCOMPARE(
            told.body,
            DeliveryNotices::PasswordText(QStringLiteral("Work"), QStringLiteral("send")).body);
        QVERIFY2(told.body.contains(QStringLiteral("Zaft needs the password of account")) &&
                     told.body.contains(QStringLiteral("Work")) &&
                     told.body.contains(QStringLiteral("to send")),
                 qPrintable(told.body));
        const double read = firstRead();
        QVERIFY2(read > 0, "the keyring was never asked");
        QVERIFY2(told.monotonic < read,
                 qPrintable(QStringLiteral("notice at %1, keyring asked at %2")
                                .arg(told.monotonic, 0, 'f', 3)
                                .arg(read, 0, 'f', 3)));
        QVERIFY(prompted());
    }

    // Edit into the IMAP Drafts reads the same password: Zaft's notice says what for, before
    // the keyring is asked. (Nothing listens on the IMAP port: only the order counts here.)
    void zaftTellsBeforeAnEditReadsIt()
    {
        TestDb db;
        mdlLang::LoadLanguage();
        FakeNotifyServer server;
        QVERIFY(server.Start());
        start({QStringLiteral("--imap-server"), QStringLiteral("127.0.0.1"),
               QStringLiteral("--imap-port"), QStringLiteral("9"),
               QStringLiteral("--imap-security"), QStringLiteral("none")});
        OlDeliveries deliveries;
        DeliveryNotices notices(&deliveries);
        deliveries.Start();
        // A mail of the user's in the store's Drafts, as another program left it there.
        const QString drafts = m_dir->filePath(QStringLiteral("store/.Drafts/cur"));
        QVERIFY(QTest::qWaitFor([&] { return QFile::exists(drafts); }, 10000));
        QFile mail(drafts + QStringLiteral("/1.M1P1.editme:2,S"));
        QVERIFY(mail.open(QIODevice::WriteOnly));
        mail.write("From: Ann <ann@example.org>\r\nTo: bob@example.org\r\nSubject: Edit me\r\n"
                   "Message-ID: <editme@example.org>\r\n\r\nDraft.\r\n");
        mail.close();
        const StandinRun list = RunStandin({QStringLiteral("--list"), QStringLiteral("Drafts")});
        const QString entryId = list.out.section(u'\t', 0, 0).trimmed();
        QVERIFY2(!entryId.isEmpty() && list.out.contains(QStringLiteral("Edit me")),
                 qPrintable(list.out + list.err));
        const StandinRun edit = RunStandin({QStringLiteral("--to-imap-drafts"), entryId});
        QCOMPARE(edit.code, 1); // no IMAP server listens
        const QList<FakeNotifyServer::Call> calls = server.calls(QStringLiteral("Notify"));
        QCOMPARE(calls.size(), 1);
        QCOMPARE(
            calls.first().body,
            DeliveryNotices::PasswordText(QStringLiteral("Work"), QStringLiteral("edit")).body);
        QVERIFY2(calls.first().body.contains(QStringLiteral("Drafts")),
                 qPrintable(calls.first().body));
        const double read = firstRead();
        QVERIFY2(read > 0, "the keyring was never asked");
        QVERIFY(calls.first().monotonic < read);
    }

    // Nobody listens: after its wait the stand-in tells the user itself, then reads.
    void withoutZaftTheStandinTells()
    {
        FakeNotifyServer server;
        QVERIFY(server.Start());
        start();
        send(QStringLiteral("Minutes"));
        QTRY_COMPARE_WITH_TIMEOUT(arrivals(), 1, 30000);
        const QList<FakeNotifyServer::Call> calls = server.calls(QStringLiteral("Notify"));
        QCOMPARE(calls.size(), 1);
        QVERIFY2(calls.first().summary.contains(QStringLiteral("\"Work\" is wanted")),
                 qPrintable(calls.first().summary));
        const double read = firstRead();
        QVERIFY2(read > 0, "the keyring was never asked");
        QVERIFY(calls.first().monotonic < read);
    }
};

QTEST_MAIN(tst_PasswordWanted_bus)
#include "tst_PasswordWanted_bus.moc"
