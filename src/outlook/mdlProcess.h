// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>
#include <stdexcept>

// The process watch: is a program with a given executable name running?
//
// The running processes are listed from /proc: the executable of each process is the target
// of its /proc/<pid>/exe link. A process whose link cannot be read (another user's process,
// a kernel thread, one that ended during the scan) is skipped. Only the user's own processes
// count: those run by the same user and, when both this process and the other one name their
// session bus (DBUS_SESSION_BUS_ADDRESS), on the same bus. Another user's mail client, or this
// user's in another session, is not one this program can talk to.
//
// Names are compared by their file name only: the executable's path is trimmed of blanks and
// upper-cased, and the part after its last "/" or "\" must equal the name asked for, trimmed
// of blanks and upper-cased, so "Outlook.exe" finds ".../OUTLOOK.EXE" but not ".../ OUTLOOK.EXE".
// The first match in the order /proc lists the processes wins.
//
// The scan runs straight through without handing control to the event loop: it cannot let a
// timer tick or a mail client event re-enter the holding engine that calls it.
namespace mdlProcess
{

// Raised when the process list itself cannot be read.
class ProcessError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The platform identifier: 2 when the process list can be read (the only kind of system on
// which FindProcess searches), 0 otherwise.
qint32 GetPlatformId();

// The id of the first of the user's own running processes whose executable's file name is
// `name`, 0 when none.
// Throws ProcessError (source "ProcessInfo") when the process list cannot be read.
qint32 FindProcess(const QString& name);

// One process as the watch knows it: its id, and when it started (clock ticks after boot,
// field 22 of /proc/<pid>/stat). The two together name one process: an id is given again to
// a new process once the old one has ended, its start time is not.
struct Seen {
    qint32 pid = 0;
    quint64 startTicks = 0;
};

// When the process started, in clock ticks after boot; 0 when it is not running or its
// record cannot be read.
quint64 StartTicks(qint32 pid);

// Whether that very process still runs: the same start time, still the user's own, still
// running the program `name` (compared as FindProcess does).
bool StillRuns(const Seen& seen, const QString& name);

// FindProcess for a caller that asks again and again (the engine, once a tick). The process
// found last time, while it still runs (StillRuns), is the answer without a look at any other
// process; only when it has gone is the whole list scanned. So while the mail client runs a
// look costs the same whatever the number of processes, and a second instance started beside
// it is not preferred over it even when /proc lists it first.
qint32 WatchProcess(const QString& name);

// How many times the whole process list has been scanned, for diagnostics and benchmarks.
quint64 ScanCount();

// Number of delimiter-separated pieces of `text` with the delimiter appended: "a.b" has 2,
// "a.b." has 3 (the last one empty). 0 for an empty text.
qint16 CountTokens(const QString& text, const QString& delimiter);

// The piece after n delimiters (n from 0) of `text` with the delimiter appended; an empty
// text when there are fewer pieces.
QString GetToken(const QString& text, const QString& delimiter, int n);

// What the holding engine calls to look for the mail client's process: WatchProcess unless
// a test has put another finder in place.
using Finder = std::function<qint32(const QString& name)>;
qint32 RunFinder(const QString& name);
// Replaces the finder; an empty function restores the real scan.
void SetProcessFinder(Finder finder);

} // namespace mdlProcess
