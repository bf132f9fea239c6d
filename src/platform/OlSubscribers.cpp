// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/OlSubscribers.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace OlSubscribers
{

QString Folder()
{
    // The path is built on the generic configuration location rather than a per-application one,
    // so every program using this function resolves the same folder.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/OutlookStandin/subscribers");
}

bool Register(const QString& busName, QString* why)
{
    // The file is named after the bus name and also holds it as its first line; Registered reads
    // that line, not the file name.
    const QString path = Folder() + u'/' + busName;
    QFile existing(path);
    // A file whose first line already matches is left as it is, so registering at every start does
    // not rewrite it.
    if (existing.open(QIODevice::ReadOnly) &&
        QString::fromUtf8(existing.readLine()).trimmed() == busName) {
        return true;
    }
    if (!QDir().mkpath(Folder())) {
        if (why) {
            *why = QStringLiteral("cannot create %1").arg(Folder());
        }
        return false;
    }
    // QSaveFile writes a temporary file and replaces the target only on commit, so a reader never
    // sees a partly written name.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(busName.toUtf8() + '\n') < 0 ||
        !file.commit()) {
        if (why) {
            *why = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        }
        return false;
    }
    return true;
}

QStringList Registered()
{
    QStringList names;
    const QDir dir(Folder());
    for (const QString& entry : dir.entryList(QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(entry));
        if (!f.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QString name = QString::fromUtf8(f.readLine()).trimmed();
        // Empty first lines and names repeated across files are skipped; the result keeps the
        // file-name order.
        if (!name.isEmpty() && !names.contains(name)) {
            names.append(name);
        }
    }
    return names;
}

} // namespace OlSubscribers
