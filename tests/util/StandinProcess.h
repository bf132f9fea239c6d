// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

// The real mail-client stand-in (Outlook.exe) as bus tests see it from outside: one command
// run to its end, and whether the running instance holds its name on the session bus.

struct StandinRun {
    int code = -1; // -1 when it crashed or had to be killed
    QString out;
    QString err;
};

// Runs the built Outlook.exe with args and waits for it (a minute at most), serving this
// process's own events meanwhile, since the stand-in may be calling us back.
StandinRun RunStandin(const QStringList& args);

// The stand-in's name has an owner on the session bus, and that owner's process id.
bool StandinOnBus();
uint StandinPid();

// The process has ended: gone, or a zombie waiting for its parent to collect it.
bool ProcessEnded(uint pid);
