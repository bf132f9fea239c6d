// SPDX-License-Identifier: GPL-3.0-or-later
// The real Zaft and the real Outlook stand-in over many sends while the client comes and goes:
//
//   bench_engine_soak [sends=500] [holdSeconds=2] [seed=9]
//
// Zaft runs throughout, with that hold delay. A seeded random script, at a user's pace,
// starts the client (main window, or one compose window only), opens its main window,
// quits it, kills it (SIGKILL), starts it again at once after a quit or a kill, and sends
// mails from it through the client's own Compose call, which never starts a client:
// with no client running a send is refused. At the end the client is started once more,
// every held mail is let run to its end, and what became of each mail is counted:
//
// - a send answered "cancelled" was held; it must end in Sent Items exactly once, with one
//   balloon ("holding" in Zaft's log) and no queue row left;
// - a send answered "sent" went out unheld (must be 0 while Zaft runs);
// - a refused send is fine only while no client ran (the bus name had no owner).
//
// Runs on a private session bus (it starts itself again under dbus-run-session with the
// build's test bus configuration), on a private home and store. Long: about a second per
// send; not part of any test run.

#include "util/HeldMail.h"
#include "util/StandinProcess.h"
#include "util/TestHome.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <list>
#include <map>
#include <unistd.h>
#include <vector>

namespace
{

int QueueRows(const QString& dbPath)
{
    int rows = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "soak");
        db.setDatabaseName(dbPath);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        if (db.open()) {
            QSqlQuery q(QStringLiteral("SELECT COUNT(*) FROM MSGQUEUE"), db);
            if (q.next()) {
                rows = q.value(0).toInt();
            }
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("soak"));
    return rows;
}

bool ClientRuns()
{
    return StandinOnBus();
}

} // namespace

int main(int argc, char* argv[])
{
    RunOnPrivateBus(argc, argv, "BENCH_SOAK_PRIVATE_BUS", ZAFT_TEST_BUS_CONF);
    QCoreApplication app(argc, argv);
    qDBusRegisterMetaType<QMap<QString, QString>>();
    const int sends = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
    const int holdSeconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
    const quint32 seed = argc > 3 ? quint32(std::atoi(argv[3])) : 9u;
    QRandomGenerator rng(seed);

    TestHome home;
    const QString store = home.path() + QStringLiteral("/store");
    UsePrivateStore(store);
    if (!SetHoldTime(home, holdSeconds)) {
        std::fprintf(stderr, "cannot prepare the database\n");
        return 1;
    }

    QProcess zaft;
    QByteArray zaftLog;
    if (!home.startZaft(zaft)) {
        std::fprintf(stderr, "zaft did not start\n");
        return 1;
    }
    QObject::connect(&zaft, &QProcess::readyReadStandardError, &app,
                     [&] { zaftLog += zaft.readAllStandardError(); });

    std::list<QProcess> clients;
    std::map<QString, int> counts; // what the script did, by name
    QStringList held;
    QStringList unheld;
    int refusedNoClient = 0;
    int refusedWhileRunning = 0;
    auto startClient = [&](bool composeOnly) {
        QProcess& client = clients.emplace_back();
        client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        client.start(QCoreApplication::applicationDirPath() + QStringLiteral("/Outlook.exe"),
                     composeOnly ? QStringList{QStringLiteral("--compose"),
                                               QStringLiteral("--subject"),
                                               QStringLiteral("draft")}
                                 : QStringList{});
        client.waitForStarted();
        if (!QTest::qWaitFor([] { return ClientRuns(); }, 15000)) {
            ++counts["client did not come up in 15 s"];
        }
        ++counts[composeOnly ? "start compose-only" : "start"];
        // The user needs a moment before the first Send.
        QTest::qWait(500 + int(rng.bounded(1000)));
    };
    auto send = [&](int n) {
        const QString subject = QStringLiteral("soak %1").arg(n);
        const bool running = ClientRuns();
        switch (SendThroughClient(subject)) {
        case SendOutcome::Held:
            held << subject;
            break;
        case SendOutcome::Unheld:
            unheld << subject;
            break;
        case SendOutcome::Refused:
            ++(running && ClientRuns() ? refusedWhileRunning : refusedNoClient);
            break;
        }
    };

    QElapsedTimer took;
    took.start();
    int n = 0;
    while (n < sends) {
        const quint32 r = rng.bounded(100u);
        if (!ClientRuns()) {
            if (r < 70) {
                startClient(false);
            } else if (r < 85) {
                startClient(true);
            } else {
                send(++n);
                QTest::qWait(300);
            }
            continue;
        }
        if (r < 60) {
            for (int k = 1 + int(rng.bounded(4)); k > 0 && n < sends; --k) {
                send(++n);
                QTest::qWait(150 + int(rng.bounded(450)));
            }
        } else if (r < 84) {
            const bool kill = r >= 72;
            if (kill) {
                const uint pid = StandinPid();
                if (pid != 0) {
                    ::kill(pid_t(pid), SIGKILL);
                }
                if (!QTest::qWaitFor([] { return !ClientRuns(); }, 15000)) {
                    ++counts["client still there 15 s after the kill"];
                }
                ++counts["kill"];
            } else {
                RunStandin({QStringLiteral("--quit")});
                ++counts["quit"];
            }
            if (rng.bounded(2u) == 0) {
                ++counts[kill ? "kill, started again at once" : "quit, started again at once"];
                startClient(false);
            } else {
                QTest::qWait(int(rng.bounded(3000)));
            }
        } else if (r < 90) {
            RunStandin({});
            ++counts["open main window"];
            QTest::qWait(300);
        } else {
            QTest::qWait(1000 + int(rng.bounded(2000)));
        }
    }
    const qint64 scriptMs = took.elapsed();

    // The end: the client runs once more and every held mail is let run to its end.
    if (!ClientRuns()) {
        startClient(false);
    }
    QElapsedTimer drain;
    drain.start();
    const bool drained =
        QTest::qWaitFor([&] { return QueueRows(home.dbPath()) == 0; }, 60000 + 1000 * holdSeconds);
    const qint64 drainMs = drain.elapsed();
    RunStandin({QStringLiteral("--send-receive")});
    const QStringList sentItems = Subjects(QStringLiteral("Sent Items"));
    QStringList leftOver = Subjects(QStringLiteral("Drafts")) + Subjects(QStringLiteral("Outbox")) +
                           Subjects(QStringLiteral("Outbox/MailOnHold"));
    const int queueLeft = QueueRows(home.dbPath());
    zaftLog += zaft.readAllStandardError();
    // One line per balloon made for a mail at its send.
    const qsizetype balloons = zaftLog.count(" holding ");

    int deliveredOnce = 0;
    int missing = 0;
    int duplicated = 0;
    for (const QString& s : std::as_const(held)) {
        const qsizetype times = sentItems.count(s);
        deliveredOnce += times == 1;
        missing += times == 0;
        duplicated += times > 1;
    }
    int heldLeftOver = 0;
    for (const QString& s : std::as_const(held)) {
        heldLeftOver += leftOver.contains(s);
    }

    std::printf("soak: %d sends, hold %d s, seed %u; script %.1f s, drain %.1f s%s\n", sends,
                holdSeconds, seed, scriptMs / 1000.0, drainMs / 1000.0,
                drained ? "" : " (queue not empty at the limit)");
    std::printf("client: ");
    for (const auto& [what, times] : counts) {
        std::printf("%s %d; ", qPrintable(what), times);
    }
    std::printf("\n");
    std::printf("sends: held %lld, unheld %lld, refused with no client running %d, refused "
                "while a client ran %d\n",
                static_cast<long long>(held.size()), static_cast<long long>(unheld.size()),
                refusedNoClient, refusedWhileRunning);
    std::printf("held mails: delivered exactly once %d, never delivered %d, delivered more "
                "than once %d, still in Drafts/Outbox/MailOnHold %d; queue rows left %d\n",
                deliveredOnce, missing, duplicated, heldLeftOver, queueLeft);
    std::printf("balloons (\"holding\" lines in Zaft's log): %lld\n",
                static_cast<long long>(balloons));
    if (!unheld.isEmpty()) {
        std::printf("unheld: %s\n", qPrintable(unheld.join(QStringLiteral(", "))));
    }

    RunStandin({QStringLiteral("--quit")});
    zaft.terminate();
    zaft.waitForFinished(10000);
    for (QProcess& c : clients) {
        if (c.state() != QProcess::NotRunning) {
            c.kill();
            c.waitForFinished();
        }
    }
    if (qEnvironmentVariableIsSet("BENCH_SOAK_LOG")) {
        QFile f(qEnvironmentVariable("BENCH_SOAK_LOG"));
        if (f.open(QIODevice::WriteOnly)) {
            f.write(zaftLog);
        }
    }
    const bool good = unheld.isEmpty() && refusedWhileRunning == 0 &&
                      deliveredOnce == held.size() && balloons == held.size() && queueLeft == 0;
    return good ? 0 : 2;
}
