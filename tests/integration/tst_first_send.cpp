// SPDX-License-Identifier: GPL-3.0-or-later
// A mail client started in order to send at once (`Outlook.exe --compose ... --send`, or a
// mail that reaches the bridge in its first moment) sends before anything could attach to it,
// unless it waits for the programs registered for its sends. The real zaft and the real
// stand-in on a private session bus: held when Zaft runs and is registered, unheld otherwise.

#include "util/HeldMail.h"
#include "util/StandinProcess.h"
#include "util/TestHome.h"

#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <csignal>

namespace
{

const QString Bin = QStringLiteral(ZAFT_BIN_DIR);

QString subscriberFile(const TestHome& home)
{
    return home.configHome() + QStringLiteral("/OutlookStandin/subscribers/org.zaft.Zaft");
}

// Asks the process to end and kills it only if it has not ended within 10 s, so a process that
// ignores the request cannot hang the test. A process that never started or has already ended is
// left alone.
void stop(QProcess& p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
    }
}

} // namespace

class tst_first_send : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qDBusRegisterMetaType<QMap<QString, QString>>();
        QVERIFY(QDBusConnection::sessionBus().isConnected());
    }

    void firstSendWaitsForRegisteredPrograms_data()
    {
        QTest::addColumn<bool>("zaftRuns");
        QTest::addColumn<bool>("registered");
        QTest::addColumn<bool>("bridge");
        QTest::addColumn<bool>("held");
        QTest::newRow("compose --send, Zaft runs") << true << true << false << true;
        QTest::newRow("bridge mail at once, Zaft runs") << true << true << true << true;
        // Without the registration nothing tells the client to wait: the send wins the race.
        QTest::newRow("compose --send, Zaft runs, not registered")
            << true << false << false << false;
        QTest::newRow("compose --send, Zaft registered, not running")
            << false << true << false << false;
    }

    void firstSendWaitsForRegisteredPrograms()
    {
        QFETCH(bool, zaftRuns);
        QFETCH(bool, registered);
        QFETCH(bool, bridge);
        QFETCH(bool, held);

        // Each row gets its own home and store, so one row's registration file or queued mail
        // cannot reach the next.
        TestHome home;
        const QString store = home.path() + QStringLiteral("/store");
        QVERIFY(UsePrivateStore(store));
        QVERIFY(SetHoldTime(home, 600));
        // The data tag in the subject ties the mail found in Sent Items or the queue to this row.
        const QString subject = QStringLiteral("first %1").arg(QTest::currentDataTag());

        QProcess zaft;
        auto stopZaft = qScopeGuard([&] { stop(zaft); });
        if (zaftRuns) {
            QVERIFY(home.startZaft(zaft));
            // Zaft registers itself at start; the registration outlives it.
            QTRY_VERIFY(QFile::exists(subscriberFile(home)));
            QFile f(subscriberFile(home));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readLine().trimmed(), QByteArray("org.zaft.Zaft"));
            // The "not registered" row removes the file Zaft wrote while Zaft keeps running, so
            // the client finds no registration.
            if (!registered)
                QVERIFY(QFile::remove(subscriberFile(home)));
        } else if (registered) {
            QVERIFY(QDir().mkpath(QFileInfo(subscriberFile(home)).path()));
            QFile f(subscriberFile(home));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("org.zaft.Zaft\n");
        }
        QVERIFY(!StandinOnBus());

        QProcessEnvironment env = home.environment();
        env.insert(QStringLiteral("ZAFT_OUTLOOK_STORE"), store);
        QProcess standin;
        standin.setProcessEnvironment(env);
        auto stopStandin = qScopeGuard([&] {
            stopZaft.dismiss();
            stop(zaft);
            stop(standin);
        });
        if (!bridge) {
            standin.start(Bin + QStringLiteral("/Outlook.exe"),
                          {QStringLiteral("--compose"), QStringLiteral("--to"),
                           QStringLiteral("Ann <ann@example.org>"), QStringLiteral("--subject"),
                           subject, QStringLiteral("--send")});
            QVERIFY(standin.waitForStarted());
            QByteArray said;
            // A cancelled send prints "not sent: …", which has no "sent\n", so the wait ends only
            // when the process exits. The comparison then tells the two answers apart.
            QVERIFY(QTest::qWaitFor(
                [&] {
                    said += standin.readAllStandardOutput();
                    return said.contains("sent\n") || standin.state() == QProcess::NotRunning;
                },
                30000));
            QCOMPARE(said.trimmed(), held ? QByteArray("not sent: a client cancelled the send")
                                          : QByteArray("sent"));
        } else {
            // Zaft is held still until the mail has reached the bridge, so that it cannot
            // attach first by luck: only the client's wait can give it the mail.
            QVERIFY(::kill(pid_t(zaft.processId()), SIGSTOP) == 0);
            // If a check fails while Zaft is stopped, this continues it so the cleanup can end it.
            auto resume = qScopeGuard([&] { ::kill(pid_t(zaft.processId()), SIGCONT); });
            const QString socket = home.runtimeDir() + QStringLiteral("/OutlookStandin/submit");
            standin.start(Bin + QStringLiteral("/Outlook.exe"),
                          {QStringLiteral("--serve"), QStringLiteral("--smtp-port"),
                           QStringLiteral("-1"), QStringLiteral("--submit-socket"), socket,
                           QStringLiteral("--attach-wait"), QStringLiteral("30000")});
            QVERIFY(standin.waitForStarted());
            QByteArray said;
            QVERIFY(QTest::qWaitFor(
                [&] {
                    said += standin.readAllStandardOutput();
                    return said.contains("taking mail") || standin.state() == QProcess::NotRunning;
                },
                30000));
            QVERIFY2(said.contains("taking mail"), said.constData());
            QProcess sendmail;
            env.insert(QStringLiteral("ZAFT_SUBMIT_SOCKET"), socket);
            sendmail.setProcessEnvironment(env);
            sendmail.start(Bin + QStringLiteral("/zaft-sendmail"), {QStringLiteral("-t")});
            QVERIFY(sendmail.waitForStarted());
            sendmail.write(QStringLiteral("From: zoe@example.org\nTo: Ann <ann@example.org>\n"
                                          "Subject: %1\n\nHello.\n")
                               .arg(subject)
                               .toUtf8());
            sendmail.closeWriteChannel();
            QByteArray log;
            QVERIFY(QTest::qWaitFor(
                [&] {
                    log += standin.readAllStandardError();
                    return log.contains("the first send waits for org.zaft.Zaft") ||
                           sendmail.state() == QProcess::NotRunning;
                },
                30000));
            // Zaft is continued here and the result is checked, so the guard must not send SIGCONT
            // again.
            resume.dismiss();
            QVERIFY(::kill(pid_t(zaft.processId()), SIGCONT) == 0);
            // sendmail may already have ended during the wait above.
            QVERIFY(sendmail.state() == QProcess::NotRunning || sendmail.waitForFinished(60000));
            QCOMPARE(sendmail.exitCode(), 0);
        }

        // The compose-only client may have ended with its window: the store answers then.
        if (held) {
            // A held mail must reach Zaft's queue database and must not be in Sent Items.
            QTRY_VERIFY_WITH_TIMEOUT(QueuedSubjects(home.dbPath()).contains(subject), 15000);
            QVERIFY(!Subjects(QStringLiteral("Sent Items")).contains(subject));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(Subjects(QStringLiteral("Sent Items")).contains(subject),
                                     15000);
            // An unheld mail reaches Sent Items. If Zaft runs, it must also be absent from the
            // queue, so Zaft did not take it after the send.
            if (zaftRuns)
                QVERIFY(!QueuedSubjects(home.dbPath()).contains(subject));
        }
    }
};

QTEST_GUILESS_MAIN(tst_first_send)
#include "tst_first_send.moc"
