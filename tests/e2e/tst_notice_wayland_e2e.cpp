// SPDX-License-Identifier: GPL-3.0-or-later
// The real zaft on Wayland alone (a headless weston, no X11): a mail held through the real
// stand-in is shown as a desktop notification on the test's own notification server, its
// countdown replaces it, and its Send Now button sends the mail.

#include "util/FakeNotifyServer.h"
#include "util/HeldMail.h"
#include "util/StandinProcess.h"
#include "util/TestHome.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <memory>

// Starts a headless compositor once for all tests, then runs the app against it and checks each
// step through the test's own notification server.
class tst_notice_wayland_e2e : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void heldMailIsANotificationOnWayland();

private:
    // Holds the runtime folder, the database path and the environment the app gets.
    TestHome home;
    // Kept as a member so that the compositor runs until cleanupTestCase.
    QProcess weston;
    // The full path of the compositor's socket, which the app later receives as WAYLAND_DISPLAY.
    QString socket;
};

void tst_notice_wayland_e2e::initTestCase()
{
    // Registers the map type with Qt's D-Bus type system so that values of it can be marshalled.
    qDBusRegisterMetaType<QMap<QString, QString>>();
    QVERIFY(QDBusConnection::sessionBus().isConnected());
    QDir().mkpath(home.runtimeDir());
    // The runtime folder is limited to its owner, as the XDG base directory rules require of
    // XDG_RUNTIME_DIR.
    QFile::setPermissions(home.runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.runtimeDir());
    weston.setProcessEnvironment(env);
    weston.setProcessChannelMode(QProcess::MergedChannels);
    // The headless backend needs no display, and --idle-time=0 turns off the idle timeout for a
    // long run.
    weston.start(QStringLiteral("weston"), {QStringLiteral("--backend=headless-backend.so"),
                                           QStringLiteral("--socket=wayland-zaft"),
                                           QStringLiteral("--idle-time=0")});
    // A compositor that cannot start is taken as not installed, and the test is skipped rather
    // than failed.
    if (!weston.waitForStarted(10000)) {
        QSKIP("weston is not installed");
    }
    socket = home.runtimeDir() + QStringLiteral("/wayland-zaft");
    // The socket appears only once the compositor is ready; on a timeout its merged output becomes
    // the failure message.
    QVERIFY2(QTest::qWaitFor([&] { return QFile::exists(socket); }, 20000),
             weston.readAll().constData());

    const QString store = home.path() + QStringLiteral("/store");
    QVERIFY(UsePrivateStore(store));
}

void tst_notice_wayland_e2e::cleanupTestCase()
{
    // Asks the process from StandinPid to quit and kills it if it is still alive after 15 seconds.
    if (StandinOnBus()) {
        const uint pid = StandinPid();
        RunStandin({QStringLiteral("--quit")});
        if (!QTest::qWaitFor([pid] { return ProcessEnded(pid); }, 15000)) {
            ::kill(pid_t(pid), SIGKILL);
        }
    }
    weston.terminate();
    weston.waitForFinished(10000);
}

void tst_notice_wayland_e2e::heldMailIsANotificationOnWayland()
{
    FakeNotifyServer server;
    QVERIFY(server.Start());
    // 600 seconds is ten minutes, the 10:00 the countdown check below expects.
    QVERIFY(SetHoldTime(home, 600));

    // A session of Wayland alone, as a desktop starts its programs: no X11 display, no
    // platform chosen.
    QProcessEnvironment env = home.environment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("ZAFT_BALLOONS"));
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), socket);
    env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("zaft.notice.info=true"));
    QProcess zaft;
    zaft.setProcessEnvironment(env);
    zaft.start(TestHome::builtZaft(), {QStringLiteral("--verbose")});
    QVERIFY(zaft.waitForStarted(10000));
    QByteArray log;
    // Keeps appending the app's stderr to log and stops early if the app has exited; it is true
    // only when the text actually arrived.
    const auto logged = [&](const char* text) {
        return QTest::qWaitFor(
            [&] {
                log += zaft.readAllStandardError();
                return log.contains(text) || zaft.state() == QProcess::NotRunning;
            },
            30000) &&
               log.contains(text);
    };
    QVERIFY2(logged("running; data folder"), log.constData());
    // The user starts the mail client; Zaft attaches to it.
    QProcess user;
    user.start(QStringLiteral(ZAFT_BIN_DIR "/Outlook.exe"), {});
    QVERIFY(user.waitForStarted(10000));
    QVERIFY2(logged("-> 6"), log.constData());

    QCOMPARE(RunStandin({QStringLiteral("--compose"), QStringLiteral("--to"),
                         QStringLiteral("Ann <ann@example.org>"), QStringLiteral("--subject"),
                         QStringLiteral("Over Wayland"), QStringLiteral("--send")})
                 .code,
             3);
    QVERIFY2(QTest::qWaitFor([&] { return server.shown().size() == 1; }, 30000),
             log.append(zaft.readAllStandardError()).constData());
    const FakeNotifyServer::Call shown = server.shown().first();
    QCOMPARE(shown.summary, QStringLiteral("Over Wayland"));
    // Notification actions are key and label pairs, so 6 entries make three actions.
    QCOMPARE(shown.actions.size(), 6);
    // Ten minutes held: shown within the second of the send, or a few seconds later.
    static const QRegularExpression countdown(QStringLiteral("^Sending in  (10:00|09:[0-5]\\d)\n"));
    QVERIFY2(countdown.match(shown.body).hasMatch(), qPrintable(shown.body));

    // A second later the countdown replaces it.
    QVERIFY(QTest::qWaitFor(
        [&] {
            // A later Notify that replaces the first id and brings a different body is the
            // countdown updating the same notification.
            const auto notified = server.calls(QStringLiteral("Notify"));
            return notified.size() > 1 && notified.last().replacesId == shown.id &&
                   notified.last().body != shown.body;
        },
        10000));
    // Still one shown: the update replaced the first notification instead of adding another.
    QCOMPARE(server.shown().size(), 1);

    // Clicks the action whose key is "send" on that notification.
    server.Invoke(shown.id, QStringLiteral("send"));
    QVERIFY(QTest::qWaitFor([] { return !Subjects(QStringLiteral("Sent Items")).isEmpty(); },
                            30000));
    QCOMPARE(Subjects(QStringLiteral("Sent Items")), QStringList{"Over Wayland"});
    QTRY_VERIFY_WITH_TIMEOUT(QueuedSubjects(home.dbPath()).isEmpty(), 10000);
    QTRY_VERIFY(server.shown().isEmpty());
    QVERIFY(!server.calls(QStringLiteral("CloseNotification")).isEmpty());

    zaft.terminate();
    QVERIFY(zaft.waitForFinished(15000));
    RunStandin({QStringLiteral("--quit")});
    user.waitForFinished(15000);
    log += zaft.readAllStandardError();
    QVERIFY2(log.contains("held mails are shown as notifications"), log.constData());
    // No "xcb" in the log shows that Qt used the Wayland platform, not the X11 one.
    QVERIFY2(!log.contains("xcb"), log.constData());
}

QTEST_MAIN(tst_notice_wayland_e2e)
#include "tst_notice_wayland_e2e.moc"
