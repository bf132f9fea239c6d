// SPDX-License-Identifier: GPL-3.0-or-later
// The real Zaft holding many mails, and idle, measured from outside beside a bare Qt app:
//
//   build/bin/bench_held [mails=1000] [windowSeconds=30]
//   build/bin/bench_held idle [settleSeconds=10] [windowSeconds=10]
//
// The second form measures only the idle row, in two setups, each with the bare app in the
// same run: offscreen (no notification area, so the settings window is shown) and, when Xvfb,
// openbox and trayer are installed, an X display with a window manager and a tray host,
// where a later start keeps the settings window hidden, as on a user's desktop; there it is
// measured once more after the settings window was shown and closed (Escape). Memory is
// split into anonymous and file-backed pages (/proc/PID/smaps_rollup); with BENCH_HELD_SMAPS=DIR
// the full /proc/PID/smaps of zaft and the bare app at the window's end go to DIR.
//
// On a private session bus (it starts itself again under dbus-run-session with the build's
// test bus configuration), a private home and store, and Qt's offscreen platform, it
//  1. starts bench_bare_qt (a Qt Widgets app whose only work is a one-second timer), the
//     stand-in with its main window, and zaft with a hold delay of an hour, so nothing is
//     released during the run;
//  2. idle, client attached, nothing held: over one window, the resident memory (VmRSS at the
//     end), CPU (utime + stime) and wake-ups (voluntary + involuntary context switches of all
//     threads, sampled four times a second) of zaft and of the bare app;
//  3. sends the mails through the stand-in's Compose call, so zaft holds every one, and
//     measures the same over a second window, with the duration of each engine tick as zaft
//     logs it (category zaft.tick);
//  4. kills zaft (SIGKILL) and starts it again: the longest tick and the longest time from one
//     tick's end to the next one's start (the event loop kept busy outside a tick) until
//     every mail is taken up again ("holding ... (recovered)" lines of zaft.winmngr), and the
//     time from the start to the last of them;
//  5. prints one table: measure, now, reference, goal.
// Zaft logs with QT_MESSAGE_PATTERN="%{time boot} ...": the monotonic clock this program reads,
// so the log's times and ours are on one scale. Takes a few minutes; not part of any test run.

#include "util/HeldMail.h"
#include "util/StandinProcess.h"
#include "util/TestHome.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace
{

// Seconds on CLOCK_MONOTONIC, the clock of Qt's "%{time boot}".
double Now()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// What /proc tells of one process at one moment.
struct Sample {
    double at = 0;
    double cpuSeconds = 0; // utime + stime
    qint64 rssKb = 0;
    // Voluntary + involuntary context switches, by thread.
    std::map<QString, qint64> switches;
};

QByteArray ReadProc(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

qint64 StatusField(const QByteArray& status, const QByteArray& name)
{
    const qsizetype at = status.indexOf("\n" + name + ":");
    if (at < 0) {
        return 0;
    }
    const qsizetype end = status.indexOf('\n', at + 1);
    return status.mid(at + name.size() + 2, end - at - name.size() - 2)
        .trimmed()
        .split(' ')
        .value(0)
        .toLongLong();
}

Sample Take(qint64 pid)
{
    Sample s;
    s.at = Now();
    const QString dir = QStringLiteral("/proc/%1").arg(pid);
    const QByteArray stat = ReadProc(dir + QStringLiteral("/stat"));
    // Fields after the command name: state is the 3rd field, utime the 14th, stime the 15th.
    const QList<QByteArray> f = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (f.size() > 12) {
        s.cpuSeconds =
            double(f[11].toLongLong() + f[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
    }
    s.rssKb = StatusField(ReadProc(dir + QStringLiteral("/status")), "VmRSS");
    for (const QString& task :
         QDir(dir + QStringLiteral("/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray status =
            ReadProc(dir + QStringLiteral("/task/") + task + QStringLiteral("/status"));
        s.switches[task] = StatusField(status, "voluntary_ctxt_switches") +
                           StatusField(status, "nonvoluntary_ctxt_switches");
    }
    return s;
}

// Resident pages of one process by kind, from /proc/PID/smaps_rollup, in KiB.
struct Rollup {
    qint64 rssKb = 0;
    qint64 anonKb = 0;                               // heap, stacks, anonymous mappings
    qint64 fileKb() const { return rssKb - anonKb; } // libraries, fonts, mapped files
};

Rollup ReadRollup(qint64 pid)
{
    const QByteArray r = ReadProc(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    return {StatusField(r, "Rss"), StatusField(r, "Anonymous")};
}

// A process's figures over a window.
struct Window {
    double rssMb = 0;
    double cpuPercent = 0;
    double wakeupsPerSecond = 0;
    Rollup split; // at the end of the window
};

// Context switches from one sample to the next: a thread that ended took its count along, so
// the window is sampled often and only the threads seen in both (or new in the later) count.
qint64 SwitchesBetween(const Sample& a, const Sample& b)
{
    qint64 n = 0;
    for (const auto& [task, count] : b.switches) {
        const auto before = a.switches.find(task);
        n += count - (before == a.switches.end() ? 0 : before->second);
    }
    return n;
}

Window Between(const std::vector<Sample>& samples)
{
    const Sample& a = samples.front();
    const Sample& b = samples.back();
    const double span = b.at - a.at;
    qint64 switches = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
        switches += SwitchesBetween(samples[i - 1], samples[i]);
    }
    return {double(b.rssKb) / 1024.0,
            100.0 * (b.cpuSeconds - a.cpuSeconds) / span,
            double(switches) / span,
            {}};
}

QString Figures(const Window& w)
{
    return QString::asprintf("%.1f MiB / %.2f %% / %.1f per s", w.rssMb, w.cpuPercent,
                             w.wakeupsPerSecond);
}

// RSS with its split, for the idle rows.
QString MemoryFigures(const Window& w)
{
    return QString::asprintf("%.1f MiB (anon %.1f, file %.1f) / %.2f %% / %.1f per s", w.rssMb,
                             double(w.split.anonKb) / 1024.0, double(w.split.fileKb()) / 1024.0,
                             w.cpuPercent, w.wakeupsPerSecond);
}

// One line of zaft's log, with the time zaft wrote it.
struct LogLine {
    double at = 0;
    QString text;
};

// A running zaft, its log read as it comes.
class Zaft
{
public:
    // The log goes to a file, never a pipe: while this program waits in a blocking bus call
    // a full pipe would stop zaft in its own logging, and with it the send it answers.
    explicit Zaft(const TestHome& home, const QString& logFile) : mLogFile(logFile)
    {
        QProcessEnvironment env = home.environment();
        // The ticks, and the turns of the event loop spent outside them (recovery slices,
        // the balloons' fast passes).
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("zaft.tick*.debug=true"));
        env.insert(QStringLiteral("QT_MESSAGE_PATTERN"),
                   QStringLiteral("%{time boot} %{category}: %{message}"));
        mProcess.setProcessEnvironment(env);
        mProcess.setStandardOutputFile(QProcess::nullDevice());
        mProcess.setStandardErrorFile(mLogFile);
    }

    bool start()
    {
        mProcess.start(TestHome::builtZaft(), {});
        return mProcess.waitForStarted(10000) &&
               waitFor([this] { return find(QStringLiteral("running; data folder")) >= 0; }, 30000);
    }

    void kill()
    {
        mProcess.kill();
        mProcess.waitForFinished(10000);
    }

    qint64 pid() const { return mProcess.processId(); }
    bool running() const { return mProcess.state() == QProcess::Running; }
    const std::vector<LogLine>& log()
    {
        read();
        return mLog;
    }

    int find(const QString& what, size_t from = 0)
    {
        read();
        for (size_t i = from; i < mLog.size(); ++i) {
            if (mLog[i].text.contains(what)) {
                return int(i);
            }
        }
        return -1;
    }

    template <typename F> bool waitFor(F done, int ms)
    {
        return QTest::qWaitFor([&] { return done() || !running(); }, ms) && running();
    }

private:
    void read()
    {
        QFile f(mLogFile);
        if (!f.open(QIODevice::ReadOnly) || !f.seek(mRead)) {
            return;
        }
        const QByteArray more = f.readAll();
        mRead += more.size();
        mPending += more;
        static const QRegularExpression stamped(QStringLiteral("^\\s*(\\d+\\.\\d+) (.*)$"));
        qsizetype nl;
        while ((nl = mPending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(mPending.left(nl));
            mPending.remove(0, nl + 1);
            const auto m = stamped.match(line);
            mLog.push_back(m.hasMatch() ? LogLine{m.captured(1).toDouble(), m.captured(2)}
                                        : LogLine{Now(), line});
        }
    }

    QProcess mProcess;
    QString mLogFile;
    qint64 mRead = 0;
    QByteArray mPending;
    std::vector<LogLine> mLog;
};

// An engine tick as zaft logs it.
struct Tick {
    double end = 0; // when it was logged, at its end
    double ms = 0;
    int balloons = 0;
    int preparing = 0;
};

std::vector<Tick> Ticks(const std::vector<LogLine>& log, double from, double to)
{
    static const QRegularExpression re(
        QStringLiteral("^zaft\\.tick: tick ([\\d.]+) ms, (\\d+) balloons(?:, (\\d+) preparing)?"));
    std::vector<Tick> ticks;
    for (const LogLine& l : log) {
        const auto m = re.match(l.text);
        if (m.hasMatch() && l.at >= from && l.at <= to) {
            ticks.push_back(
                {l.at, m.captured(1).toDouble(), m.captured(2).toInt(), m.captured(3).toInt()});
        }
    }
    return ticks;
}

// The longest of the lines "<prefix> X ms" logged between from and to, and how many there were.
std::pair<double, int> Longest(const std::vector<LogLine>& log, const QString& prefix, double from,
                               double to)
{
    const QRegularExpression re(QStringLiteral("^") + QRegularExpression::escape(prefix) +
                                QStringLiteral(" ([\\d.]+) ms"));
    double longest = 0;
    int count = 0;
    for (const LogLine& l : log) {
        const auto m = re.match(l.text);
        if (m.hasMatch() && l.at >= from && l.at <= to) {
            longest = std::max(longest, m.captured(1).toDouble());
            ++count;
        }
    }
    return {longest, count};
}

// The bare reference for a tick: a loop that compares that many release times (UTC
// milliseconds) with now, as a program holding them and doing nothing else would; the median
// of 201 runs, in ms.
double BareReleaseLoopMs(int mails)
{
    std::vector<qint64> release(static_cast<size_t>(mails));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (int i = 0; i < mails; ++i) {
        release[size_t(i)] = now + 3600000 + i;
    }
    std::vector<double> runs;
    volatile int due = 0;
    for (int r = 0; r < 201; ++r) {
        const double start = Now();
        int n = 0;
        const qint64 at = QDateTime::currentMSecsSinceEpoch();
        for (qint64 t : release) {
            n += t <= at;
        }
        due = n;
        runs.push_back((Now() - start) * 1000.0);
    }
    (void)due;
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

int LastBalloons(const std::vector<LogLine>& log)
{
    const std::vector<Tick> t = Ticks(log, 0, 1e12);
    return t.empty() ? -1 : t.back().balloons;
}

double Percentile(std::vector<double> v, double p)
{
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(std::ceil(p * double(v.size())) - 1));
    return v[i];
}

// Waits the window out, sampling both processes four times a second.
std::pair<Window, Window> Measure(qint64 zaft, qint64 bare, int seconds)
{
    std::vector<Sample> z{Take(zaft)};
    std::vector<Sample> b{Take(bare)};
    const double end = z.front().at + seconds;
    while (Now() < end) {
        QTest::qWait(int(std::min(250.0, (end - Now()) * 1000.0)) + 1);
        z.push_back(Take(zaft));
        b.push_back(Take(bare));
    }
    std::pair<Window, Window> w{Between(z), Between(b)};
    w.first.split = ReadRollup(zaft);
    w.second.split = ReadRollup(bare);
    return w;
}

// Starts the bare Qt app (the reference) and the user's mail client, the stand-in; true once
// both run and the stand-in holds its bus name.
bool StartBareAndClient(QProcess& bare, QProcess& client)
{
    bare.setProcessChannelMode(QProcess::ForwardedChannels);
    bare.start(QCoreApplication::applicationDirPath() + QStringLiteral("/bench_bare_qt"), {});
    client.setStandardOutputFile(QProcess::nullDevice());
    client.setStandardErrorFile(QProcess::nullDevice());
    client.start(QCoreApplication::applicationDirPath() + QStringLiteral("/Outlook.exe"), {});
    return bare.waitForStarted() && client.waitForStarted() &&
           QTest::qWaitFor([] { return StandinOnBus(); }, 20000);
}

// Points this process's children, and the programs the bus starts, at a store and a display.
void PointAt(const QString& store, const QString& platform, const QString& display)
{
    QMap<QString, QString> environment{{QStringLiteral("QT_QPA_PLATFORM"), platform}};
    if (!display.isEmpty()) {
        environment.insert(QStringLiteral("DISPLAY"), display);
    }
    UsePrivateStore(store, environment);
}

// A command's output, or empty when it failed or is missing.
QByteArray Output(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(5000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        return {};
    }
    return p.readAllStandardOutput();
}

// A private X display with a window manager (openbox) and a notification area (trayer), as a
// user's desktop has; everything ends with the object.
class Desk
{
public:
    static bool available()
    {
        return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() &&
               !QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty() &&
               !QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty() &&
               !QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty() &&
               !QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty();
    }

    bool start()
    {
        // Xvfb picks a free display itself and writes its number to standard output.
        mX.setStandardErrorFile(mLogs.filePath(QStringLiteral("Xvfb.log")));
        mX.start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                  QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                  QStringLiteral("tcp")});
        QByteArray number;
        if (!QTest::qWaitFor(
                [&] {
                    number += mX.readAllStandardOutput();
                    return number.contains('\n') || mX.state() == QProcess::NotRunning;
                },
                10000) ||
            !number.contains('\n')) {
            return Failed("Xvfb");
        }
        mDisplay = QStringLiteral(":%1").arg(number.trimmed().toInt());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), mDisplay);
        qputenv("DISPLAY", mDisplay.toLatin1()); // for xprop and xdotool below
        mWm.setProcessEnvironment(env);
        mWm.setProcessChannelMode(QProcess::MergedChannels);
        mWm.setStandardOutputFile(mLogs.filePath(QStringLiteral("openbox.log")));
        mWm.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        if (!QTest::qWaitFor(
                [] {
                    return Output(QStringLiteral("xprop"),
                                  {QStringLiteral("-root"),
                                   QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                        .contains("window id");
                },
                10000)) {
            return Failed("openbox");
        }
        mTray.setProcessEnvironment(env);
        mTray.setProcessChannelMode(QProcess::MergedChannels);
        mTray.setStandardOutputFile(mLogs.filePath(QStringLiteral("trayer.log")));
        mTray.start(QStringLiteral("trayer"),
                    {QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--align"),
                     QStringLiteral("right"), QStringLiteral("--widthtype"),
                     QStringLiteral("request"), QStringLiteral("--height"), QStringLiteral("26"),
                     QStringLiteral("--SetDockType"), QStringLiteral("true")});
        // The tray host shows its panel once it holds the system-tray selection.
        return QTest::qWaitFor(
                   [] {
                       return !Output(QStringLiteral("xdotool"),
                                      {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                       QStringLiteral("--class"), QStringLiteral("trayer")})
                                   .trimmed()
                                   .isEmpty();
                   },
                   10000) ||
               Failed("trayer");
    }

    ~Desk()
    {
        for (QProcess* p : {&mTray, &mWm, &mX}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(3000)) {
                    p->kill();
                    p->waitForFinished();
                }
            }
        }
    }

    QString display() const { return mDisplay; }

private:
    // Says which program did not come up, with what the three said.
    bool Failed(const char* what) const
    {
        std::fprintf(stderr, "bench_held: %s did not start\n", what);
        for (const char* name : {"Xvfb", "openbox", "trayer"}) {
            const QByteArray log =
                ReadProc(mLogs.filePath(QStringLiteral("%1.log").arg(QLatin1String(name))));
            if (!log.trimmed().isEmpty()) {
                std::fprintf(stderr, "--- %s\n%s\n", name, log.trimmed().constData());
            }
        }
        return false;
    }

    QTemporaryDir mLogs;

    QString mDisplay;
    QProcess mX;
    QProcess mWm;
    QProcess mTray;
};

// One idle row: bare app, stand-in with its main window and zaft started afresh in a new
// home (whose database exists, so this is a later start), attached, nothing held, settled.
struct IdleRow {
    bool ok = false;
    bool windowShown = false; // zaft said it has no notification area and showed its window
    Window zaft;
    Window bare;
    Rollup like; // bench_like_zaft, at the end of the first window
    // Measured again after the settings window was shown and closed once (desktop only).
    bool usedOk = false;
    Window usedZaft;
    Window usedBare;
};

// The settings window of a zaft on the X display: the largest visible window of that process
// named "Zaft" (the tray icon carries the name too); 0 when none is shown.
qulonglong SettingsWindow(qint64 pid)
{
    qulonglong best = 0;
    int bestArea = 0;
    const QList<QByteArray> ids =
        Output(QStringLiteral("xdotool"),
               {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                QString::number(pid), QStringLiteral("--name"), QStringLiteral("^Zaft$")})
            .split('\n');
    for (const QByteArray& id : ids) {
        const QByteArray geometry =
            Output(QStringLiteral("xdotool"),
                   {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"),
                    QString::fromLatin1(id.trimmed())});
        static const QRegularExpression size(QStringLiteral("WIDTH=(\\d+)\\s+HEIGHT=(\\d+)"));
        const auto m = size.match(QString::fromLatin1(geometry));
        const int area = m.hasMatch() ? m.captured(1).toInt() * m.captured(2).toInt() : 0;
        if (area > bestArea) {
            bestArea = area;
            best = id.trimmed().toULongLong();
        }
    }
    return bestArea > 24 * 24 * 4 ? best : 0;
}

// Shows zaft's settings window as a launcher click does (the running instance's Activate) and
// closes it with Escape (Cancel), as a user who looked at the settings would.
bool UseSettingsWindowOnce(qint64 pid)
{
    QDBusMessage activate = QDBusMessage::createMethodCall(
        QStringLiteral("org.zaft.Zaft"), QStringLiteral("/org/zaft/Zaft"),
        QStringLiteral("org.freedesktop.Application"), QStringLiteral("Activate"));
    activate.setArguments({QVariantMap()});
    QDBusConnection::sessionBus().call(activate);
    qulonglong shown = 0;
    if (!QTest::qWaitFor([&] { return (shown = SettingsWindow(pid)) != 0; }, 10000)) {
        return false;
    }
    QTest::qWait(1000); // painted, as the user sees it
    const QString id = QString::number(shown);
    Output(QStringLiteral("xdotool"),
           {QStringLiteral("windowfocus"), QStringLiteral("--sync"), id});
    Output(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")});
    return QTest::qWaitFor([&] { return SettingsWindow(pid) == 0; }, 10000);
}

IdleRow MeasureIdle(const QString& platform, const QString& display, int settle, int window,
                    bool useWindowOnce)
{
    auto say = [](const QString& what) {
        std::fprintf(stderr, "bench_held: %s\n", qPrintable(what));
    };
    IdleRow row;
    TestHome home;
    PointAt(home.path() + QStringLiteral("/store"), platform, display);
    if (!SetHoldTime(home, 3600)) {
        say(QStringLiteral("cannot prepare the database"));
        return row;
    }
    QProcess bare;
    QProcess client;
    const bool started = StartBareAndClient(bare, client);
    // The least an idle Zaft must hold, as a plain Qt program: its window's controls, its
    // database and its bus name.
    const QString likeDb = home.path() + QStringLiteral("/like.mdb");
    QFile::copy(TestHome::pristineDb(), likeDb);
    QFile::setPermissions(likeDb, QFile::ReadOwner | QFile::WriteOwner);
    QProcess like;
    like.setProcessChannelMode(QProcess::ForwardedChannels);
    like.start(QCoreApplication::applicationDirPath() + QStringLiteral("/bench_like_zaft"),
               {likeDb});
    auto zaft = std::make_unique<Zaft>(home, home.path() + QStringLiteral("/zaft.log"));
    if (!started) {
        say(QStringLiteral("the bare app or the stand-in did not start"));
    } else if (!zaft->start()) {
        say(QStringLiteral("zaft did not start"));
    } else if (!zaft->waitFor([&] { return zaft->find(QStringLiteral("-> 6")) >= 0; }, 30000)) {
        say(QStringLiteral("zaft did not attach to the stand-in"));
    } else {
        say(QStringLiteral("%1: settling %2 s, then an idle window of %3 s")
                .arg(platform)
                .arg(settle)
                .arg(window));
        QTest::qWait(settle * 1000);
        std::tie(row.zaft, row.bare) = Measure(zaft->pid(), bare.processId(), window);
        row.like = ReadRollup(like.processId());
        // Where the pages are, by mapping, for whoever chases the figure.
        if (const QString dir = qEnvironmentVariable("BENCH_HELD_SMAPS"); !dir.isEmpty()) {
            for (const auto& [name, pid] :
                 {std::pair{"zaft", zaft->pid()}, std::pair{"bare", bare.processId()}}) {
                QFile out(QStringLiteral("%1/%2-%3.smaps").arg(dir, platform, QLatin1String(name)));
                if (out.open(QIODevice::WriteOnly)) {
                    out.write(ReadProc(QStringLiteral("/proc/%1/smaps").arg(pid)));
                }
            }
        }
        row.windowShown = zaft->find(QStringLiteral("no notification area")) >= 0;
        row.ok = zaft->running();
        if (row.ok && useWindowOnce) {
            if (UseSettingsWindowOnce(zaft->pid())) {
                say(QStringLiteral("%1: the settings window was shown and closed; settling again")
                        .arg(platform));
                QTest::qWait(settle * 1000);
                std::tie(row.usedZaft, row.usedBare) =
                    Measure(zaft->pid(), bare.processId(), window);
                row.usedOk = zaft->running();
            } else {
                say(QStringLiteral("could not show and close the settings window"));
            }
        }
    }
    zaft->kill();
    RunStandin({QStringLiteral("--quit")});
    if (!client.waitForFinished(10000)) {
        client.kill();
        client.waitForFinished();
    }
    bare.kill();
    bare.waitForFinished();
    like.kill();
    like.waitForFinished();
    return row;
}

int IdleOnly(int settle, int window)
{
    std::vector<std::pair<QString, IdleRow>> rows;
    rows.emplace_back(QStringLiteral("offscreen, no notification area"),
                      MeasureIdle(QStringLiteral("offscreen"), {}, settle, window, false));
    if (Desk::available()) {
        // On a shared machine a tray host now and then fails to come up: a fresh desk or two.
        std::unique_ptr<Desk> desk;
        for (int attempt = 0; attempt < 3 && !desk; ++attempt) {
            desk = std::make_unique<Desk>();
            if (!desk->start()) {
                desk.reset();
            }
        }
        if (desk) {
            rows.emplace_back(
                QStringLiteral("X11, openbox and trayer"),
                MeasureIdle(QStringLiteral("xcb"), desk->display(), settle, window, true));
        } else {
            std::fprintf(stderr, "bench_held: no desktop row\n");
        }
    } else {
        std::fprintf(stderr, "bench_held: Xvfb, openbox, trayer, xprop or xdotool missing: "
                             "no desktop row\n");
    }
    std::printf("bench_held idle: settled %d s, windows of %d s\n\n", settle, window);
    std::printf("| idle, client attached, nothing held: RSS / CPU / wake-ups | now | reference | "
                "goal |\n|---|---|---|---|\n");
    bool ok = true;
    for (const auto& [setup, row] : rows) {
        ok = ok && row.ok;
        std::printf("| %s (settings window %s) | %s | bare Qt app %s; with the window's "
                    "controls, the database and a bus name %.1f MiB (anon %.1f, file %.1f) | RSS "
                    "<= 28 MB |\n",
                    qPrintable(setup), row.windowShown ? "shown" : "hidden",
                    row.ok ? qPrintable(MemoryFigures(row.zaft)) : "failed",
                    qPrintable(MemoryFigures(row.bare)), double(row.like.rssKb) / 1024.0,
                    double(row.like.anonKb) / 1024.0, double(row.like.fileKb()) / 1024.0);
        if (row.usedOk) {
            std::printf("| %s (settings window shown and closed once) | %s | bare Qt app %s | RSS "
                        "<= 28 MB |\n",
                        qPrintable(setup), qPrintable(MemoryFigures(row.usedZaft)),
                        qPrintable(MemoryFigures(row.usedBare)));
        }
    }
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[])
{
    RunOnPrivateBus(argc, argv, "BENCH_HELD_PRIVATE_BUS", ZAFT_TEST_BUS_CONF);
    QCoreApplication app(argc, argv);
    qDBusRegisterMetaType<QMap<QString, QString>>();
    if (argc > 1 && qstrcmp(argv[1], "idle") == 0) {
        return IdleOnly(argc > 2 ? std::max(0, std::atoi(argv[2])) : 10,
                        argc > 3 ? std::max(2, std::atoi(argv[3])) : 10);
    }
    const int mails = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const int window = argc > 2 ? std::max(2, std::atoi(argv[2])) : 30;
    auto say = [](const char* what) { std::fprintf(stderr, "bench_held: %s\n", what); };

    TestHome home;
    const QString store = home.path() + QStringLiteral("/store");
    PointAt(store, QStringLiteral("offscreen"), {});
    // An hour: nothing held is released while the figures are taken.
    if (!SetHoldTime(home, 3600)) {
        say("cannot prepare the database");
        return 1;
    }

    QProcess bare;
    QProcess client;
    if (!StartBareAndClient(bare, client)) {
        say("the bare app or the stand-in did not start");
        return 1;
    }
    auto zaft = std::make_unique<Zaft>(home, home.path() + QStringLiteral("/zaft-1.log"));
    if (!zaft->start()) {
        say("zaft did not start");
        return 1;
    }
    // Attached to a client that shows its main window.
    if (!zaft->waitFor([&] { return zaft->find(QStringLiteral("-> 6")) >= 0; }, 30000)) {
        say("zaft did not attach to the stand-in");
    }
    QTest::qWait(5000); // start-up's own allocations and caches settle
    say("idle window");
    const auto [idleZaft, idleBare] = Measure(zaft->pid(), bare.processId(), window);

    say("sending");
    const double sendStart = Now();
    int held = 0;
    for (int i = 1; i <= mails; ++i) {
        held += SendThroughClient(QStringLiteral("bench %1").arg(i)) == SendOutcome::Held;
    }
    const double sendSeconds = Now() - sendStart;
    if (!zaft->waitFor([&] { return LastBalloons(zaft->log()) >= held; }, 60000 + 20 * held)) {
        say("zaft does not show every held mail's balloon");
    }
    QTest::qWait(3000);
    say("load window");
    const double loadFrom = Now();
    const auto [loadZaft, loadBare] = Measure(zaft->pid(), bare.processId(), window);
    std::vector<double> loadTicks;
    for (const Tick& t : Ticks(zaft->log(), loadFrom, Now())) {
        loadTicks.push_back(t.ms);
    }
    // Passes of the balloons' 20 ms timer while nothing prepares: there should be none.
    const int loadFastPasses =
        Longest(zaft->log(), QStringLiteral("zaft.tick.fastpass: fast pass"), loadFrom, Now())
            .second;

    say("recovery");
    zaft->kill();
    zaft = std::make_unique<Zaft>(home, home.path() + QStringLiteral("/zaft-2.log"));
    const double restart = Now();
    const bool restarted = zaft->start();
    auto recovered = [&] {
        int n = 0;
        for (const LogLine& l : zaft->log()) {
            n += l.text.startsWith(QStringLiteral("zaft.winmngr: holding")) &&
                 l.text.contains(QStringLiteral("(recovered)"));
        }
        return n;
    };
    // Taken up: a balloon made for every row ("holding ... (recovered)"). Ready: the first
    // tick at which all of them have looked their mail up and read its recipients.
    auto readyAt = [&]() -> double {
        for (const Tick& t : Ticks(zaft->log(), restart, 1e12)) {
            if (t.balloons >= held && t.preparing == 0) {
                return t.end;
            }
        }
        return -1;
    };
    const bool allBack =
        restarted && zaft->waitFor([&] { return readyAt() > 0; }, 120000 + 20 * held);
    double takenUp = 0;
    for (const LogLine& l : zaft->log()) {
        if (l.text.contains(QStringLiteral("(recovered)"))) {
            takenUp = l.at;
        }
    }
    const double lastRecovered = allBack ? readyAt() : 0;
    // Every tick up to and including the one that took up the last mail.
    QTest::qWait(1500);
    double longestTick = 0;
    double longestGap = 0;
    double previousEnd = 0;
    for (const Tick& t : Ticks(zaft->log(), restart, allBack ? lastRecovered + 1.2 : Now())) {
        longestTick = std::max(longestTick, t.ms);
        // From one tick's end to the next one's start: about a second less the tick; more
        // when the event loop was kept busy outside the ticks.
        if (previousEnd > 0) {
            longestGap = std::max(longestGap, (t.end - t.ms / 1000.0 - previousEnd) * 1000.0);
        }
        previousEnd = t.end;
    }
    const int recoveredCount = recovered();
    const double recoveryEnd = allBack ? lastRecovered + 1.2 : Now();
    const auto [longestSlice, slices] = Longest(
        zaft->log(), QStringLiteral("zaft.tick.recovery: recovery slice"), restart, recoveryEnd);
    const auto [longestPass, passes] =
        Longest(zaft->log(), QStringLiteral("zaft.tick.fastpass: fast pass"), restart, recoveryEnd);
    // The look for marked mails whose queue row was lost, once the client is attached: inside
    // a tick, the mail client answering from every file of Drafts.
    const double longestScan =
        Longest(zaft->log(), QStringLiteral("zaft.tick.marked: marked-mail scan"), restart,
                recoveryEnd)
            .first;

    zaft->kill();
    RunStandin({QStringLiteral("--quit")});
    client.waitForFinished(10000);
    bare.kill();
    bare.waitForFinished();

    std::printf("bench_held: %d mails sent in %.1f s, %d held; windows of %d s\n\n", mails,
                sendSeconds, held, window);
    // The goals grow with the number held: a thousand as the last round set them, ten
    // thousand as they are set now.
    const bool large = held >= 10000;
    std::printf("| measure | now | reference | goal |\n|---|---|---|---|\n");
    std::printf("| %d held mails: pulse per tick | median %.2f ms, p99 %.1f ms, max %.1f ms "
                "(%zu ticks; %d passes of the 20 ms timer) | a loop comparing %d release times "
                "%.3f ms | %s |\n",
                held, Percentile(loadTicks, 0.5), Percentile(loadTicks, 0.99),
                Percentile(loadTicks, 1.0), loadTicks.size(), loadFastPasses, held,
                BareReleaseLoopMs(held),
                large ? "median <= 2 ms, p99 <= 20 ms" : "median <= 10 ms, p99 <= 10 ms");
    std::printf("| %d held mails: RSS / CPU / wake-ups | %s | bare Qt app %s | %s |\n", held,
                qPrintable(Figures(loadZaft)), qPrintable(Figures(loadBare)),
                large ? "<= 1 % / <= 3 per s" : "<= 80 MB / <= 2 % / <= 3 per s");
    std::printf("| %d held mails: recovery at start | longest tick %.0f ms, longest recovery "
                "slice %.0f ms (%d slices), longest fast pass %.0f ms (%d passes), marked-mail "
                "scan %.0f ms, longest time "
                "from a tick to the next %.0f ms; %d of %d taken up by %.1f s, %s by %.1f s after "
                "the start | - | %s |\n",
                held, longestTick, longestSlice, slices, longestPass, passes, longestScan,
                longestGap, recoveredCount, held, takenUp - restart,
                allBack ? "all ready to show" : "NOT all ready",
                (allBack ? lastRecovered : Now()) - restart,
                large ? "no tick over 100 ms; all ready within 5 s"
                      : "longest tick <= 50 ms; all ready within 3 s");
    std::printf("| idle, client attached, nothing held: RSS / CPU / wake-ups | %s | bare Qt app "
                "%s | RSS <= 28 MB |\n",
                qPrintable(MemoryFigures(idleZaft)), qPrintable(MemoryFigures(idleBare)));
    return held == mails && allBack ? 0 : 1;
}
