// SPDX-License-Identifier: GPL-3.0-or-later
// The running program with the real Outlook stand-in on a private session bus: Zaft is
// started as its own process and its one-second timer drives the engine; the stand-in is
// driven from its command line as its user would.

#include "util/HeldMail.h"
#include "util/StandinProcess.h"
#include "util/TestHome.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <csignal>
#include <list>

namespace
{

// The user writes a mail to Ann in the running client and presses Send; code 3 means a
// client (Zaft) held it.
StandinRun SendMail(const QString& subject)
{
    return RunStandin({QStringLiteral("--compose"), QStringLiteral("--to"),
                       QStringLiteral("Ann <ann@example.org>"), QStringLiteral("--subject"),
                       subject, QStringLiteral("--send")});
}

// A running Zaft and what it has written to its error channel so far.
class Zaft
{
public:
    explicit Zaft(const TestHome& home) { started = home.startZaft(process); }
    ~Zaft()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(10000)) {
                process.kill();
                process.waitForFinished();
            }
        }
    }
    // Waits until the log has a line containing text after `from`; returns its end.
    qsizetype waitFor(const QString& text, qsizetype from = 0, int timeoutMs = 30000)
    {
        qsizetype at = -1;
        [[maybe_unused]] const bool seen = QTest::qWaitFor(
            [&] {
                log += QString::fromUtf8(process.readAllStandardError());
                at = log.indexOf(text, from);
                return at >= 0 || process.state() == QProcess::NotRunning;
            },
            timeoutMs);
        return at < 0 ? -1 : at + text.size();
    }
    bool running() const { return process.state() == QProcess::Running; }

    QProcess process;
    QString log;
    bool started = false;
};

// The user starts the mail client (main window) as `user`; true once Zaft has attached to it
// in normal use.
bool UserStartsClient(QProcess& user, Zaft& zaft)
{
    user.start(QStringLiteral(ZAFT_BIN_DIR "/Outlook.exe"), {});
    return user.waitForStarted() && zaft.waitFor(QStringLiteral("-> 6")) >= 0;
}

} // namespace

class tst_engine_bus : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void userStartedClientIsHeldAndLetGo();
    void composeOnlyClientIsTrackedAndReleased();
    void heldMailIsSentAfterTheDelay();
    void heldMailSurvivesACrash();
    void noMailOutUnheldWhileTheClientComesAndGoes_data();
    void noMailOutUnheldWhileTheClientComesAndGoes();
    void clientKilledAfterTheSendPassNeedsNothingMore();

private:
    std::unique_ptr<TestHome> home;
    QString store;
};

void tst_engine_bus::initTestCase()
{
    qDBusRegisterMetaType<QMap<QString, QString>>();
    QVERIFY(QDBusConnection::sessionBus().isConnected());
}

void tst_engine_bus::init()
{
    home = std::make_unique<TestHome>();
    store = home->path() + QStringLiteral("/store");
    // Started by us, by Zaft or by the bus's activation: always this private store.
    QVERIFY(UsePrivateStore(store));
}

void tst_engine_bus::cleanup()
{
    if (StandinOnBus()) {
        const uint pid = StandinPid();
        RunStandin({QStringLiteral("--quit")});
        if (!QTest::qWaitFor([pid] { return ProcessEnded(pid); }, 15000)) {
            ::kill(pid_t(pid), SIGKILL);
        }
    }
    home.reset();
}

void tst_engine_bus::userStartedClientIsHeldAndLetGo()
{
    auto zaft = std::make_unique<Zaft>(*home);
    QVERIFY(zaft->started);

    // The user starts the mail client: its main window opens, Zaft attaches.
    QProcess user;
    QVERIFY2(UserStartsClient(user, *zaft), qPrintable(zaft->log));
    QTRY_VERIFY(StandinOnBus());
    const uint pid = StandinPid();

    // A mail sent from it is held: cancelled, saved in Drafts, queued for the next start.
    const StandinRun sent = SendMail(QStringLiteral("Held by Zaft"));
    QCOMPARE(sent.code, 3);
    QCOMPARE(Subjects(QStringLiteral("Drafts")), QStringList{"Held by Zaft"});
    QVERIFY(Subjects(QStringLiteral("Sent Items")).isEmpty());
    QTRY_COMPARE(QueuedSubjects(home->dbPath()), QStringList{"Held by Zaft"});

    // The user quits: Zaft lets go, and the client's process ends while Zaft runs on.
    const qsizetype mark = zaft->log.size();
    QCOMPARE(RunStandin({QStringLiteral("--quit")}).code, 0);
    QVERIFY2(QTest::qWaitFor([pid] { return ProcessEnded(pid); }, 12000), qPrintable(zaft->log));
    QVERIFY(zaft->waitFor(QStringLiteral("-> 8"), mark) >= 0);
    QVERIFY(zaft->running());
    QVERIFY(Subjects(QStringLiteral("Sent Items")).isEmpty());

    // After a restart the held mail is taken up again from the queue.
    zaft.reset();
    zaft = std::make_unique<Zaft>(*home);
    QVERIFY(zaft->started);
    QVERIFY2(zaft->waitFor(QStringLiteral("(recovered)")) >= 0, qPrintable(zaft->log));
    QCOMPARE(zaft->log.count(QStringLiteral("(recovered)")), 1);
    QCOMPARE(QueuedSubjects(home->dbPath()), QStringList{"Held by Zaft"});
}

void tst_engine_bus::composeOnlyClientIsTrackedAndReleased()
{
    Zaft zaft(*home);
    QVERIFY(zaft.started);

    // The client is started for one compose window only (no main window).
    QProcess compose;
    compose.start(QStringLiteral(ZAFT_BIN_DIR "/Outlook.exe"),
                  {QStringLiteral("--compose"), QStringLiteral("--to"),
                   QStringLiteral("bob@example.org"), QStringLiteral("--subject"),
                   QStringLiteral("From a file manager")});
    QVERIFY(compose.waitForStarted());
    QVERIFY2(zaft.waitFor(QStringLiteral("-> 3")) >= 0, qPrintable(zaft.log));
    QTRY_VERIFY(StandinOnBus());
    const uint pid = StandinPid();

    // Sent from that window: held through the window's own Send event.
    const StandinRun sent = RunStandin({QStringLiteral("--press-send")});
    QCOMPARE(sent.code, 3);

    // The held mail's window closes; with it the last window, and Zaft lets go.
    QVERIFY2(QTest::qWaitFor([pid] { return ProcessEnded(pid); }, 12000), qPrintable(zaft.log));
    QVERIFY(zaft.running());
    QCOMPARE(Subjects(QStringLiteral("Drafts")), QStringList{"From a file manager"});
    QVERIFY(Subjects(QStringLiteral("Sent Items")).isEmpty());
    QCOMPARE(QueuedSubjects(home->dbPath()), QStringList{"From a file manager"});
}

void tst_engine_bus::heldMailIsSentAfterTheDelay()
{
    // The user has set a short hold delay before this start.
    constexpr int HoldSeconds = 3;
    QVERIFY(SetHoldTime(*home, HoldSeconds));

    Zaft zaft(*home);
    QVERIFY(zaft.started);
    QProcess user;
    QVERIFY2(UserStartsClient(user, zaft), qPrintable(zaft.log));

    const QElapsedTimer sentAt = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    const StandinRun sent = SendMail(QStringLiteral("Sent by Zaft"));
    QCOMPARE(sent.code, 3);
    QVERIFY(Subjects(QStringLiteral("Sent Items")).isEmpty());

    // Released by its balloon once the delay has run out: moved to the Outbox, sent through
    // SafeExt, delivered; its queue row is gone.
    QVERIFY2(
        QTest::qWaitFor([] { return !Subjects(QStringLiteral("Sent Items")).isEmpty(); }, 30000),
        qPrintable(zaft.log));
    QVERIFY(sentAt.elapsed() >= (HoldSeconds - 1) * 1000);
    QCOMPARE(Subjects(QStringLiteral("Sent Items")), QStringList{"Sent by Zaft"});
    QVERIFY(Subjects(QStringLiteral("Drafts")).isEmpty());
    QVERIFY(Subjects(QStringLiteral("Outbox")).isEmpty());
    QTRY_VERIFY(QueuedSubjects(home->dbPath()).isEmpty());
    QVERIFY(zaft.waitFor(QStringLiteral("zaft.balloon: sent")) >= 0);
    QVERIFY(zaft.running());
}

void tst_engine_bus::heldMailSurvivesACrash()
{
    // Held for an hour when Zaft is killed outright (no shutdown at all).
    QVERIFY(SetHoldTime(*home, 3600));
    auto zaft = std::make_unique<Zaft>(*home);
    QVERIFY(zaft->started);
    QProcess user;
    QVERIFY2(UserStartsClient(user, *zaft), qPrintable(zaft->log));
    const StandinRun sent = SendMail(QStringLiteral("Through a crash"));
    QCOMPARE(sent.code, 3);
    QTRY_COMPARE(QueuedSubjects(home->dbPath()), QStringList{"Through a crash"});
    zaft->process.kill();
    QVERIFY(zaft->process.waitForFinished());
    zaft.reset();
    QCOMPARE(Subjects(QStringLiteral("Drafts")), QStringList{"Through a crash"});
    QVERIFY(Subjects(QStringLiteral("Sent Items")).isEmpty());

    // The next start takes the mail up again with the delay set now, counting from the
    // restart, and sends it exactly once.
    QVERIFY(SetHoldTime(*home, 2));
    zaft = std::make_unique<Zaft>(*home);
    QVERIFY(zaft->started);
    QVERIFY2(zaft->waitFor(QStringLiteral("(recovered)")) >= 0, qPrintable(zaft->log));
    QVERIFY2(
        QTest::qWaitFor([] { return !Subjects(QStringLiteral("Sent Items")).isEmpty(); }, 30000),
        qPrintable(zaft->log));
    QTRY_VERIFY(QueuedSubjects(home->dbPath()).isEmpty());
    QCOMPARE(Subjects(QStringLiteral("Sent Items")), QStringList{"Through a crash"});
    QVERIFY(Subjects(QStringLiteral("Drafts")).isEmpty());
    QVERIFY(Subjects(QStringLiteral("Outbox")).isEmpty());
    QVERIFY(zaft->running());
}

void tst_engine_bus::noMailOutUnheldWhileTheClientComesAndGoes_data()
{
    // Steps, run in order:
    //   user / compose  the user starts the client: its main window / one compose window only
    //   open            the user opens the running client's main window (Outlook.exe again)
    //   quit / kill     the user quits the client / it is killed
    //   =S              wait until Zaft's engine has reached state S
    //   gone            wait until the client's process has ended
    //   waitN           N seconds pass (while a mail is prepared, its balloon needs the client
    //                   and the engine keeps it; the waits let the engine do what it will)
    //   sendN           the user sends N mails from the running client, one every 700 ms
    QTest::addColumn<QString>("script");
    QTest::newRow("a compose-only client whose user opens the main window")
        << "compose =3 open wait2 send4";
    QTest::newRow("quit and started again at once") << "user =6 quit user wait2 send4";
    QTest::newRow("killed and started again at once") << "user =6 kill user wait2 send4";
    QTest::newRow("quit, gone, started again") << "user =6 quit gone user send4";
    QTest::newRow("killed with mails just sent, started again")
        << "user =6 send2 kill user send4";
}

void tst_engine_bus::noMailOutUnheldWhileTheClientComesAndGoes()
{
    // Whatever the client does between the sends, Zaft catches every mail sent from it
    // while Zaft runs: no mail out unheld, and each held once (one queue row each).
    QFETCH(QString, script);
    QVERIFY(SetHoldTime(*home, 3600));
    Zaft zaft(*home);
    QVERIFY(zaft.started);
    std::list<QProcess> clients;
    uint pid = 0;
    int held = 0;
    int sent = 0;
    for (const QString& step : script.split(QLatin1Char(' '))) {
        const QByteArray where = "step " + step.toUtf8() + "\n" + zaft.log.toUtf8();
        if (step == "user" || step == "compose") {
            QProcess& client = clients.emplace_back();
            client.start(QStringLiteral(ZAFT_BIN_DIR "/Outlook.exe"),
                         step == "user" ? QStringList{}
                                        : QStringList{QStringLiteral("--compose"),
                                                      QStringLiteral("--subject"),
                                                      QStringLiteral("draft")});
            QVERIFY(client.waitForStarted());
            QVERIFY2(QTest::qWaitFor([] { return StandinOnBus(); }, 15000), where);
            pid = StandinPid();
        } else if (step == "open") {
            QCOMPARE(RunStandin({}).code, 0);
        } else if (step == "quit") {
            QCOMPARE(RunStandin({QStringLiteral("--quit")}).code, 0);
        } else if (step == "kill") {
            ::kill(pid_t(pid), SIGKILL);
            // The bus notices at once; the next start must not find the dead one's name.
            QVERIFY2(QTest::qWaitFor([] { return !StandinOnBus(); }, 15000), where);
        } else if (step == "gone") {
            QVERIFY2(QTest::qWaitFor([pid] { return ProcessEnded(pid); }, 15000), where);
        } else if (step.startsWith(QStringLiteral("wait"))) {
            QTest::qWait(step.mid(4).toInt() * 1000);
        } else if (step.startsWith(QLatin1Char('='))) {
            QVERIFY2(zaft.waitFor(QStringLiteral("-> ") + step.mid(1)) >= 0, where);
        } else if (step.startsWith(QStringLiteral("send"))) {
            for (int n = step.mid(4).toInt(); n > 0; --n) {
                QTest::qWait(700); // the user's pace
                ++sent;
                const SendOutcome outcome = SendThroughClient(QStringLiteral("mail %1").arg(sent));
                if (outcome != SendOutcome::Held) {
                    zaft.waitFor(QStringLiteral("\n"), zaft.log.size(), 0);
                    QFAIL("step " + step.toUtf8() + ": mail " + QByteArray::number(sent) +
                          " was not held\n" + zaft.log.toUtf8());
                }
                ++held;
            }
        } else {
            QFAIL("unknown step " + step.toUtf8() + "\n" + zaft.log.toUtf8());
        }
    }
    QTRY_COMPARE_WITH_TIMEOUT(QueuedSubjects(home->dbPath()).size(), held, 15000);
    QVERIFY(Subjects(QStringLiteral("Sent Items")).isEmpty());
    QVERIFY(zaft.running());
}

void tst_engine_bus::clientKilledAfterTheSendPassNeedsNothingMore()
{
    // The mail client is killed as soon as a released mail has been handed to it. What is left
    // of the balloon's pass (deliver now, send/receive, letting go of the sent item) needs the
    // client; the mail has gone, so the balloon finishes without it: its row is deleted and it
    // no longer claims the client.
    QVERIFY(SetHoldTime(*home, 2));
    Zaft zaft(*home);
    QVERIFY(zaft.started);
    QProcess user;
    QVERIFY2(UserStartsClient(user, zaft), qPrintable(zaft.log));
    const uint pid = StandinPid();
    QCOMPARE(SendMail(QStringLiteral("Out before the kill")).code, 3);
    const qsizetype sentAt = zaft.waitFor(QStringLiteral("zaft.balloon: sent"));
    QVERIFY2(sentAt >= 0, qPrintable(zaft.log));
    ::kill(pid_t(pid), SIGKILL);
    QVERIFY(QTest::qWaitFor([pid] { return ProcessEnded(pid); }, 5000));

    QTRY_VERIFY_WITH_TIMEOUT(QueuedSubjects(home->dbPath()).isEmpty(), 15000);
    QCOMPARE(Subjects(QStringLiteral("Sent Items")), QStringList{"Out before the kill"});

    // Whether the balloon still had steps to go when the client died depends on timing; it
    // ended either way, and the mail went out once.
    QVERIFY(zaft.running());
    QCOMPARE(Subjects(QStringLiteral("Sent Items")), QStringList{"Out before the kill"});
    QVERIFY(Subjects(QStringLiteral("Outbox")).isEmpty());
    QVERIFY(Subjects(QStringLiteral("Drafts")).isEmpty());
}

QTEST_GUILESS_MAIN(tst_engine_bus)
#include "tst_engine_bus.moc"
