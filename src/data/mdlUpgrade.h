// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Brings a newer program's texts to a user's existing database. The pristine database carries
// the version of its languages and dictionary as SQLite's user_version; a user's copy keeps
// the version it was made from (0 for copies older than the versioning).
namespace mdlUpgrade
{

// The user_version of a database file, opened read-only; -1 when it cannot be read.
int FileVersion(const QString& path);

// When the pristine database at pristinePath is newer than the user's (open through mdlDB),
// replaces the user's LANGS and DICT with the pristine ones and takes over its version, all
// in one transaction. SETTINGS, EXCLUDE and MSGQUEUE stay as they are (but for a display
// language that is no longer shipped: English takes its place). Returns true when the
// dictionary was replaced. Any failure (pristine file missing or unreadable, the user's file
// locked or read-only) leaves the user's database unchanged and is only logged: the program
// runs on with the texts it has.
bool UpgradeDictionary(const QString& pristinePath);

} // namespace mdlUpgrade
