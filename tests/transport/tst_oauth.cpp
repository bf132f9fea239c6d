// SPDX-License-Identifier: GPL-3.0-or-later
// Logging in with a password command and OAuth 2.0 bearer tokens (SASL XOAUTH2 and
// OAUTHBEARER) against aiosmtpd (smtp_sink.py --oauth), which checks each exchange to the
// letter and takes one token only. The token command hands out token-1, token-2, ... in
// turn; the server refuses token-1 as an expired token is refused, so every login must run
// the command again, exactly once, and succeed with token-2. Both clients: the delivery's own
// (SmtpWire, in process) and the account test's (libcurl, through Outlook.exe --account-test).

#include "SmtpWire.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Transport;

namespace
{

const QString Python = QStringLiteral("/usr/bin/python3");
const QString SinkScript = QStringLiteral(ZAFT_SOURCE_DIR "/tests/transport/smtp_sink.py");
const QString Standin = QStringLiteral(ZAFT_BIN_DIR "/Outlook.exe");
// A comma, which OAUTHBEARER's gs2 header must escape (libcurl does not: its test is given
// a plain name).
const QString User = QStringLiteral("ann,lee@example.test");
const QString PlainUser = QStringLiteral("ann@example.test");

struct Sink {
    explicit Sink(const QString& dir, const QString& token, const QString& user = User)
        : events(dir + QStringLiteral("/events.jsonl"))
    {
        p.start(Python, {SinkScript, QStringLiteral("--record"),
                         dir + QStringLiteral("/record.jsonl"), QStringLiteral("--events"), events,
                         QStringLiteral("--oauth"), user + u':' + token});
        if (QTest::qWaitFor([&] { return p.canReadLine(); }, 15000)) {
            const QByteArray line = p.readLine().trimmed();
            port = line.startsWith("PORT ") ? line.mid(5).toInt() : 0;
        }
    }
    ~Sink()
    {
        p.kill();
        p.waitForFinished();
    }
    // The auth lines, in order.
    QList<QJsonObject> Auths(const char* ev = "auth") const
    {
        QList<QJsonObject> out;
        QFile f(events);
        if (f.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : f.readAll().split('\n')) {
                const QJsonObject o = QJsonDocument::fromJson(line).object();
                if (o.value(QStringLiteral("ev")).toString() == QLatin1String(ev)) {
                    out << o;
                }
            }
        }
        return out;
    }
    QString events;
    QProcess p;
    int port = 0;
};

} // namespace

class tst_oauth : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(Python), "Debian's python3 with python3-aiosmtpd is needed");
        QVERIFY(m_dir.isValid());
        // Each run prints the next token: token-1, token-2, ...
        m_command = m_dir.filePath(QStringLiteral("token.sh"));
        QFile script(m_command);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(
            "#!/bin/sh\nf=\"$(dirname \"$0\")/count\"\nn=$(cat \"$f\" 2>/dev/null || echo 0)\n"
            "n=$((n+1)); echo $n > \"$f\"\necho \"token-$n\"\necho second line\n");
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                              QFileDevice::ExeOwner);
        qputenv("ZAFT_STANDIN_NO_KEYRING", "1");
    }
    void init() { QFile::remove(m_dir.filePath(QStringLiteral("count"))); }
    int Runs() const
    {
        QFile f(m_dir.filePath(QStringLiteral("count")));
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toInt() : 0;
    }
    Account Make(int port, const QString& auth, const QString& command) const
    {
        Account a;
        a.name = QStringLiteral("oauth");
        a.host = QStringLiteral("127.0.0.1");
        a.port = port;
        a.security = Security::None;
        a.user = User;
        a.auth = parseAuth(auth);
        a.passwordCommand = command;
        return a;
    }

    void delivery_data()
    {
        QTest::addColumn<QString>("auth");
        QTest::addColumn<QString>("mechanism");
        QTest::addColumn<QString>("cancel"); // the client's answer to the error challenge
        QTest::newRow("xoauth2") << "xoauth2"
                                 << "XOAUTH2"
                                 << "";
        QTest::newRow("oauthbearer") << "oauthbearer"
                                     << "OAUTHBEARER"
                                     << "AQ==";
    }
    // The delivery's own client: the refused token is answered as the mechanism asks, the
    // command runs once more, the fresh token logs in and the mail goes.
    void delivery()
    {
        QFETCH(QString, auth);
        QFETCH(QString, mechanism);
        QFETCH(QString, cancel);
        QTemporaryDir dir;
        Sink sink(dir.path(), QStringLiteral("token-2"));
        QVERIFY(sink.port > 0);
        std::atomic_bool abort(false);
        SmtpWire wire(abort);
        SmtpResult failure;
        QVERIFY2(
            wire.open(Make(sink.port, auth, m_command), QString(), {10000, 10000}, false, &failure),
            qPrintable(failure.text));
        const SmtpResult sent =
            wire.send("ann@example.test", {"bob@example.test"},
                      QByteArray("Subject: hi\r\n\r\nhello\r\n"), [](SmtpResult&) {});
        QCOMPARE(sent.kind, SmtpResult::Accepted);
        wire.quit();
        QCOMPARE(Runs(), 2);
        const QList<QJsonObject> auths = sink.Auths();
        QCOMPARE(auths.size(), 2);
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(auths[i].value(QStringLiteral("mech")).toString(), mechanism);
            QVERIFY(auths[i].value(QStringLiteral("form")).toBool());
            QCOMPARE(auths[i].value(QStringLiteral("user")).toString(), User);
            QCOMPARE(auths[i].value(QStringLiteral("token")).toString(),
                     QStringLiteral("token-%1").arg(i + 1));
            QCOMPARE(auths[i].value(QStringLiteral("ok")).toBool(), i == 1);
            if (mechanism == QLatin1String("OAUTHBEARER")) {
                QCOMPARE(auths[i].value(QStringLiteral("host")).toString(),
                         QStringLiteral("127.0.0.1"));
                QCOMPARE(auths[i].value(QStringLiteral("port")).toString(),
                         QString::number(sink.port));
            }
        }
        const QList<QJsonObject> answers = sink.Auths("auth-answer");
        QCOMPARE(answers.size(), 1);
        QCOMPARE(answers[0].value(QStringLiteral("answer")).toString(), cancel);
        // Both logins on one connection: the refusal left it open.
        QCOMPARE(auths[0].value(QStringLiteral("peer")), auths[1].value(QStringLiteral("peer")));
    }

    // A token the server never takes: the command runs twice, not on and on, and the
    // failure is a refused login (which keeps the mail waiting); a command that fails sends
    // nothing at all and says why.
    void refusals()
    {
        QTemporaryDir dir;
        Sink sink(dir.path(), QStringLiteral("never"));
        QVERIFY(sink.port > 0);
        std::atomic_bool abort(false);
        SmtpWire wire(abort);
        SmtpResult failure;
        QVERIFY(!wire.open(Make(sink.port, QStringLiteral("xoauth2"), m_command), QString(),
                           {10000, 10000}, false, &failure));
        QVERIFY(failure.loginRefused);
        QCOMPARE(failure.code, 535);
        QVERIFY2(failure.text.contains(QStringLiteral("token")), qPrintable(failure.text));
        QCOMPARE(Runs(), 2);
        QCOMPARE(sink.Auths().size(), 2);

        SmtpWire again(abort);
        QVERIFY(!again.open(Make(sink.port, QStringLiteral("oauthbearer"),
                                 QStringLiteral("echo 'no helper' >&2; exit 3")),
                            QString(), {10000, 10000}, false, &failure));
        QVERIFY(!failure.loginRefused);
        QVERIFY2(failure.text.contains(QStringLiteral("exit code 3")) &&
                     failure.text.contains(QStringLiteral("no helper")),
                 qPrintable(failure.text));
        QCOMPARE(sink.Auths().size(), 2);
    }

    void accountTest_data() { delivery_data(); }
    // The account test (libcurl's CURLOPT_XOAUTH2_BEARER) through the command line, with the
    // account saved by the command line.
    void accountTest()
    {
        QFETCH(QString, auth);
        QFETCH(QString, mechanism);
        QTemporaryDir dir;
        Sink sink(dir.path(), QStringLiteral("token-2"), PlainUser);
        QVERIFY(sink.port > 0);
        const QString file = dir.filePath(QStringLiteral("accounts.json"));
        QProcess add;
        add.start(Standin,
                  {QStringLiteral("--accounts"), file, QStringLiteral("--account-add"),
                   QStringLiteral("oauth"), QStringLiteral("--server"), QStringLiteral("127.0.0.1"),
                   QStringLiteral("--port"), QString::number(sink.port),
                   QStringLiteral("--security"), QStringLiteral("none"), QStringLiteral("--user"),
                   PlainUser, QStringLiteral("--auth"), auth, QStringLiteral("--password-command"),
                   m_command});
        QVERIFY(add.waitForFinished(30000));
        QCOMPARE(add.exitCode(), 0);
        QProcess test;
        test.start(Standin, {QStringLiteral("--accounts"), file, QStringLiteral("--account-test"),
                             QStringLiteral("oauth")});
        QVERIFY(test.waitForFinished(60000));
        QVERIFY2(test.exitCode() == 0, test.readAllStandardError().constData());
        QCOMPARE(Runs(), 2);
        const QList<QJsonObject> auths = sink.Auths();
        QCOMPARE(auths.size(), 2);
        QCOMPARE(auths[1].value(QStringLiteral("mech")).toString(), mechanism);
        QCOMPARE(auths[1].value(QStringLiteral("token")).toString(), QStringLiteral("token-2"));
        QVERIFY(auths[1].value(QStringLiteral("ok")).toBool());
        QVERIFY(auths[1].value(QStringLiteral("form")).toBool());
    }

private:
    QTemporaryDir m_dir;
    QString m_command;
};

QTEST_GUILESS_MAIN(tst_oauth)
#include "tst_oauth.moc"
