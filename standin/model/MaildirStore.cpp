// SPDX-License-Identifier: GPL-3.0-or-later
#include "MaildirStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace OlModel
{

namespace
{

// Created by the constructor when missing, each as a Maildir under its encoded directory name,
// e.g. "Sent Items" becomes ROOT/.Sent Items.
const char* const DefaultFolders[] = {"Deleted Items", "Outbox", "Sent Items", "Inbox", "Drafts"};

// Every failure in this file ends here: the message becomes a StoreError, so callers never get an
// error code back.
[[noreturn]] void fail(const QString& what)
{
    throw StoreError(what.toStdString());
}

// Reads errno at the time of the call, so callers capture it before close() or unlink() can
// overwrite it.
QString sysError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Flushes a directory's entries, such as a new or renamed name, to disk. If the directory cannot
// be opened, nothing is flushed and no error is raised.
void syncDir(const QString& dir)
{
    int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Loops because write() may take only part of the buffer. A return of 0 counts as failure so the
// loop cannot spin forever; EINTR just retries.
bool writeAll(int fd, const char* data, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// The range of another file, copied in the kernel (no pass through this process's memory);
// where the file systems cannot, through a small buffer.
bool copyRange(int from, qint64 offset, qint64 size, int to)
{
    // copy_file_range advances in, so the buffered loop below resumes exactly where the kernel
    // copy stopped. The output offset is null, so bytes go at fd's own position, right after the
    // head already written.
    loff_t in = offset;
    qint64 left = size;
    while (left > 0) {
        const ssize_t n = ::copy_file_range(from, &in, to, nullptr, size_t(left), 0);
        if (n < 0 && errno == EINTR)
            continue;
        // These errors mean the kernel copy is unsupported between these files (for example,
        // across file systems), not that the data is bad, so the code falls back to pread and
        // write.
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
            break;
        if (n <= 0)
            return false;
        left -= n;
    }
    char buffer[64 * 1024];
    while (left > 0) {
        // A 0 from pread means the source ended before size bytes, which counts as failure rather
        // than a short message.
        const ssize_t n = ::pread(from, buffer, size_t(qMin<qint64>(left, sizeof buffer)), in);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || !writeAll(to, buffer, n))
            return false;
        in += n;
        left -= n;
    }
    return true;
}

void writeDurably(const QString& file, const FileContent& data)
{
    // O_EXCL refuses an existing name, so a tmp/ file is never overwritten, and 0600 keeps the
    // message readable only by its owner.
    int fd =
        ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        fail(QStringLiteral("cannot create %1: %2").arg(file, sysError()));
    if (!writeAll(fd, data.head.constData(), data.head.size()) ||
        (data.tailFd >= 0 && !copyRange(data.tailFd, data.tailOffset, data.tailSize, fd))) {
        // errno is captured before close and unlink can change it. The partial file is removed so
        // no truncated message remains in tmp/.
        QString err = sysError();
        ::close(fd);
        ::unlink(QFile::encodeName(file).constData());
        fail(QStringLiteral("cannot write %1: %2").arg(file, err));
    }
    // fsync runs before the caller renames the file, so a name in cur/ never refers to bytes that
    // are not yet on disk; a failing close is treated like a failing write.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        QString err = sysError();
        ::unlink(QFile::encodeName(file).constData());
        fail(QStringLiteral("cannot write %1: %2").arg(file, err));
    }
}

// Renames without ever replacing a file of the target's name: false when one is there.
// Keys are unique by construction, so this guards against the impossible without listing
// the folder for every new key.
bool renameNoReplace(const QString& from, const QString& to)
{
    // Both names are encoded once because the fallback below needs them again for link and unlink.
    const QByteArray f = QFile::encodeName(from);
    const QByteArray t = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    // Only "rename flag unsupported" errors fall through to the link fallback; any other error is
    // a real failure.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        fail(QStringLiteral("cannot move %1 to %2: %3").arg(from, to, sysError()));
    // A file system without that rename: a hard link never replaces anything either.
    if (::link(f.constData(), t.constData()) == 0) {
        ::unlink(f.constData());
        return true;
    }
    if (errno == EEXIST)
        return false;
    fail(QStringLiteral("cannot move %1 to %2: %3").arg(from, to, sysError()));
}

// A message written in tmp/ goes live by its rename into cur/: only cur/ must be flushed. A
// name left in tmp/ by a crash before that flush reached the disk is never read as a message.
void publishDurably(const QString& tmp, const QString& to)
{
    // Plain rename replaces an existing target, which is what replace and rewriteFile need to put
    // new content under an existing name.
    if (::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(to).constData()) != 0)
        fail(QStringLiteral("cannot move %1 to %2: %3").arg(tmp, to, sysError()));
    syncDir(QFileInfo(to).absolutePath());
}

// The user's mail only: other users may not even list the names, times and sizes of the
// messages, nor the folders' names. A folder of the user's own that others may enter is
// narrowed (also in a store made before this rule); another user's or a link is left alone.
void keepPrivate(const QString& dir)
{
    // lstat, not stat, so a symbolic link is inspected itself and never followed to a directory it
    // points at.
    struct stat st {
    };
    const QByteArray path = QFile::encodeName(dir);
    if (::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
        (st.st_mode & 077) != 0)
        ::chmod(path.constData(), 0700);
}

void makeMaildir(const QString& dir)
{
    // For each of the three subfolders, mkpath also creates dir itself when missing, and an
    // existing subfolder is not an error.
    for (const char* sub : {"cur", "new", "tmp"}) {
        const QString d = dir + u'/' + QLatin1String(sub);
        if (!QDir().mkpath(d))
            fail(QStringLiteral("cannot create the folder %1").arg(d));
        keepPrivate(d);
    }
    keepPrivate(dir);
    // cur/ new/ tmp/ are entries of the folder: made durable before a message goes in.
    syncDir(dir);
}

// Printable ASCII is written as itself, except "&" (the escape character) and "." (the level
// separator); the space is kept.
bool isDirect(QChar c)
{
    return c.unicode() >= 0x20 && c.unicode() <= 0x7e && c != u'&' && c != u'.';
}

// IMAP modified UTF-7, with "." also encoded because it separates levels.
QString encodeName(const QString& name)
{
    QString out;
    // Each run of other characters is encoded as big-endian UTF-16 in base64 with "," for "/".
    // Example: "a.b" turns "." into bytes 00 2E, base64 "AC4", giving "a&AC4-b".
    for (qsizetype i = 0; i < name.size();) {
        if (name.at(i) == u'&') {
            out += QStringLiteral("&-");
            ++i;
        } else if (isDirect(name.at(i))) {
            out += name.at(i++);
        } else {
            QByteArray utf16;
            // A surrogate pair is handled as two UTF-16 units, so characters outside the basic
            // plane round-trip unchanged.
            while (i < name.size() && !isDirect(name.at(i)) && name.at(i) != u'&') {
                ushort u = name.at(i++).unicode();
                utf16 += char(u >> 8);
                utf16 += char(u & 0xff);
            }
            QByteArray b64 = utf16.toBase64(QByteArray::OmitTrailingEquals);
            b64.replace('/', ',');
            out += u'&' + QString::fromLatin1(b64) + u'-';
        }
    }
    return out;
}

// Inverse of encodeName: "&-" becomes "&", and "&...-" is base64-decoded as UTF-16; an odd
// trailing byte is dropped.
QString decodeName(const QString& enc)
{
    QString out;
    for (qsizetype i = 0; i < enc.size();) {
        if (enc.at(i) != u'&') {
            out += enc.at(i++);
            continue;
        }
        qsizetype end = enc.indexOf(u'-', i);
        if (end < 0) { // not ours; show it as it is
            out += enc.mid(i);
            break;
        }
        if (end == i + 1) {
            out += u'&';
        } else {
            QByteArray b64 = enc.mid(i + 1, end - i - 1).toLatin1();
            b64.replace(',', '/');
            QByteArray utf16 = QByteArray::fromBase64(b64);
            for (qsizetype k = 0; k + 1 < utf16.size(); k += 2)
                out += QChar(ushort((uchar(utf16.at(k)) << 8) | uchar(utf16.at(k + 1))));
        }
        i = end + 1;
    }
    return out;
}

} // namespace

// The order matters: the old folders are narrowed first, then ROOT and transport/ are made
// Maildirs, and only then are the default folders added; the root is flushed last so all new
// entries are on disk.
MaildirStore::MaildirStore(const QString& root) : m_root(QDir(root).absolutePath())
{
    m_host = QSysInfo::machineHostName();
    if (m_host.isEmpty())
        m_host = QStringLiteral("localhost");
    // "/" would split the path and ":" starts the flags part of a Maildir file name, so neither
    // may appear in the host part of a key.
    m_host.replace(u'/', u'_').replace(u':', u'_');
    if (!QDir().mkpath(m_root))
        fail(QStringLiteral("cannot create the store folder %1").arg(m_root));
    keepPrivate(m_root);
    // Folders of a store made while they were made open to all: narrowed now. Only the
    // store's own top level is listed, never a folder of messages.
    for (const QString& name : QDir(m_root).entryList(QDir::Dirs | QDir::Hidden |
                                                      QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        const QString folder = m_root + u'/' + name;
        keepPrivate(folder);
        for (const char* sub : {"cur", "new", "tmp"})
            keepPrivate(folder + u'/' + QLatin1String(sub));
    }
    // ROOT gets its own cur/, so folderExists on the empty path is true and createFolder's parent
    // check succeeds for a top-level folder.
    makeMaildir(m_root);
    makeMaildir(dirOf(transportPath()));
    for (const char* name : DefaultFolders) {
        const FolderPath p{QString::fromLatin1(name)};
        if (!folderExists(p))
            makeMaildir(dirOf(p));
    }
    syncDir(m_root);
}

// The name is checked as a single level; an empty name or one of only spaces is refused.
void MaildirStore::checkFolderName(const QString& name)
{
    if (name.trimmed().isEmpty())
        fail(QStringLiteral("a folder name must not be empty"));
    if (name.contains(u'/'))
        fail(QStringLiteral("the folder name \"%1\" contains a \"/\", which a folder name "
                            "must not contain")
                 .arg(name));
    for (QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            fail(QStringLiteral("the folder name \"%1\" contains a control character")
                     .arg(name.toHtmlEscaped()));
    // The limit applies to the encoded name, the form written to disk, not to the name as shown.
    if (encodeName(name).toUtf8().size() > 200)
        fail(QStringLiteral("the folder name \"%1\" is too long").arg(name));
}

QString MaildirStore::directoryName(const FolderPath& path)
{
    QStringList enc;
    for (const QString& n : path)
        enc << encodeName(n);
    // Example: {"Outbox", "MailOnHold"} gives ".Outbox.MailOnHold". The transport path would give
    // ".", so dirOf handles it separately before calling here.
    return u'.' + enc.join(u'.');
}

FolderPath MaildirStore::pathFromDirectoryName(const QString& name)
{
    // Rejects ".", names without the leading dot (such as "transport" or "cur"), and anything
    // holding a path separator.
    if (name.size() < 2 || !name.startsWith(u'.') || name.contains(u'/'))
        return {};
    FolderPath path;
    for (const QString& part : name.mid(1).split(u'.')) {
        // An empty part comes from ".." or a trailing dot and could never be written by
        // directoryName.
        if (part.isEmpty())
            return {};
        path << decodeName(part);
    }
    // Only the one spelling this store writes names a folder: another spelling could decode
    // to a name no folder may have (an empty one is the transport queue's).
    if (directoryName(path) != name)
        return {};
    return path;
}

QString MaildirStore::dirOf(const FolderPath& path) const
{
    // Checked first because transportPath is one empty name, which otherwise would map to "."
    // under the root.
    if (path == transportPath())
        return m_root + QStringLiteral("/transport");
    if (path.isEmpty())
        return m_root;
    return m_root + u'/' + directoryName(path);
}

bool MaildirStore::folderExists(const FolderPath& path) const
{
    // Only cur/ is checked; a directory without it is not treated as a folder.
    return QFileInfo(dirOf(path) + QStringLiteral("/cur")).isDir();
}

QString MaildirStore::requireDir(const FolderPath& path) const
{
    if (!folderExists(path))
        fail(QStringLiteral("the folder \"%1\" does not exist").arg(path.join(u'/')));
    return dirOf(path);
}

QStringList MaildirStore::subfolderNames(const FolderPath& parent) const
{
    // The top level uses prefix ".", and {"Outbox"} uses ".Outbox.", so ".Outbox.MailOnHold"
    // leaves rest "MailOnHold".
    const QString prefix = parent.isEmpty() ? QStringLiteral(".") : directoryName(parent) + u'.';
    QStringList names;
    const auto entries = QDir(m_root).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& e : entries) {
        if (!e.startsWith(prefix) || e.size() == prefix.size())
            continue;
        const QString rest = e.mid(prefix.size());
        // A remaining dot means a deeper level, which is not a direct child.
        if (rest.contains(u'.'))
            continue;
        if (!QFileInfo(m_root + u'/' + e + QStringLiteral("/cur")).isDir())
            continue;
        const QString name = decodeName(rest);
        if (encodeName(name) != rest) // another tool's spelling: it could not be opened
            continue;
        names << name;
    }
    // Case-insensitive first, with the exact comparison only breaking ties, e.g. "Drafts" sorts
    // before "drafts" and both before "inbox".
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        int c = a.compare(b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
    return names;
}

void MaildirStore::createFolder(const FolderPath& path)
{
    if (path.isEmpty())
        fail(QStringLiteral("no folder name given"));
    checkFolderName(path.last());
    // For a top-level folder the parent is the empty path, i.e. ROOT, which the constructor made a
    // Maildir.
    requireDir(path.mid(0, path.size() - 1));
    if (folderExists(path))
        fail(QStringLiteral("the folder \"%1\" exists already").arg(path.join(u'/')));
    makeMaildir(dirOf(path));
    // The new folder's name is an entry of ROOT, so ROOT is flushed as well.
    syncDir(m_root);
}

QStringList MaildirStore::messageKeys(const FolderPath& path) const
{
    QStringList keys;
    for (const FileStamp& f : listFiles(path, false))
        keys << f.key;
    return keys;
}

QList<MaildirStore::FileStamp> MaildirStore::messageFiles(const FolderPath& path) const
{
    return listFiles(path, true);
}

QList<MaildirStore::FileStamp> MaildirStore::listFiles(const FolderPath& path, bool stamped) const
{
    const QString dir = requireDir(path);
    QList<FileStamp> files;
    for (const char* sub : {"cur", "new"}) {
        const QString d = dir + u'/' + QLatin1String(sub);
        // Names starting with "." are skipped below, even though Hidden lists them.
        const auto names = QDir(d).entryList(QDir::Files | QDir::Hidden);
        for (const QString& f : names) {
            if (f.startsWith(u'.'))
                continue;
            FileStamp stamp;
            // The key is everything before the first ":", so flag changes by other tools leave it
            // unchanged.
            stamp.key = f.section(u':', 0, 0);
            stamp.file = d + u'/' + f;
            struct stat st {
            };
            // Only messageFiles asks for stamps; if stat fails, the stamp keeps its zero inode,
            // size and time.
            if (stamped && ::stat(QFile::encodeName(stamp.file).constData(), &st) == 0) {
                stamp.inode = quint64(st.st_ino);
                stamp.size = qint64(st.st_size);
                stamp.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
            }
            files << stamp;
        }
    }
    // Keys begin with the seconds of their creation; ours go on with the microseconds
    // ("M") and a counter ("Q"), neither of fixed width, so they are compared as numbers:
    // two messages written within one microsecond keep their order.
    struct Order {
        qint64 seconds = 0;
        qint64 micro = 0;
        qint64 counter = 0;
    };
    auto orderOf = [](const QString& key) {
        // Matches keys made by newKey; any other key is ordered by its leading seconds alone and
        // then by the whole key as a string.
        static const QRegularExpression ours(
            QStringLiteral("^(\\d+)\\.M(\\d+)P\\d+Q(\\d+)(?:R[0-9a-f]+)?\\."));
        Order o;
        const QRegularExpressionMatch m = ours.match(key);
        if (m.hasMatch()) {
            o = {m.captured(1).toLongLong(), m.captured(2).toLongLong(),
                 m.captured(3).toLongLong()};
        } else {
            o.seconds = key.section(u'.', 0, 0).toLongLong();
        }
        return o;
    };
    std::vector<std::pair<Order, qsizetype>> sorted;
    sorted.reserve(size_t(files.size()));
    for (qsizetype i = 0; i < files.size(); ++i)
        sorted.emplace_back(orderOf(files.at(i).key), i);
    // Example: keys "100.M5P7Q9R..." and "100.M5P7Q10R..." tie on seconds and microseconds, and
    // counter 9 sorts before 10, where a string compare would put "Q10" first.
    std::sort(sorted.begin(), sorted.end(), [&files](const auto& a, const auto& b) {
        const Order& oa = a.first;
        const Order& ob = b.first;
        if (oa.seconds != ob.seconds)
            return oa.seconds < ob.seconds;
        if (oa.micro != ob.micro)
            return oa.micro < ob.micro;
        if (oa.counter != ob.counter)
            return oa.counter < ob.counter;
        return files.at(a.second).key < files.at(b.second).key;
    });
    QList<FileStamp> ordered;
    ordered.reserve(files.size());
    for (const auto& entry : sorted)
        ordered << files.at(entry.second);
    return ordered;
}

QString MaildirStore::fileOf(const FolderPath& path, const QString& key) const
{
    // A key with "/" or a leading "." could name a path other than a plain file in cur/ or new/,
    // so it finds nothing.
    if (key.isEmpty() || key.contains(u'/') || key.startsWith(u'.') || !folderExists(path))
        return {};
    const QString dir = dirOf(path);
    // The cheap exact guesses come first, starting with the name add writes. Only if none exists
    // is each directory searched for any flags suffix.
    for (const QString& guess :
         {dir + QStringLiteral("/cur/") + key + QStringLiteral(":2,S"),
          dir + QStringLiteral("/cur/") + key + QStringLiteral(":2,"),
          dir + QStringLiteral("/new/") + key, dir + QStringLiteral("/cur/") + key})
        if (QFileInfo(guess).isFile())
            return guess;
    for (const char* sub : {"cur", "new"}) {
        const QString d = dir + u'/' + QLatin1String(sub);
        const auto files = QDir(d).entryList({key + QStringLiteral(":*")}, QDir::Files);
        if (!files.isEmpty())
            return d + u'/' + files.first();
    }
    return {};
}

bool MaildirStore::hasMessage(const FolderPath& path, const QString& key) const
{
    return !fileOf(path, key).isEmpty();
}

QByteArray MaildirStore::read(const FolderPath& path, const QString& key) const
{
    const QString file = fileOf(path, key);
    if (file.isEmpty())
        fail(QStringLiteral("no message %1 in the folder \"%2\"").arg(key, path.join(u'/')));
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1: %2").arg(file, f.errorString()));
    return f.readAll();
}

QString MaildirStore::newKey()
{
    // Unique without looking at the folder (as Maildir writers name their files): the
    // second and microsecond, this process, its own counter, 64 random bits in case the
    // clock went back while a process of the same number ran, and the host.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Example: second 100, microsecond 5, pid 7, counter 3 gives "100.M5P7Q3R" followed by 16 hex
    // digits, a dot and the host.
    return QStringLiteral("%1.M%2P%3Q%4R%5.%6")
        .arg(qint64(now.tv_sec))
        .arg(qint64(now.tv_nsec / 1000))
        .arg(::getpid())
        .arg(++m_counter)
        .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'))
        .arg(m_host);
}

QString MaildirStore::add(const FolderPath& path, const FileContent& data)
{
    const QString dir = requireDir(path);
    QString key = newKey();
    const QString tmp = dir + QStringLiteral("/tmp/") + key;
    // The tmp/ name keeps the first key even when the rename below has to pick another.
    writeDurably(tmp, data);
    try {
        // Repeats with a fresh key only when the target name is taken; any other failure throws
        // and removes the tmp/ file.
        while (!renameNoReplace(tmp, dir + QStringLiteral("/cur/") + key + QStringLiteral(":2,S")))
            key = newKey();
    } catch (const StoreError&) {
        ::unlink(QFile::encodeName(tmp).constData());
        throw;
    }
    // The new name in cur/ is flushed before the key is returned.
    syncDir(dir + QStringLiteral("/cur"));
    return key;
}

QString MaildirStore::take(const FolderPath& path, const QString& file, qint64 blockSize,
                          const FileContent& data)
{
    const QString dir = requireDir(path);
    // A new block of another size, or a spool folder on another file system: copied.
    struct stat spool {
    }, folder{};
    // Falls back to add when the block would change the file's length, when either stat fails, or
    // when the spool and folder are on different devices, where rename cannot work.
    if (data.head.size() != blockSize || ::stat(QFile::encodeName(file).constData(), &spool) != 0 ||
        ::stat(QFile::encodeName(dir).constData(), &folder) != 0 || spool.st_dev != folder.st_dev)
        return add(path, data);
    const QByteArray name = QFile::encodeName(file);
    const int fd = ::open(name.constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        fail(QStringLiteral("cannot open %1: %2").arg(file, sysError()));
    // The file is still only in tmp/, where no reader looks: its block is written in place.
    // Flushed before the rename, so the name in cur/ never points at bytes not on disk.
    if (::pwrite(fd, data.head.constData(), size_t(blockSize), 0) != blockSize ||
        ::fsync(fd) != 0) {
        const QString err = sysError();
        ::close(fd);
        fail(QStringLiteral("cannot write %1: %2").arg(file, err));
    }
    if (::close(fd) != 0)
        fail(QStringLiteral("cannot write %1: %2").arg(file, sysError()));
    QString key = newKey();
    while (!renameNoReplace(file, dir + QStringLiteral("/cur/") + key + QStringLiteral(":2,S")))
        key = newKey();
    syncDir(dir + QStringLiteral("/cur"));
    return key;
}

void MaildirStore::replace(const FolderPath& path, const QString& key, const FileContent& data,
                           FolderFlush flush)
{
    const QString file = fileOf(path, key);
    if (file.isEmpty())
        fail(QStringLiteral("no message %1 in the folder \"%2\"").arg(key, path.join(u'/')));
    // The temporary name starts with the key and adds a fresh key, so it cannot clash with add's
    // tmp/ files.
    const QString tmp = dirOf(path) + QStringLiteral("/tmp/") + key + u'.' + newKey();
    writeDurably(tmp, data);
    if (flush == FolderFlush::Yes) {
        // The new file takes the existing path, so the flags suffix in the name stays as it was.
        publishDurably(tmp, file);
    } else if (::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(file).constData()) !=
               0) {
        const QString err = sysError();
        ::unlink(QFile::encodeName(tmp).constData());
        fail(QStringLiteral("cannot move %1 to %2: %3").arg(tmp, file, err));
    }
}

QString MaildirStore::moveFile(const QString& file, const QString& toDir, const QString& key,
                               FolderFlush flush)
{
    // The caller's key is used as given, with no retry; a taken name throws instead.
    QString target = toDir + QStringLiteral("/cur/") + key + QStringLiteral(":2,S");
    if (!renameNoReplace(file, target))
        fail(QStringLiteral("cannot move %1: %2 exists already").arg(file, target));
    if (flush == FolderFlush::Yes) {
        syncDir(toDir + QStringLiteral("/cur"));
        syncDir(QFileInfo(file).absolutePath());
    }
    return target;
}

void MaildirStore::flushFolder(const QString& dir)
{
    syncDir(dir);
}

void MaildirStore::rewriteFile(const QString& file, const FileContent& bytes, FolderFlush flush)
{
    // The file's directory is cur/ or new/; its parent is the folder, e.g. "/r/.Inbox/cur/K:2,S"
    // gives tmp name "/r/.Inbox/tmp/K." plus random hex.
    const QString folder = QFileInfo(QFileInfo(file).absolutePath()).absolutePath();
    const QString tmp = folder + QStringLiteral("/tmp/") +
                        QFileInfo(file).fileName().section(u':', 0, 0) + u'.' +
                        QString::number(QRandomGenerator::global()->generate64(), 16);
    writeDurably(tmp, bytes);
    if (flush == FolderFlush::Yes) {
        publishDurably(tmp, file);
    } else if (::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(file).constData()) !=
               0) {
        const QString err = sysError();
        ::unlink(QFile::encodeName(tmp).constData());
        fail(QStringLiteral("cannot move %1 to %2: %3").arg(tmp, file, err));
    }
}

QString MaildirStore::move(const FolderPath& from, const QString& key, const FolderPath& to)
{
    const QString file = fileOf(from, key);
    if (file.isEmpty())
        fail(QStringLiteral("no message %1 in the folder \"%2\"").arg(key, from.join(u'/')));
    const QString dest = requireDir(to);
    QString newKeyValue = newKey();
    // Each attempt that finds the target name taken draws a fresh key; the file itself moves with
    // rename, so no bytes are copied.
    while (!renameNoReplace(file,
                            dest + QStringLiteral("/cur/") + newKeyValue + QStringLiteral(":2,S")))
        newKeyValue = newKey();
    // Both directories changed entries: the destination gained a name and the source lost one.
    syncDir(dest + QStringLiteral("/cur"));
    syncDir(QFileInfo(file).absolutePath());
    return newKeyValue;
}

void MaildirStore::remove(const FolderPath& path, const QString& key)
{
    const QString file = fileOf(path, key);
    if (file.isEmpty())
        fail(QStringLiteral("no message %1 in the folder \"%2\"").arg(key, path.join(u'/')));
    if (::unlink(QFile::encodeName(file).constData()) != 0)
        fail(QStringLiteral("cannot delete %1: %2").arg(file, sysError()));
    // The removal is durable only once the directory that held the name has been flushed.
    syncDir(QFileInfo(file).absolutePath());
}

} // namespace OlModel
