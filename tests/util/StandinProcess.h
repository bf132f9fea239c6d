// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// The real mail-client stand-in (Outlook.exe) as bus tests see it from outside: one command
// run to its end, and whether the running instance holds its name on the session bus.

struct StandinRun {
    int code = -1; // -1 when it crashed or had to be killed
    QString out;
    QString err;
};

// Every stand-in started from now on, by this process, by Zaft or by the bus's activation,
// uses that store (and, with offscreen, draws no windows on a display). True when the bus
// took the activation environment.
bool UsePrivateStore(const QString& store, bool offscreen = true);
// The same with more of the environment set for them all (QT_QPA_PLATFORM, DISPLAY, ...).
bool UsePrivateStore(const QString& store, const QMap<QString, QString>& environment);

// A benchmark's start: unless marker is set in the environment, runs this program again
// under dbus-run-session (with the build's test bus configuration when busConfig is given)
// and does not return; returns once the program runs on its private bus.
void RunOnPrivateBus(int argc, char* argv[], const char* marker, const char* busConfig = nullptr);

// Runs the built Outlook.exe with args and waits for it (a minute at most), serving this
// process's own events meanwhile, since the stand-in may be calling us back.
StandinRun RunStandin(const QStringList& args);

// A mail to bob@example.org with that subject, written and sent from the command line through
// the running stand-in (its answer "sent" when the send was taken).
StandinRun SendFromStandin(const QString& subject);

// How many lines a file holds (0 when it cannot be read): the arrivals a test server recorded.
int LinesIn(const QString& file);

// The stand-in's name has an owner on the session bus, and that owner's process id.
bool StandinOnBus();
uint StandinPid();

// The process has ended: gone, or a zombie waiting for its parent to collect it.
bool ProcessEnded(uint pid);

// What became of a mail the user sent from the running client.
enum class SendOutcome {
    Held,    // a client (Zaft) cancelled the send: the mail waits in Drafts
    Unheld,  // nobody cancelled it: it went out at once
    Refused, // no client runs to send it from
};

// The user writes a mail to Ann in the running client and presses Send (the client's own
// Compose call, which never starts a client that is not running).
SendOutcome SendThroughClient(const QString& subject);
