// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/mdlApp.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <stdexcept>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mdlApp
{

QString AppDataFolder;
QString DBPath;
bool bClosing = false;

QString GetAppDataFLDR()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    while (folder.endsWith(QLatin1Char('/')) && folder.size() > 1) {
        folder.chop(1);
    }
    return folder;
}

void SetDataPaths()
{
    QString folder = GetAppDataFLDR();
    if (!folder.endsWith(QLatin1Char('/'))) {
        folder += QLatin1Char('/');
    }
    AppDataFolder = folder + QStringLiteral("Zaft/");
    DBPath = AppDataFolder + DBFileName;
}

void CopyPristineDatabase(const QString& programFolder)
{
    // A folder that exists already is fine. The per-user data folder above it is missing
    // on a new account here (nothing has written to it yet), so it is made too.
    MakePrivateFolder();

    QString source = programFolder;
    if (!source.endsWith(QLatin1Char('/'))) {
        source += QLatin1Char('/');
    }
    source += DBFileName;
    if (!QFileInfo(source).isFile()) {
        throw std::runtime_error("no pristine database beside the program");
    }

    // Copy under a temporary name and rename, so that an interrupted copy never leaves a
    // half-written database behind that a later start would take for the user's own.
    const QString partial = DBPath + QStringLiteral(".part");
    QFile::remove(partial);
    if (!QFile::copy(source, partial)) {
        QFile::remove(partial);
        throw std::runtime_error("cannot copy the pristine database");
    }
    // Held mails' subjects are in it: the owner's alone, whatever the umask or the
    // pristine file's own bits.
    ::chmod(QFile::encodeName(partial).constData(), 0600);
    if (QFileInfo::exists(DBPath) || !QFile::rename(partial, DBPath)) {
        QFile::remove(partial);
        throw std::runtime_error("cannot put the database in place");
    }
}

bool IsPrivateDirectory(const QString& dir)
{
    struct stat st = {};
    return !dir.isEmpty() && ::lstat(QFile::encodeName(dir).constData(), &st) == 0 &&
           S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

void MakePrivateFolder()
{
    if (AppDataFolder.isEmpty()) {
        SetDataPaths();
    }
    QDir().mkpath(AppDataFolder);
    // Owner only, whatever the umask made it or an earlier version left.
    ::chmod(QFile::encodeName(AppDataFolder).constData(), 0700);
}

QString LockDirectory()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return IsPrivateDirectory(runtime) ? runtime : QString();
}

namespace
{

enum class Lock { Taken, Held, Failed };

// Locks dir/ZaftIsRunning.lock for the life of the process.
Lock LockIn(const QString& dir)
{
    const QByteArray path = QFile::encodeName(dir + QStringLiteral("/ZaftIsRunning.lock"));
    // The descriptor stays open for the life of the process: the lock lives as long as it.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        qWarning("Zaft: cannot open the instance lock %s", path.constData());
        return Lock::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return Lock::Held;
    }
    return Lock::Taken;
}

} // namespace

InstanceLock TakeInstanceLock()
{
    // The session's lock first: a second start in the same session writes nothing, not even
    // the data folder.
    const QString runtime = LockDirectory();
    if (!runtime.isEmpty()) {
        switch (LockIn(runtime)) {
        case Lock::Held:
            return InstanceLock::HeldInSession;
        case Lock::Failed:
            return InstanceLock::NoPrivateFolder;
        case Lock::Taken:
            break;
        }
    }
    // Never a name in a shared folder, which another user could take first: the data folder
    // is the user's own.
    MakePrivateFolder();
    QString data = AppDataFolder;
    data.chop(1);
    if (!IsPrivateDirectory(data)) {
        qWarning("Zaft: no private folder for the instance lock; %s is not the user's own",
                 qPrintable(AppDataFolder));
        return InstanceLock::NoPrivateFolder;
    }
    switch (LockIn(data)) {
    case Lock::Held:
        // Without a session lock of its own there is no telling the sessions apart.
        return runtime.isEmpty() ? InstanceLock::HeldInSession : InstanceLock::HeldForData;
    case Lock::Failed:
        return InstanceLock::NoPrivateFolder;
    case Lock::Taken:
        break;
    }
    return InstanceLock::Taken;
}

void EndProcess(int code)
{
    std::fflush(nullptr);
    std::_Exit(code);
}

namespace
{
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}
} // namespace

void InstallTerminationHandler(std::function<void()> onTerminate)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        return;
    }
    auto* notifier =
        new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [notifier, onTerminate = std::move(onTerminate)] {
                         notifier->setEnabled(false);
                         char byte;
                         [[maybe_unused]] const auto got = ::read(signalPipe[0], &byte, 1);
                         onTerminate();
                     });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

void ReturnFreeMemory()
{
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

} // namespace mdlApp
