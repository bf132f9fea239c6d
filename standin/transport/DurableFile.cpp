// SPDX-License-Identifier: GPL-3.0-or-later
#include "DurableFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Transport
{

QString writeFileDurably(const QString& file, const QByteArray& data)
{
    // Returns an empty string on success; every failure after the temporary file is opened removes
    // that file again, so a failed call leaves the target as it was and no ".tmp" beside it.
    const QFileInfo info(file);
    if (!QDir().mkpath(info.absolutePath()))
        return QStringLiteral("cannot create the folder %1").arg(info.absolutePath());
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    const QByteArray tmp = target + ".tmp";
    auto error = [&](const char* what) {
        const QString e = QString::fromLocal8Bit(std::strerror(errno));
        ::unlink(tmp.constData());
        return QStringLiteral("cannot %1 %2: %3").arg(QLatin1String(what), file, e);
    };
    int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return error("create");
    ::fchmod(fd, 0600); // an older temporary file may have had another mode
    // write may take fewer bytes than asked, so the loop goes on from where it stopped; EINTR
    // retries, and a zero return counts as a failure so the loop cannot spin forever.
    for (qsizetype done = 0; done < data.size();) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            return error("write");
        }
        done += n;
    }
    // The data must be on the disk before the rename, or a crash could leave the new name pointing
    // at an empty or partial file.
    if (::fsync(fd) != 0) {
        ::close(fd);
        return error("write");
    }
    ::close(fd);
    if (::rename(tmp.constData(), target.constData()) != 0)
        return error("replace");
    // Flushing the folder makes the rename itself durable; a failure here is ignored, as the new
    // content is already in place.
    const int dfd = ::open(QFile::encodeName(info.absolutePath()).constData(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

} // namespace Transport
