// SPDX-License-Identifier: GPL-3.0-or-later
// What a held mail costs the mail client, and what the process watch costs per tick, each
// beside a reference measured in the same run:
//
//   bench_answer [rounds=3] [sends=95] [processes=2000] [drafts=0]
//
// drafts: that many mails lie in the stand-in's Drafts before the run (held mails live
// there), to see whether the answer grows with them.
//
// (a) The real zaft and the real Outlook stand-in on a private session bus (private home and
//     store, hold delay of an hour so nothing is released meanwhile). This program asks the
//     stand-in to compose and send a mail, rounds x sends times, one at a time (the next
//     0.3 s after zaft has made the balloon of the last, as a user sends them). The time is the
//     stand-in's own, from sending ItemSend to zaft until it holds the answer Cancel (its
//     "zaft.standin.events" log). Reference: the same kind of call (an object path and a flag in, a
//     flag out, waited for in an event loop as the stand-in does) from this program to a bare
//     QtDBus object in a second process, as many times; and a blocking call to that object, as
//     zaft makes its four calls back to the stand-in (mark, save, entry id, subject).
// (b) The queue row: mdlDB::QueueMail on a copy of the pristine database against a bare
//     SQLite insert (one prepared statement, the same table, WAL and synchronous=FULL) in the
//     same folder, alternating, as many times; and a bare durable file written as the stand-in
//     stores a new mail (created in tmp/, written, flushed, renamed into cur/, folder flushed).
//     The sum "event call + four blocking calls + durable file + bare insert" is the least
//     the answer can take with the mail saved and its row written before it.
// (c) The process watch with that many extra processes (copies of /bin/sleep) and a
//     mail client among them: one look while the client is known (mdlProcess::WatchProcess)
//     against the whole scan (mdlProcess::FindProcess) it replaces.
//
// Prints a table: measure, now, reference, goal. Not part of any test run.

#include "Copies.h"
#include "base/mdlApp.h"
#include "data/mdlDB.h"
#include "outlook/mdlProcess.h"
#include "util/StandinProcess.h"
#include "util/TestHome.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVirtualObject>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

const QString Service = QStringLiteral("org.zaft.Outlook");
const QString Root = QStringLiteral("/org/zaft/Outlook");
const QString EchoService = QStringLiteral("org.zaft.BenchEcho");
const QString EchoPath = QStringLiteral("/echo");

struct Figures {
    size_t count = 0;
    double median = 0; // microseconds
    double p99 = 0;
};

Figures Summarise(std::vector<double> us)
{
    Figures f;
    if (us.empty()) {
        return f;
    }
    std::sort(us.begin(), us.end());
    f.count = us.size();
    f.median = us[us.size() / 2];
    f.p99 = us[std::min(us.size() - 1, (us.size() * 99 + 99) / 100 - 1)];
    return f;
}

QString Ms(double us)
{
    return QString::number(us / 1000.0, 'f', us < 100 ? 4 : 2) + QStringLiteral(" ms");
}

void Row(const QString& measure, const QString& now, const QString& reference, const QString& goal)
{
    std::printf("| %-52s | %-28s | %-28s | %-26s |\n", qPrintable(measure), qPrintable(now),
                qPrintable(reference), qPrintable(goal));
}

// The bare object of the reference: answers every call with its flag set.
class Echo : public QDBusVirtualObject
{
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        connection.send(message.createReply(QVariantList{true}));
        return true;
    }
};

int RunEcho()
{
    Echo echo;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerVirtualObject(EchoPath, &echo) || !bus.registerService(EchoService)) {
        return 1;
    }
    return QCoreApplication::exec();
}

QDBusMessage EchoMessage(const QString& member, const QVariantList& args)
{
    QDBusMessage call = QDBusMessage::createMethodCall(EchoService, EchoPath,
                                                       QStringLiteral("org.zaft.BenchEcho"), member);
    call.setArguments(args);
    call.setAutoStartService(false);
    return call;
}

// One call as the stand-in raises ItemSend: asynchronous, waited for in an event loop.
double EchoCall(int i)
{
    const QDBusMessage call = EchoMessage(
        QStringLiteral("ItemSend"),
        {QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/zaft/Outlook/Item/%1").arg(i))),
         false});
    QElapsedTimer t;
    t.start();
    QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(call, 25000));
    if (!watcher.isFinished()) {
        QEventLoop loop;
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    const double us = double(t.nsecsElapsed()) / 1000.0;
    if (watcher.reply().type() != QDBusMessage::ReplyMessage) {
        std::fprintf(stderr, "the echo did not answer: %s\n",
                     qPrintable(watcher.reply().errorMessage()));
        std::exit(1);
    }
    return us;
}

// One call as zaft calls the stand-in back: blocking, no event loop.
double EchoBlockingCall()
{
    const QDBusMessage call = EchoMessage(QStringLiteral("EntryID"), {});
    QElapsedTimer t;
    t.start();
    const QDBusMessage r = QDBusConnection::sessionBus().call(call, QDBus::Block, 25000);
    const double us = double(t.nsecsElapsed()) / 1000.0;
    if (r.type() != QDBusMessage::ReplyMessage) {
        std::fprintf(stderr, "the echo did not answer: %s\n", qPrintable(r.errorMessage()));
        std::exit(1);
    }
    return us;
}

// A new file made durable the way the stand-in stores a new mail.
double DurableFile(const QString& dir, int i, const QByteArray& data)
{
    const QByteArray tmp = QFile::encodeName(dir + QStringLiteral("/tmp/%1").arg(i));
    const QByteArray cur = QFile::encodeName(dir + QStringLiteral("/cur/%1:2,S").arg(i));
    const QByteArray curDir = QFile::encodeName(dir + QStringLiteral("/cur"));
    QElapsedTimer t;
    t.start();
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && ::write(fd, data.constData(), size_t(data.size())) == data.size() &&
              ::fsync(fd) == 0;
    ok = (fd >= 0 && ::close(fd) == 0) && ok;
    ok = ok && ::rename(tmp.constData(), cur.constData()) == 0;
    const int dfd = ::open(curDir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = ok && dfd >= 0 && ::fsync(dfd) == 0;
    if (dfd >= 0) {
        ::close(dfd);
    }
    const double us = double(t.nsecsElapsed()) / 1000.0;
    if (!ok) {
        std::fprintf(stderr, "the durable file failed: %s\n", std::strerror(errno));
        std::exit(1);
    }
    return us;
}

// Compose in the running stand-in and, once its window has been on the screen a moment (as a
// user types before pressing Send), press Send; true when the send was cancelled (held).
bool SendOne(const QString& subject)
{
    QDBusMessage m = QDBusMessage::createMethodCall(
        Service, Root, QStringLiteral("org.zaft.Outlook.Server"), QStringLiteral("Compose"));
    m.setArguments({QStringList{QStringLiteral("Ann <ann@example.org>")}, QStringList{}, subject,
                    QStringLiteral("Hello"), QString(), false, false});
    m.setAutoStartService(false);
    if (QDBusConnection::sessionBus().call(m, QDBus::Block, 60000).type() !=
        QDBusMessage::ReplyMessage) {
        return false;
    }
    QTest::qWait(50);
    QDBusMessage press = QDBusMessage::createMethodCall(
        Service, Root, QStringLiteral("org.zaft.Outlook.Server"), QStringLiteral("PressSend"));
    press.setAutoStartService(false);
    const QDBusMessage r = QDBusConnection::sessionBus().call(press, QDBus::Block, 60000);
    return r.type() == QDBusMessage::ReplyMessage && !r.arguments().value(0).toBool();
}

bool SetHoldHour(const TestHome& home)
{
    QDir().mkpath(home.zaftFolder());
    QFile::remove(home.dbPath());
    if (!QFile::copy(TestHome::pristineDb(), home.dbPath())) {
        return false;
    }
    QFile::setPermissions(home.dbPath(), QFile::ReadOwner | QFile::WriteOwner);
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "hold");
        db.setDatabaseName(home.dbPath());
        ok = db.open() &&
             QSqlQuery(db).exec(QStringLiteral("UPDATE SETTINGS SET holdTime = 3600 WHERE ID = 1"));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("hold"));
    return ok;
}

// (a): every answer as the stand-in timed it, and the echo calls, interleaved round by round.
bool MeasureAnswers(int rounds, int sends, int drafts, std::vector<double>& answers,
                    std::vector<double>& echoes, std::vector<double>& blocking, int& unheld)
{
    TestHome home;
    const QString store = home.path() + QStringLiteral("/store");
    for (const char* sub : {"/cur", "/new", "/tmp"})
        QDir().mkpath(store + QStringLiteral("/.Drafts") + QLatin1String(sub));
    for (int i = 0; i < drafts; ++i) {
        QFile f(store + QStringLiteral("/.Drafts/cur/1700000000.M%1P1Q%1.bench:2,S").arg(i));
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write("From: ann@example.org\nTo: bob@example.org\nSubject: waiting\n\nA draft.\n");
    }
    if (!SetHoldHour(home)) {
        std::fprintf(stderr, "cannot prepare the database\n");
        return false;
    }
    QProcessEnvironment env = home.environment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ZAFT_OUTLOOK_STORE"), store);

    QProcess echo;
    echo.setProcessChannelMode(QProcess::ForwardedChannels);
    echo.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--echo")});
    auto* busIface = QDBusConnection::sessionBus().interface();
    if (!QTest::qWaitFor([&] { return busIface->isServiceRegistered(EchoService).value(); },
                         20000)) {
        std::fprintf(stderr, "the echo did not take its bus name\n");
        return false;
    }

    QProcess zaft;
    QByteArray zaftLog;
    if (!home.startZaft(zaft)) {
        std::fprintf(stderr, "zaft did not start\n");
        return false;
    }
    QObject::connect(&zaft, &QProcess::readyReadStandardError, qApp,
                     [&] { zaftLog += zaft.readAllStandardError(); });

    QProcess standin;
    QProcessEnvironment standinEnv = env;
    standinEnv.insert(QStringLiteral("QT_LOGGING_RULES"),
                      QStringLiteral("zaft.standin.events.debug=true"));
    standin.setProcessEnvironment(standinEnv);
    QByteArray standinLog;
    QObject::connect(&standin, &QProcess::readyReadStandardError, qApp,
                     [&] { standinLog += standin.readAllStandardError(); });
    standin.start(QCoreApplication::applicationDirPath() + QStringLiteral("/Outlook.exe"),
                  {QStringLiteral("--store"), store});
    if (!QTest::qWaitFor([&] { return busIface->isServiceRegistered(Service).value(); },
                         20000)) {
        std::fprintf(stderr, "the stand-in did not take its bus name\n%s\n",
                     standinLog.constData());
        return false;
    }

    // Attached: zaft's state machine has seen the client's main window.
    if (!QTest::qWaitFor([&] { return zaftLog.contains("mail client state 2 -> 6"); }, 30000)) {
        std::fprintf(stderr, "zaft did not attach to the stand-in\n%s\n", zaftLog.constData());
        return false;
    }

    static const QRegularExpression line(QStringLiteral("ItemSend to \\S+ answered in (\\d+) ns"));
    auto stamps = [&] {
        std::vector<double> us;
        for (auto it = line.globalMatch(QString::fromUtf8(standinLog)); it.hasNext();) {
            us.push_back(it.next().captured(1).toDouble() / 1000.0);
        }
        return us;
    };
    constexpr int WarmUp = 5;
    constexpr int PauseMs = 300;
    int sent = 0;
    for (int r = 0; r < rounds; ++r) {
        for (int i = 0; i < (r == 0 ? WarmUp : 0) + sends; ++i) {
            if (!SendOne(QStringLiteral("answer %1-%2").arg(r).arg(i))) {
                ++unheld;
            }
            ++sent;
            // The next send at a user's pace: once zaft has made this mail's balloon and a
            // moment has passed for the balloon's own first steps.
            (void)QTest::qWaitFor([&] { return zaftLog.count(" holding ") >= sent; }, 20000);
            QTest::qWait(PauseMs);
            const double us = EchoCall(sent);
            const double blockingUs = EchoBlockingCall();
            if (r > 0 || i >= WarmUp) {
                echoes.push_back(us);
                blocking.push_back(blockingUs);
            }
        }
    }
    (void)QTest::qWaitFor([&] { return stamps().size() >= size_t(sent); }, 10000);
    answers = stamps();
    if (answers.size() != size_t(sent)) {
        std::fprintf(stderr, "the stand-in logged %zu answers for %d sends\n", answers.size(),
                     sent);
        return false;
    }
    answers.erase(answers.begin(), answers.begin() + WarmUp);

    zaft.terminate();
    zaft.waitForFinished(10000);
    QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        Service, Root, QStringLiteral("org.zaft.Outlook.Server"), QStringLiteral("Quit")));
    if (!standin.waitForFinished(20000)) {
        standin.kill();
        standin.waitForFinished();
    }
    echo.terminate();
    echo.waitForFinished(5000);
    return true;
}

// (b): QueueMail against a bare insert and a durable file, alternating.
bool MeasureQueueRow(int count, std::vector<double>& queued, std::vector<double>& bare,
                     std::vector<double>& files)
{
    QTemporaryDir dir;
    const QString maildir = dir.filePath(QStringLiteral("Drafts"));
    if (!QDir().mkpath(maildir + QStringLiteral("/tmp")) ||
        !QDir().mkpath(maildir + QStringLiteral("/cur"))) {
        std::fprintf(stderr, "cannot make the folder of the durable files\n");
        return false;
    }
    // About the size of a short mail as the stand-in stores it.
    const QByteArray mail = QByteArray(300, 'x');
    mdlApp::DBPath = dir.filePath(mdlApp::DBFileName);
    if (!QFile::copy(QCoreApplication::applicationDirPath() + "/" + mdlApp::DBFileName,
                     mdlApp::DBPath)) {
        std::fprintf(stderr, "no pristine database beside the benchmark\n");
        return false;
    }
    QFile::setPermissions(mdlApp::DBPath, QFile::ReadOwner | QFile::WriteOwner);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "bare");
        db.setDatabaseName(dir.filePath(QStringLiteral("bare.db")));
        if (!db.open()) {
            return false;
        }
        QSqlQuery q(db);
        q.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        q.exec(QStringLiteral("PRAGMA synchronous=FULL"));
        q.exec(QStringLiteral("CREATE TABLE MSGQUEUE (MSGID TEXT COLLATE NOCASE NOT NULL, "
                              "SUBJ TEXT COLLATE NOCASE NOT NULL DEFAULT '', "
                              "HOLDMARK TEXT COLLATE NOCASE NOT NULL DEFAULT '', "
                              "INTENT INTEGER NOT NULL DEFAULT 0)"));
        QSqlQuery insert(db);
        insert.prepare(QStringLiteral(
            "INSERT INTO MSGQUEUE (MSGID, SUBJ, HOLDMARK, INTENT) VALUES (?, ?, ?, ?)"));
        mdlDB::ReadQueue(); // opens the connection
        QElapsedTimer t;
        for (int i = 0; i < count + 5; ++i) {
            const QString id = QStringLiteral("00000000%1").arg(i);
            const QString subject = QStringLiteral("Quarterly report %1").arg(i);
            const QString mark = QStringLiteral("mark-%1").arg(i);
            t.start();
            mdlDB::QueueMail({id, subject, mark, 0});
            const double q1 = double(t.nsecsElapsed()) / 1000.0;
            t.start();
            insert.bindValue(0, id);
            insert.bindValue(1, subject);
            insert.bindValue(2, mark);
            insert.bindValue(3, 0);
            if (!insert.exec()) {
                std::fprintf(stderr, "bare insert: %s\n", qPrintable(insert.lastError().text()));
                return false;
            }
            insert.finish();
            const double b1 = double(t.nsecsElapsed()) / 1000.0;
            const double f1 = DurableFile(maildir, i, mail);
            if (i >= 5) {
                queued.push_back(q1);
                bare.push_back(b1);
                files.push_back(f1);
            }
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bare"));
    mdlDB::CloseDB();
    return true;
}

// (c): one look with the client known, and the whole scan.
bool MeasureWatch(int processes, int rounds, std::vector<double>& known, std::vector<double>& scan,
                  int& listed)
{
    std::vector<pid_t> pids = StartCopies(QStringLiteral("/bin/sleep"), processes);
    // The client, started last: usually listed last, as a client started after a busy
    // session would be.
    QTemporaryDir dir;
    const QString client = dir.filePath(QStringLiteral("Outlook.exe"));
    QFile::copy(QStringLiteral("/bin/sleep"), client);
    QFile::setPermissions(client, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const std::vector<pid_t> clientPid = StartCopies(client, 1);
    pids.insert(pids.end(), clientPid.begin(), clientPid.end());
    const QString name = QStringLiteral("Outlook.exe");
    (void)QTest::qWaitFor([&] { return mdlProcess::FindProcess(name) == clientPid.front(); },
                          10000);
    listed = 0;
    for (const QString& e : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        e.toInt(&isPid);
        listed += isPid ? 1 : 0;
    }
    bool ok = mdlProcess::WatchProcess(name) == clientPid.front();
    QElapsedTimer t;
    for (int i = 0; i < rounds && ok; ++i) {
        t.start();
        ok = mdlProcess::WatchProcess(name) == clientPid.front();
        known.push_back(double(t.nsecsElapsed()) / 1000.0);
        t.start();
        ok = ok && mdlProcess::FindProcess(name) == clientPid.front();
        scan.push_back(double(t.nsecsElapsed()) / 1000.0);
    }
    StopCopies(pids);
    if (!ok) {
        std::fprintf(stderr, "the process watch lost the client (another Outlook.exe runs?)\n");
    }
    return ok;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc > 1 && qstrcmp(argv[1], "--echo") == 0) {
        QCoreApplication app(argc, argv);
        return RunEcho();
    }
    RunOnPrivateBus(argc, argv, "BENCH_ANSWER_PRIVATE_BUS", ZAFT_TEST_BUS_CONF);
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int sends = argc > 2 ? std::max(1, std::atoi(argv[2])) : 95;
    const int processes = argc > 3 ? std::max(0, std::atoi(argv[3])) : 2000;
    const int drafts = argc > 4 ? std::max(0, std::atoi(argv[4])) : 0;

    std::vector<double> answers, echoes, blocking, queued, bare, files, known, scan;
    int unheld = 0;
    int listed = 0;
    if (!MeasureAnswers(rounds, sends, drafts, answers, echoes, blocking, unheld) ||
        !MeasureQueueRow(rounds * sends, queued, bare, files) ||
        !MeasureWatch(processes, 200, known, scan, listed)) {
        return 1;
    }
    const Figures a = Summarise(answers);
    const Figures e = Summarise(echoes);
    const Figures q = Summarise(queued);
    const Figures b = Summarise(bare);
    const Figures bl = Summarise(blocking);
    const Figures f = Summarise(files);
    const Figures k = Summarise(known);
    const Figures s = Summarise(scan);

    std::printf("%d x %d sends to the real zaft through the real stand-in (%d went out "
                "unheld; %d mails in its Drafts before); %d processes listed in /proc for the "
                "watch\n\n",
                rounds, sends, unheld, drafts, listed);
    Row(QStringLiteral("measure"), QStringLiteral("now"), QStringLiteral("reference"),
        QStringLiteral("goal"));
    std::printf("|%s|%s|%s|%s|\n", QByteArray(54, '-').constData(), QByteArray(30, '-').constData(),
                QByteArray(30, '-').constData(), QByteArray(28, '-').constData());
    Row(QStringLiteral("ItemSend -> Cancel, stand-in side (median)"), Ms(a.median),
        Ms(e.median) + QStringLiteral(" bare QtDBus"), QStringLiteral("<= 2 ms"));
    Row(QStringLiteral("ItemSend -> Cancel, stand-in side (p99)"), Ms(a.p99),
        Ms(e.p99) + QStringLiteral(" bare QtDBus"), QStringLiteral("<= 5 ms"));
    Row(QStringLiteral("  one blocking call back / durable file (median)"), QStringLiteral("-"),
        Ms(bl.median) + QStringLiteral(" / ") + Ms(f.median), QStringLiteral("-"));
    Row(QStringLiteral("  least answer: event + 4 calls + file + insert"), QStringLiteral("-"),
        Ms(e.median + 4 * bl.median + f.median + b.median), QStringLiteral("-"));
    Row(QStringLiteral("queue row: mdlDB::QueueMail (median)"), Ms(q.median),
        Ms(b.median) + QStringLiteral(" bare insert"), QStringLiteral("near the bare insert"));
    Row(QStringLiteral("queue row: mdlDB::QueueMail (p99)"), Ms(q.p99),
        Ms(b.p99) + QStringLiteral(" bare insert"), QStringLiteral("near the bare insert"));
    Row(QStringLiteral("process watch, client known (median)"), Ms(k.median),
        Ms(s.median) + QStringLiteral(" full scan"), QStringLiteral("<= 0.05 ms"));
    Row(QStringLiteral("process watch, client known (p99)"), Ms(k.p99),
        Ms(s.p99) + QStringLiteral(" full scan"), QStringLiteral("<= 0.05 ms"));
    return unheld == 0 ? 0 : 1;
}
