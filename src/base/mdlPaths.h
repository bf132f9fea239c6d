// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Where the program finds the files it ships with: the pristine database, the SafeExt
// plug-in and the mail-client stand-in. Each is looked for relative to the folder of the
// program file, so an installed tree works wherever it is put (a package root, a prefix in
// the home folder) and the build folder, where everything lies beside the program, works too.
namespace mdlPaths
{

// The folder of the running program file, without a trailing separator.
QString ProgramFolder();

// The first existing file of: programFolder/fileName, then programFolder/installedFolder/
// fileName, where installedFolder is relative to the program's folder (as the install rules
// lay out the tree). When neither exists, the installed location, so that a message names
// the place where the file belongs.
QString Find(const QString& programFolder, const QString& installedFolder, const QString& fileName);

// The pristine database that the first start copies (and whose dictionary updates the user's).
QString PristineDatabase();
// The SafeExt plug-in.
QString PluginFile();
// The mail-client stand-in.
QString StandinExe();

} // namespace mdlPaths
