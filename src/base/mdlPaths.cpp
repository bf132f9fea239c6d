// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/mdlPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

// Set by the build from the install layout; the defaults are the usual Debian-style layout.
#ifndef ZAFT_REL_DATADIR
#define ZAFT_REL_DATADIR "../share/zaft"
#endif
#ifndef ZAFT_REL_PLUGINDIR
#define ZAFT_REL_PLUGINDIR "../lib/zaft"
#endif
#ifndef ZAFT_REL_LIBEXECDIR
#define ZAFT_REL_LIBEXECDIR "../libexec/zaft"
#endif

namespace mdlPaths
{

QString ProgramFolder()
{
    // Needs the application object to exist, as QCoreApplication::applicationDirPath does.
    return QCoreApplication::applicationDirPath();
}

// A copy beside the program wins, as in the build folder; otherwise, with programFolder /usr/bin
// and the default data folder, the database is looked for at /usr/share/zaft/data77.mdb.
QString Find(const QString& programFolder, const QString& installedFolder, const QString& fileName)
{
    const QDir program(programFolder);
    const QString beside = program.filePath(fileName);
    if (QFileInfo::exists(beside)) {
        return beside;
    }
    // cleanPath folds the ".." away, so the returned path is plain even when the file is missing.
    return QDir::cleanPath(program.filePath(installedFolder + QLatin1Char('/') + fileName));
}

QString PristineDatabase()
{
    return Find(ProgramFolder(), QStringLiteral(ZAFT_REL_DATADIR), QStringLiteral("data77.mdb"));
}

QString PluginFile()
{
    return Find(ProgramFolder(), QStringLiteral(ZAFT_REL_PLUGINDIR),
                QStringLiteral("libSafeExt.so"));
}

QString StandinExe()
{
    return Find(ProgramFolder(), QStringLiteral(ZAFT_REL_LIBEXECDIR),
                QStringLiteral("Outlook.exe"));
}

} // namespace mdlPaths
