// SPDX-License-Identifier: GPL-3.0-or-later
#include "outlook/mdlProcess.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <limits>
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

} // namespace

qint32 GetPlatformId()
{
    // The process list is what the search needs; without a mounted /proc there is none.
    static const qint32 id = ::access("/proc/self/exe", F_OK) == 0 ? 2 : 0;
    return id;
}

qint32 FindProcess(const QString& name)
{
    const QString wanted = TrimBlanks(name).toUpper();
    // The name in plain ASCII for the quick comparison; null when it is not plain ASCII.
    QByteArray wantedAscii;
    if (std::all_of(wanted.cbegin(), wanted.cend(), [](QChar c) { return c.unicode() < 0x80; })) {
        wantedAscii = wanted.toLatin1();
    }
    if (GetPlatformId() != 2) {
        return 0;
    }
    DIR* proc = ::opendir("/proc");
    if (!proc) {
        throw ProcessError(std::string("ProcessInfo: cannot list processes: ") +
                           std::strerror(errno));
    }
    // The link of a running program whose file was replaced or removed reads
    // "<path> (deleted)"; it is still that program running.
    static constexpr char deletedSuffix[] = " (deleted)";
    static constexpr size_t deletedLen = sizeof(deletedSuffix) - 1;

    qint32 result = 0;
    char linkPath[32];
    char target[PATH_MAX];
    while (const dirent* entry = ::readdir(proc)) {
        const qint32 pid = PidOf(entry->d_name);
        if (pid == 0) {
            continue;
        }
        std::snprintf(linkPath, sizeof linkPath, "/proc/%d/exe", pid);
        const ssize_t len = ::readlink(linkPath, target, sizeof target);
        if (len <= 0) {
            // Not ours to read, a kernel thread, or gone already.
            continue;
        }
        size_t used = static_cast<size_t>(len);
        if (used >= deletedLen &&
            std::memcmp(target + used - deletedLen, deletedSuffix, deletedLen) == 0) {
            used -= deletedLen;
        }
        if (Matches(target, used, wanted, wantedAscii)) {
            result = pid;
            break;
        }
    }
    ::closedir(proc);
    return result;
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
    return currentFinder ? currentFinder(name) : FindProcess(name);
}

void SetProcessFinder(Finder finder)
{
    currentFinder = std::move(finder);
}

} // namespace mdlProcess
