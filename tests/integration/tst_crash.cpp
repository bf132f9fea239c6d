// SPDX-License-Identifier: GPL-3.0-or-later
// The hold queue's promise under SIGKILL: the real zaft and the real Outlook stand-in on a
// private session bus, a short hold delay, one mail at a time, and either program killed at a
// moment spread over the whole life of a held mail (the send and its Drafts save, the queue
// row, the countdown, the release with its Outbox move, the send pass). The killed program
// is started again, and once things have settled every mail is classified:
//   delivered  once in Sent Items
//   doubled    more than once in Sent Items
//   reported   the user was told by subject (and it is not sent)
//   stuck      still in Drafts, the Outbox or "MailOnHold", unsent and nobody told
//   lost       nowhere, and nobody told
//   void       the kill came before the mail was ever stored (the user's send failed)
// Every mail must end delivered exactly once, or reported.
//
// ZAFT_CRASH_TRIALS sets the number of kill points (default 40, what CI runs);
// scripts/crash-test.sh runs the long form and prints the figures.

#include "util/HeldMail.h"
#include "util/StandinProcess.h"
#include "util/TestHome.h"

#include <QDBusConnection>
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

namespace
{

// Where in a mail's life a kill lands: an offset after the send was started, or after a
// line of Zaft's log.
struct KillPoint {
    enum Anchor { AtSend, AtMove, AtSent } anchor;
    int offsetMs;
    bool killZaft;
};

QList<KillPoint> KillPoints(int trials)
{
    // Four kinds in turn, each with both programs: the send itself (0..400 ms), the
    // countdown and release (400..1900 ms), the Outbox move (+0..20 ms) and the send pass
    // (+0..60 ms), each spread evenly over its range.
    QList<KillPoint> points;
    for (int i = 0; i < trials; ++i) {
        const int kind = i % 4;
        const bool killZaft = (i / 4) % 2 == 0;
        const int step = i / 8;
        const int steps = std::max(1, (trials + 7) / 8);
        const double at = double(step) / steps;
        switch (kind) {
        case 0:
            points.append({KillPoint::AtSend, int(400 * at), killZaft});
            break;
        case 1:
            points.append({KillPoint::AtSend, 400 + int(1500 * at), killZaft});
            break;
        case 2:
            points.append({KillPoint::AtMove, int(20 * at), killZaft});
            break;
        default:
            points.append({KillPoint::AtSent, int(60 * at), killZaft});
            break;
        }
    }
    return points;
}

} // namespace

class tst_crash : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void everyMailEndsDeliveredOnceOrReported();

private:
    bool StartZaft();
    bool StartClient();
    // Reads Zaft's error channel into log; true once text appears after from.
    bool WaitLog(const QString& text, qsizetype from, int timeoutMs);
    void Spin(int ms);

    std::unique_ptr<TestHome> home;
    QString store;
    QProcess zaft;
    QProcess client;
    QString log;
};

void tst_crash::initTestCase()
{
    qDBusRegisterMetaType<QMap<QString, QString>>();
    QVERIFY(QDBusConnection::sessionBus().isConnected());
    home = std::make_unique<TestHome>();
    store = home->path() + QStringLiteral("/store");
    QVERIFY(UsePrivateStore(store));
    QVERIFY(SetHoldTime(*home, 1));
}

void tst_crash::cleanupTestCase()
{
    for (QProcess* p : {&zaft, &client}) {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished();
        }
    }
    if (StandinOnBus()) {
        ::kill(pid_t(StandinPid()), SIGKILL);
    }
}

bool tst_crash::WaitLog(const QString& text, qsizetype from, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        zaft.waitForReadyRead(1);
        log += QString::fromUtf8(zaft.readAllStandardError());
        if (log.indexOf(text, from) >= 0) {
            return true;
        }
        QCoreApplication::processEvents();
    }
    return false;
}

void tst_crash::Spin(int ms)
{
    // The kill point itself: a deliberate moment, not a wait for a condition.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        zaft.waitForReadyRead(1);
        log += QString::fromUtf8(zaft.readAllStandardError());
    }
}

bool tst_crash::StartZaft()
{
    const qsizetype from = log.size();
    QProcessEnvironment env = home->environment();
    // Times in the log tell where a slow trial spent its time.
    env.insert(QStringLiteral("QT_MESSAGE_PATTERN"),
               QStringLiteral("%{time process} %{if-category}%{category}: %{endif}%{message}"));
    zaft.setProcessEnvironment(env);
    zaft.start(TestHome::builtZaft(), {});
    return zaft.waitForStarted(10000) && WaitLog(QStringLiteral("running; data folder"), from, 20000);
}

bool tst_crash::StartClient()
{
    client.start(QStringLiteral(ZAFT_BIN_DIR "/Outlook.exe"), {});
    return client.waitForStarted(10000);
}

void tst_crash::everyMailEndsDeliveredOnceOrReported()
{
    const int trials = qEnvironmentVariableIntValue("ZAFT_CRASH_TRIALS") > 0
                           ? qEnvironmentVariableIntValue("ZAFT_CRASH_TRIALS")
                           : 40;
    QVERIFY(StartZaft());
    QVERIFY(StartClient());
    QVERIFY2(WaitLog(QStringLiteral("-> 6"), 0, 30000), qPrintable(log));

    int delivered = 0, doubled = 0, reported = 0, stuck = 0, lost = 0, voided = 0;
    int notAttached = 0;
    QStringList faults;
    const QList<KillPoint> points = KillPoints(trials);
    for (int i = 0; i < points.size(); ++i) {
        const KillPoint& kp = points.at(i);
        const QString subject = QStringLiteral("crash %1").arg(i);
        QElapsedTimer trialTime;
        trialTime.start();
        const qsizetype from = log.size();
        QProcess sender;
        sender.start(QStringLiteral(ZAFT_BIN_DIR "/Outlook.exe"),
                     {QStringLiteral("--compose"), QStringLiteral("--to"),
                      QStringLiteral("Ann <ann@example.org>"), QStringLiteral("--subject"), subject,
                      QStringLiteral("--send")});
        QVERIFY(sender.waitForStarted());
        bool anchored = true;
        if (kp.anchor == KillPoint::AtSend && !kp.killZaft) {
            // The stand-in killed before the send reached it would only lose the user's
            // compose window; its kills count from the moment Zaft took the mail.
            anchored = WaitLog(QStringLiteral("zaft.winmngr: holding"), from, 15000);
        } else if (kp.anchor == KillPoint::AtMove) {
            anchored = WaitLog(QStringLiteral("to the Outbox"), from, 15000);
        } else if (kp.anchor == KillPoint::AtSent) {
            anchored = WaitLog(QStringLiteral("zaft.balloon: sent"), from, 15000);
        }
        Spin(kp.offsetMs);
        const qsizetype restartFrom = log.size();
        const uint standinPid = StandinPid();
        if (kp.killZaft) {
            zaft.kill();
            zaft.waitForFinished();
        } else if (standinPid != 0) {
            ::kill(pid_t(standinPid), SIGKILL);
            QVERIFY2(QTest::qWaitFor([standinPid] { return ProcessEnded(standinPid); }, 5000),
                     "the killed stand-in did not end");
        }
        sender.waitForFinished(20000);
        if (client.state() != QProcess::NotRunning && !kp.killZaft) {
            client.waitForFinished(5000);
        }
        if (!kp.killZaft) {
            // Zaft notices the vanished client before its user starts it again (how soon an
            // instance started at once is attached is not what this test is about).
            QElapsedTimer noticed;
            noticed.start();
            while (noticed.elapsed() < 2500 &&
                   log.indexOf(QStringLiteral("-> 0 ("), restartFrom) < 0) {
                Spin(20);
            }
        }
        const bool letGo = kp.killZaft || log.indexOf(QStringLiteral("-> 0 ("), restartFrom) >= 0;
        const int sendCode = sender.exitStatus() == QProcess::NormalExit ? sender.exitCode() : -1;

        // Start again what was killed, as its user would, and let the mail settle.
        const qsizetype restart = log.size();
        if (kp.killZaft) {
            QVERIFY2(StartZaft(), qPrintable(log.right(3000)));
        } else {
            QVERIFY(StartClient());
        }
        // Attached again. A new client that Zaft fails to attach to is its engine's business,
        // not the queue's: Zaft is then started afresh, and the trial counts it.
        if (!WaitLog(QStringLiteral("-> 6"), restart, letGo ? 5000 : 2500)) {
            ++notAttached;
            zaft.kill();
            zaft.waitForFinished();
            const qsizetype again = log.size();
            QVERIFY(StartZaft());
            WaitLog(QStringLiteral("-> 6"), again, 10000);
        }
        const QString dialogsBefore = home->dialogs();
        QElapsedTimer settle;
        settle.start();
        int sent = 0;
        QStringList queued;
        do {
            Spin(200);
            sent = int(Subjects(QStringLiteral("Sent Items")).count(subject));
            queued = QueuedSubjects(home->dbPath());
        } while (settle.elapsed() < 15000 &&
                 (sent == 0 || queued.contains(subject)) &&
                 !home->dialogs().contains(subject));
        const int waiting = int(Subjects(QStringLiteral("Drafts")).count(subject) +
                                Subjects(QStringLiteral("Outbox")).count(subject));
        const bool told = home->dialogs().contains(subject);
        Q_UNUSED(dialogsBefore);

        QString outcome;
        if (sent == 1 && !queued.contains(subject)) {
            ++delivered;
            outcome = QStringLiteral("delivered");
        } else if (sent > 1) {
            ++doubled;
            outcome = QStringLiteral("doubled");
        } else if (told && sent == 0) {
            ++reported;
            outcome = QStringLiteral("reported");
        } else if (waiting > 0 || queued.contains(subject)) {
            ++stuck;
            outcome = QStringLiteral("stuck");
        } else if (sendCode != 0 && sendCode != 3) {
            ++voided;
            outcome = QStringLiteral("void");
        } else {
            ++lost;
            outcome = QStringLiteral("lost");
        }
        qInfo().noquote() << QStringLiteral("trial %1: kill %2 %3 ms after %4%5 (send code %6): %7 (%8 s)")
                                 .arg(i)
                                 .arg(kp.killZaft ? QStringLiteral("zaft") : QStringLiteral("stand-in"))
                                 .arg(kp.offsetMs)
                                 .arg(kp.anchor == KillPoint::AtSend   ? QStringLiteral("the send")
                                      : kp.anchor == KillPoint::AtMove ? QStringLiteral("the move")
                                                                       : QStringLiteral("the send pass"))
                                 .arg(anchored ? QString() : QStringLiteral(" (anchor not seen)"))
                                 .arg(sendCode)
                                 .arg(outcome)
                                 .arg(trialTime.elapsed() / 1000.0, 0, 'f', 1);
        if (qEnvironmentVariableIsSet("ZAFT_CRASH_LOG")) {
            qInfo().noquote() << log.mid(from);
        }
        if (outcome != QLatin1String("delivered") && outcome != QLatin1String("reported") &&
            outcome != QLatin1String("void")) {
            faults << subject + QStringLiteral(": ") + outcome;
        }
        if (zaft.state() != QProcess::Running) {
            QVERIFY(StartZaft());
        }
    }
    qInfo().noquote() << QStringLiteral("crash test: %1 trials, %2 delivered, %3 reported, %4 void; "
                                        "lost %5, doubled %6, stuck %7 (Zaft restarted %8 times "
                                        "for a new client it had not attached to)")
                             .arg(points.size())
                             .arg(delivered)
                             .arg(reported)
                             .arg(voided)
                             .arg(lost)
                             .arg(doubled)
                             .arg(stuck)
                             .arg(notAttached);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; ")) + QLatin1Char('\n') +
                                          log.right(6000)));
}

QTEST_GUILESS_MAIN(tst_crash)
#include "tst_crash.moc"
