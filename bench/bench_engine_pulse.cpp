// SPDX-License-Identifier: GPL-3.0-or-later
// What one tick of the holding engine costs when there is nothing to do, and what the
// process scan inside it costs per process, with a crowded process list.
//
//   bench_engine_pulse [processes=500] [rounds=200]
//
// Starts that many extra processes (copies of /bin/sleep that end with this program), then
// measures: the scan alone (a name nobody runs, so the whole list is walked), and a full
// engine pulse (recovery done, no mail client running, no balloons). Target: a pulse under
// 2 ms with 500 processes running.

#include "Copies.h"
#include "base/mdlApp.h"
#include "data/clsSettings.h"
#include "data/mdlDB.h"
#include "outlook/clsMessegeHolding.h"
#include "outlook/mdlOlap.h"
#include "outlook/mdlProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

int CountProcesses()
{
    int n = 0;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& e : entries) {
        bool isPid = false;
        e.toInt(&isPid);
        n += isPid ? 1 : 0;
    }
    return n;
}

struct Figures {
    double median = 0;
    double mean = 0;
    double max = 0;
};

template <typename F> Figures Measure(int rounds, F&& f)
{
    std::vector<double> us;
    us.reserve(static_cast<size_t>(rounds));
    QElapsedTimer t;
    for (int i = 0; i < rounds; ++i) {
        t.start();
        f();
        us.push_back(static_cast<double>(t.nsecsElapsed()) / 1000.0);
    }
    std::sort(us.begin(), us.end());
    Figures r;
    r.median = us[us.size() / 2];
    r.max = us.back();
    for (double v : us) {
        r.mean += v;
    }
    r.mean /= static_cast<double>(us.size());
    return r;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int extra = argc > 1 ? std::max(0, atoi(argv[1])) : 500;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 200;

    // The engine's first pulse reads the hold queue: give it a pristine database.
    QTemporaryDir dir;
    mdlApp::DBPath = dir.filePath(mdlApp::DBFileName);
    if (!QFile::copy(QCoreApplication::applicationDirPath() + "/" + mdlApp::DBFileName,
                     mdlApp::DBPath)) {
        std::fprintf(stderr, "no pristine database beside the benchmark\n");
        return 1;
    }
    QFile::setPermissions(mdlApp::DBPath, QFile::ReadOwner | QFile::WriteOwner);
    // Whatever runs on this machine, the engine is not to reach a mail client here.
    mdlOlap::SetOutlookFactory([] { return Ol::ApplicationPtr(); });

    const std::vector<pid_t> sleepers = StartCopies(QStringLiteral("/bin/sleep"), extra);
    const int processes = CountProcesses();

    const QString nobodyRunsThis = QStringLiteral("zaft-bench-no-such-program.exe");
    const Figures scan = Measure(rounds, [&] { mdlProcess::FindProcess(nobodyRunsThis); });

    Figures pulse;
    qint32 outlookPid = 0;
    {
        clsSettings settings;
        clsMessegeHolding engine(&settings);
        engine.pulse(); // recovery: an empty queue
        outlookPid = mdlProcess::FindProcess(clsMessegeHolding::OutlookExe);
        pulse = Measure(rounds, [&] { engine.pulse(); });
    }
    mdlDB::CloseDB();
    StopCopies(sleepers);

    std::printf("processes listed in /proc: %d (%zu started by the benchmark)\n", processes,
                sleepers.size());
    std::printf("scan alone (whole list):   median %8.1f us, mean %8.1f us, max %8.1f us; "
                "%.2f us per process\n",
                scan.median, scan.mean, scan.max, scan.median / std::max(1, processes));
    std::printf("engine pulse, idle:        median %8.1f us, mean %8.1f us, max %8.1f us "
                "(target: under 2000 us)%s\n",
                pulse.median, pulse.mean, pulse.max,
                outlookPid ? "  [an Outlook.exe runs on this machine: its scan stops early]" : "");
    return 0;
}
