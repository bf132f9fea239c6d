// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Extra processes for the benchmarks that need a crowded process list: copies of a program
// that sleep for an hour and end with the benchmark, however it ends.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Starts count copies of program, each run as "sleep 3600"; their process ids.
inline std::vector<pid_t> StartCopies(const QString& program, int count)
{
    const QByteArray path = QFile::encodeName(program);
    std::vector<pid_t> pids;
    pids.reserve(static_cast<size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Never outlive the benchmark.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::execl(path.constData(), "sleep", "3600", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (pid < 0) {
            std::perror("fork");
            break;
        }
        pids.push_back(pid);
    }
    return pids;
}

// Ends the copies and collects them.
inline void StopCopies(const std::vector<pid_t>& pids)
{
    for (pid_t pid : pids) {
        ::kill(pid, SIGKILL);
    }
    for (pid_t pid : pids) {
        ::waitpid(pid, nullptr, 0);
    }
}
