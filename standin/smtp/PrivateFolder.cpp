// SPDX-License-Identifier: GPL-3.0-or-later
#include "PrivateFolder.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateFolder
{

namespace
{

// Formats an owner for messages: the account name with its uid when getpwuid finds one, e.g. "root
// (uid 0)", otherwise just "uid 1001".
QString ownerName(uid_t uid)
{
    if (const passwd* pw = getpwuid(uid))
        return QStringLiteral("%1 (uid %2)").arg(QString::fromLocal8Bit(pw->pw_name)).arg(uid);
    return QStringLiteral("uid %1").arg(uid);
}

// Turns a raw path back into a QString for the texts in why, the reverse of the encodeName used by
// absolute().
QString show(const QByteArray& path)
{
    return QFile::decodeName(path);
}

// A Walk resolves a path one component at a time with lstat, so each link is judged before it is
// followed. The first failure leaves its reason in why. m_links is shared by the nested run()
// calls of one Walk, so a loop of links ends after 40 links in all.
class Walk
{
public:
    // Empty until a check fails, then it names the first component that failed.
    QString why;

    // Follows path from "/" one name at a time, as the kernel does, checking every folder
    // and link it passes. *resolved is the folder reached, without links.
    bool run(const QByteArray& path, QByteArray* resolved)
    {
        // cur is always an absolute path without links, to a folder that has already passed the
        // checks.
        QByteArray cur = "/";
        struct stat st {
        };
        // Root is judged like every other folder before anything below it is looked at.
        if (::lstat("/", &st) != 0 || !folderIsSafe("/", st))
            return false;
        // A path such as "/a//b/" gives empty parts, which are skipped like ".".
        for (const QByteArray& part : path.split('/')) {
            if (part.isEmpty() || part == ".")
                continue;
            if (part == "..") {
                // Its parent was passed (and checked) on the way here.
                const qsizetype slash = cur.lastIndexOf('/');
                // ".." works on the resolved path, not on the text. For example, cur "/home/u"
                // becomes "/home", and cur "/home" (slash at 0) becomes "/".
                cur = slash <= 0 ? QByteArray("/") : cur.left(slash);
                continue;
            }
            // This keeps "//a" from forming when cur is root.
            const QByteArray next = (cur == "/" ? QByteArray() : cur) + '/' + part;
            if (::lstat(next.constData(), &st) != 0) {
                why = QStringLiteral("%1: %2").arg(show(next), QString::fromLocal8Bit(
                                                                    std::strerror(errno)));
                return false;
            }
            // A link is followed by a nested run() that checks its target's folders itself. Only
            // the link's owner matters here, not its mode.
            if (S_ISLNK(st.st_mode)) {
                if (!trusted(st.st_uid)) {
                    why = QStringLiteral("%1 is a link that belongs to %2")
                              .arg(show(next), ownerName(st.st_uid));
                    return false;
                }
                // This counts every link passed by this Walk, including those reached inside
                // nested runs.
                if (++m_links > 40) {
                    why = QStringLiteral("%1: too many levels of links").arg(show(next));
                    return false;
                }
                // readlink writes no terminating NUL, so the buffer is cut to the n bytes it
                // returned.
                QByteArray target(PATH_MAX, Qt::Uninitialized);
                const ssize_t n = ::readlink(next.constData(), target.data(), target.size());
                if (n <= 0) {
                    why = QStringLiteral("%1: cannot read the link").arg(show(next));
                    return false;
                }
                target.truncate(n);
                // A relative target is read from the folder holding the link. For example, link
                // /a/b with target "../c" becomes "/a/../c", which the nested run reduces to "/c".
                if (!target.startsWith('/'))
                    target = cur + '/' + target;
                // The nested run starts again from "/" and replaces cur with the place the target
                // resolved to. The remaining parts go on from there.
                if (!run(target, &cur))
                    return false;
                continue;
            }
            // Anything on the way that is neither a link nor a folder, such as a file or a socket,
            // ends the walk.
            if (!S_ISDIR(st.st_mode)) {
                why = QStringLiteral("%1 is not a folder").arg(show(next));
                return false;
            }
            if (!folderIsSafe(next, st))
                return false;
            cur = next;
        }
        *resolved = cur;
        return true;
    }

private:
    // Accepts owner root or the effective user; any other owner fails.
    bool trusted(uid_t owner) const { return owner == 0 || owner == geteuid(); }

    // Fails on another owner, or on group or other write permission without the sticky bit. For
    // example, /tmp at 1777 passes, but a folder at 0775 fails with "(mode 0775)".
    bool folderIsSafe(const QByteArray& path, const struct stat& st)
    {
        if (!trusted(st.st_uid)) {
            why = QStringLiteral("%1 belongs to %2").arg(show(path), ownerName(st.st_uid));
            return false;
        }
        // Others may add names to a sticky folder but never rename or remove ours.
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX)) {
            why = QStringLiteral("%1 can be changed by other users (mode %2)")
                      .arg(show(path))
                      .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
            return false;
        }
        return true;
    }

    int m_links = 0;
};

QByteArray absolute(const QString& dir)
{
    // Relative input is taken against the current folder. cleanPath then folds ".", ".." and
    // doubled slashes before the walk.
    return QFile::encodeName(QDir::cleanPath(QDir::current().absoluteFilePath(dir)));
}

// The last folder: the user's, and no one else may write to it, sticky or not.
bool lastIsPrivate(const QByteArray& resolved, QString* why, struct stat* st)
{
    // The path is resolved and has no links, so lstat sees the folder itself.
    if (::lstat(resolved.constData(), st) != 0) {
        *why = QStringLiteral("%1: %2").arg(show(resolved),
                                            QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // This is stricter than the walk: ownership by root or a sticky bit is not enough for the last
    // folder.
    if (st->st_uid != geteuid()) {
        *why = QStringLiteral("%1 belongs to %2, not to this user")
                   .arg(show(resolved), ownerName(st->st_uid));
        return false;
    }
    if (st->st_mode & (S_IWGRP | S_IWOTH)) {
        *why = QStringLiteral("%1 can be written by other users (mode %2)")
                   .arg(show(resolved))
                   .arg(st->st_mode & 07777, 4, 8, QLatin1Char('0'));
        return false;
    }
    return true;
}

} // namespace

bool check(const QString& dir, QString* why)
{
    Walk walk;
    QByteArray resolved;
    if (!walk.run(absolute(dir), &resolved)) {
        *why = walk.why;
        return false;
    }
    struct stat st {
    };
    // The walk judges every folder and link on the way, and lastIsPrivate then judges the folder
    // reached.
    return lastIsPrivate(resolved, why, &st);
}

bool ensure(const QString& dir, QString* why)
{
    const QByteArray path = absolute(dir);
    // Nothing is made inside a folder that is not safe: the part that exists is walked
    // first. Whatever appears meanwhile is judged by the walk of the whole path below.
    qsizetype exists = path.size();
    struct stat st {
    };
    // This finds the longest existing prefix by cutting at slashes from the right. For
    // "/home/u/a/b" where only "/home/u" exists, exists goes to the index of "/b", then to 7. For
    // "/x" it reaches 0, meaning only "/".
    while (exists > 0 && ::lstat(path.left(exists).constData(), &st) != 0)
        exists = path.lastIndexOf('/', exists - 1);
    Walk before;
    QByteArray ignored;
    // The existing part is walked before any mkdir, so nothing is made below a folder that fails
    // the checks.
    if (!before.run(exists > 0 ? path.left(exists) : QByteArray("/"), &ignored)) {
        *why = before.why;
        return false;
    }
    // Each slash after the existing prefix, and the end of the path, marks a prefix to make. With
    // exists 7 above, this makes "/home/u/a" and then "/home/u/a/b".
    for (qsizetype i = exists + 1; i <= path.size(); ++i) {
        if (i < path.size() && path.at(i) != '/')
            continue;
        const QByteArray part = path.left(i);
        // EEXIST is accepted, because the folder may have appeared meanwhile or may be a link. The
        // full walk below judges it either way.
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST) {
            *why = QStringLiteral("cannot make %1: %2")
                       .arg(show(part), QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    }
    Walk walk;
    QByteArray resolved;
    // This second walk covers the whole path, including the folders just made.
    if (!walk.run(path, &resolved)) {
        *why = walk.why;
        return false;
    }
    if (!lastIsPrivate(resolved, why, &st))
        return false;
    // lastIsPrivate has already refused the write bits, so any bit left in 077 is a read or enter
    // bit. chmod runs only when one is set.
    if ((st.st_mode & 077) != 0 && ::chmod(resolved.constData(), 0700) != 0) {
        *why = QStringLiteral("cannot make %1 private: %2")
                   .arg(show(resolved), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

QString runtimeDir(QString* why)
{
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const bool fromEnv = !dir.isEmpty();
    // Without the variable, the uid is the effective one, as in every check of this file.
    if (!fromEnv)
        dir = QStringLiteral("/run/user/%1").arg(geteuid());
    QString problem;
    // The runtime folder is only checked, never made.
    if (check(dir, &problem))
        return dir;
    *why = fromEnv ? QStringLiteral("the runtime folder XDG_RUNTIME_DIR is not private: %1")
                         .arg(problem)
                   : QStringLiteral("XDG_RUNTIME_DIR is not set and %1 is no private folder "
                                    "(%2)")
                         .arg(dir, problem);
    // An empty result means failure, and *why then carries check()'s reason.
    return {};
}

QString defaultSubmitSocket(QString* why)
{
    const QString dir = runtimeDir(why);
    // An empty runtime folder gives an empty socket path, with *why already set.
    return dir.isEmpty() ? QString() : dir + QStringLiteral("/OutlookStandin/submit");
}

} // namespace PrivateFolder
