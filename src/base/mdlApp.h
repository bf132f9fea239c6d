// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>

// Process-wide state of the application shell and the pieces of start-up that are not
// window code: the per-user data folder, the first-run copy of the database, the
// single-instance lock and the end of the process.
namespace mdlApp
{

// The per-user folder, always ending in a separator ("…/Zaft/").
extern QString AppDataFolder;
// AppDataFolder + "data77.mdb"; the database layer opens this.
extern QString DBPath;
// Raised when shutdown begins; the holding engine reads it.
extern bool bClosing;

inline const QString DBFileName = QStringLiteral("data77.mdb");

// The per-user application-data folder without a trailing separator, or an empty text.
QString GetAppDataFLDR();

// Sets AppDataFolder and DBPath from GetAppDataFLDR().
void SetDataPaths();

// The first-run copy: makes the folder and any missing parent (an existing one is fine),
// copies the pristine database from programFolder and clears a read-only bit on the copy.
// Never replaces an existing database. Throws std::runtime_error when the copy cannot be
// made.
void CopyPristineDatabase(const QString& programFolder);

// Makes the data folder (and any missing parent) and makes it the owner's alone (0700).
void MakePrivateFolder();

// True for a directory (not a link) that the user owns and nobody else may write to.
bool IsPrivateDirectory(const QString& dir);

// The folder of the session's instance lock: $XDG_RUNTIME_DIR when it is a private
// directory, else empty (the data folder's lock alone then decides).
QString LockDirectory();

enum class InstanceLock {
    Taken,           // this process is the one Zaft of the session and of the data folder
    HeldInSession,   // another Zaft runs with this runtime folder
    HeldForData,     // another Zaft (another session, another machine) uses this data folder
    NoPrivateFolder, // no folder of the user's own to lock in
};

// Takes the per-user locks "ZaftIsRunning": one in the runtime folder (one Zaft per session)
// and one beside the database (one Zaft per data folder, whatever session or machine: a queue
// row belongs to the store it came from and only one Zaft may reconcile it). A lock in a
// folder others can write to could be taken or replaced by another user, so there is none.
// The locks are released by the kernel when the process ends, however it ends.
InstanceLock TakeInstanceLock();

// Ends the process at once with the given code; nothing else runs afterwards.
[[noreturn]] void EndProcess(int code);

// Calls onTerminate on the UI thread when the process receives SIGTERM or SIGINT, so that
// a session logout ends Zaft through its ordinary exit path.
void InstallTerminationHandler(std::function<void()> onTerminate);

// Gives the pages of freed heap memory back to the system. Start-up frees much of what it
// allocated (parsed pictures, font and database look-ups), but the allocator keeps those
// pages for reuse, and an idle Zaft would carry them for its whole life.
void ReturnFreeMemory();

} // namespace mdlApp
