// SPDX-License-Identifier: GPL-3.0-or-later
#include "outlook/mdlProcess.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace mdlProcess
{

namespace
{

Finder currentFinder;

// A process id from a /proc entry name, or 0 when the entry is not a process.
qint32 PidOf(const char* entry)
{
    qint64 pid = 0;
    for (const char* c = entry; *c; ++c) {
        if (*c < '0' || *c > '9') {
            return 0;
        }
        pid = pid * 10 + (*c - '0');
        if (pid > std::numeric_limits<qint32>::max()) {
            return 0;
        }
    }
    return static_cast<qint32>(pid);
}

// Blanks are the only characters trimmed, on the name asked for and on the executable's path
// alike; a tab or any other space character is part of the name.
QString TrimBlanks(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == u' ') {
        ++begin;
    }
    while (end > begin && text.at(end - 1) == u' ') {
        --end;
    }
    return text.mid(begin, end - begin);
}

// The comparable name of an executable path: the whole path trimmed and upper-cased, then the
// part after its last "/" or "". Only the path's own ends are trimmed: a blank that starts the
// file name itself belongs to the name.
QString ComparableName(QString path)
{
    path = TrimBlanks(path).toUpper();
    path.remove(QChar(u'\0'));
    path = TrimBlanks(path);
    const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.mid(slash + 1);
}

// Whether the executable path names the wanted program. The scan looks at every process once
// a second, so the common case (a plain ASCII path) is compared without building a text;
// anything else goes through ComparableName.
bool Matches(const char* path, size_t len, const QString& wanted, const QByteArray& wantedAscii)
{
    bool ascii = !wantedAscii.isNull();
    for (size_t i = 0; ascii && i < len; ++i) {
        ascii = static_cast<unsigned char>(path[i]) < 0x80 && path[i] != '\0';
    }
    if (!ascii) {
        return ComparableName(QFile::decodeName(QByteArray(path, static_cast<qsizetype>(len)))) ==
               wanted;
    }
    size_t start = 0;
    size_t end = len;
    while (start < end && path[start] == ' ') {
        ++start;
    }
    while (end > start && path[end - 1] == ' ') {
        --end;
    }
    size_t begin = start;
    for (size_t i = end; i > start; --i) {
        if (path[i - 1] == '/' || path[i - 1] == '\\') {
            begin = i;
            break;
        }
    }
    if (end - begin != static_cast<size_t>(wantedAscii.size())) {
        return false;
    }
    for (size_t i = 0; i < end - begin; ++i) {
        char c = path[begin + i];
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        if (c != wantedAscii[static_cast<qsizetype>(i)]) {
            return false;
        }
    }
    return true;
}

// The session bus address in a process's start-up environment; empty when it has none or it
// cannot be read.
QByteArray SessionBusOf(const char* environPath)
{
    QByteArray all;
    const int fd = ::open(environPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        all.append(buf, n);
    }
    ::close(fd);
    static const QByteArray key = QByteArrayLiteral("DBUS_SESSION_BUS_ADDRESS=");
    for (const QByteArray& entry : all.split('\0')) {
        if (entry.startsWith(key)) {
            return entry.mid(key.size());
        }
    }
    return {};
}

// Whether a process belongs to this user's session: run by the same user, and, where both
// name their session bus, on the same one. Another user's mail client (or this user's in
// another session) is not the one this program can talk to.
bool IsOurs(qint32 pid)
{
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%d", pid);
    struct stat st {};
    if (::stat(path, &st) != 0 || st.st_uid != ::geteuid()) {
        return false;
    }
    const QByteArray ours = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (ours.isEmpty()) {
        return true;
    }
    std::snprintf(path, sizeof path, "/proc/%d/environ", pid);
    const QByteArray theirs = SessionBusOf(path);
    return theirs.isEmpty() || theirs == ours;
}

// The name asked for, ready to be compared with executable paths.
struct Wanted {
    explicit Wanted(const QString& name) : text(TrimBlanks(name).toUpper())
    {
        // The name in plain ASCII for the quick comparison; null when it is not plain ASCII.
        if (std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; })) {
            ascii = text.toLatin1();
        }
    }
    QString text;
    QByteArray ascii;
};

// Whether the process runs the wanted program; false when its executable cannot be read
// (not ours to read, a kernel thread, gone already).
bool RunsProgram(qint32 pid, const Wanted& wanted)
{
    // The link of a running program whose file was replaced or removed reads
    // "<path> (deleted)"; it is still that program running.
    static constexpr char deletedSuffix[] = " (deleted)";
    static constexpr size_t deletedLen = sizeof(deletedSuffix) - 1;

    char linkPath[32];
    char target[PATH_MAX];
    std::snprintf(linkPath, sizeof linkPath, "/proc/%d/exe", pid);
    const ssize_t len = ::readlink(linkPath, target, sizeof target);
    if (len <= 0) {
        return false;
    }
    size_t used = static_cast<size_t>(len);
    if (used >= deletedLen &&
        std::memcmp(target + used - deletedLen, deletedSuffix, deletedLen) == 0) {
        used -= deletedLen;
    }
    return Matches(target, used, wanted.text, wanted.ascii);
}

// The process the last search found, checked alone at the next one.
struct Watched : Seen {
    QString name; // as compared: trimmed and upper-cased
};
Watched watched;
quint64 scans = 0;

} // namespace

qint32 GetPlatformId()
{
    // The process list is what the search needs; without a mounted /proc there is none.
    static const qint32 id = ::access("/proc/self/exe", F_OK) == 0 ? 2 : 0;
    return id;
}

qint32 FindProcess(const QString& name)
{
    const Wanted wanted(name);
    if (GetPlatformId() != 2) {
        return 0;
    }
    ++scans;
    DIR* proc = ::opendir("/proc");
    if (!proc) {
        throw ProcessError(std::string("ProcessInfo: cannot list processes: ") +
                           std::strerror(errno));
    }
    qint32 result = 0;
    while (const dirent* entry = ::readdir(proc)) {
        const qint32 pid = PidOf(entry->d_name);
        if (pid != 0 && RunsProgram(pid, wanted) && IsOurs(pid)) {
            result = pid;
            break;
        }
    }
    ::closedir(proc);
    return result;
}

quint64 StartTicks(qint32 pid)
{
    if (pid <= 0) {
        return 0;
    }
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) {
        return 0;
    }
    buf[n] = '\0';
    // The program's name (field 2) stands in parentheses and may itself hold blanks and
    // parentheses: the fields are counted from the last ')'.
    const char* at = std::strrchr(buf, ')');
    if (!at) {
        return 0;
    }
    // After it: field 3 (the state) onwards; the start time is field 22.
    for (int field = 2; field < 22; ++field) {
        at = std::strchr(at + 1, ' ');
        if (!at) {
            return 0;
        }
    }
    quint64 ticks = 0;
    for (const char* c = at + 1; *c >= '0' && *c <= '9'; ++c) {
        ticks = ticks * 10 + static_cast<quint64>(*c - '0');
    }
    return ticks;
}

bool StillRuns(const Seen& seen, const QString& name)
{
    if (seen.pid <= 0 || seen.startTicks == 0) {
        return false;
    }
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%d", seen.pid);
    struct stat st {};
    // The same user's (a process may change its user), started at the same moment (an id
    // given to a new process after the old one ended), still running that program (a process
    // that replaced itself with another program keeps its id and its start time).
    // A process that has ended but not been reaped yet has no executable and fails here too.
    return ::stat(path, &st) == 0 && st.st_uid == ::geteuid() &&
           StartTicks(seen.pid) == seen.startTicks && RunsProgram(seen.pid, Wanted(name));
}

qint32 WatchProcess(const QString& name)
{
    const QString asked = TrimBlanks(name).toUpper();
    if (watched.pid != 0 && watched.name == asked && StillRuns(watched, name)) {
        return watched.pid;
    }
    watched = {};
    const qint32 pid = FindProcess(name);
    if (pid != 0) {
        watched.pid = pid;
        watched.startTicks = StartTicks(pid);
        watched.name = asked;
    }
    return pid;
}

quint64 ScanCount()
{
    return scans;
}

qint16 CountTokens(const QString& text, const QString& delimiter)
{
    if (text.isEmpty()) {
        return 0;
    }
    if (delimiter.isEmpty()) {
        return 1;
    }
    const QString all = text + delimiter;
    qint32 count = 0;
    for (qsizetype at = all.indexOf(delimiter); at >= 0;
         at = all.indexOf(delimiter, at + delimiter.size())) {
        ++count;
    }
    return static_cast<qint16>(std::min<qint32>(count, std::numeric_limits<qint16>::max()));
}

QString GetToken(const QString& text, const QString& delimiter, int n)
{
    if (n < 0 || text.isEmpty()) {
        return {};
    }
    if (delimiter.isEmpty()) {
        return n == 0 ? text : QString();
    }
    const QString all = text + delimiter;
    qsizetype start = 0;
    for (int piece = 0;; ++piece) {
        const qsizetype end = all.indexOf(delimiter, start);
        if (end < 0) {
            return {};
        }
        if (piece == n) {
            return all.mid(start, end - start);
        }
        start = end + delimiter.size();
    }
}

qint32 RunFinder(const QString& name)
{
    return currentFinder ? currentFinder(name) : WatchProcess(name);
}

void SetProcessFinder(Finder finder)
{
    currentFinder = std::move(finder);
}

} // namespace mdlProcess
