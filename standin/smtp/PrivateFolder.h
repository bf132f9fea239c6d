// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Folders that no one but the user can change: where the submission socket lives.
//
// A socket (or anything else) is only as private as the folders on the way to it: whoever
// may rename or replace one of them may put their own socket in its place. So every folder
// on the path, from "/" down, is checked as the kernel walks it: each belongs to root or to
// the user, and none can be written by others unless it is sticky (as /tmp is, where others
// may add names but not take or replace ours); a symbolic link on the way must belong to
// root or the user too. The last folder belongs to the user and only the user may write it.
// There is no shared fallback such as /tmp/runtime-USER, which anyone could make first.

#include <QString>

namespace PrivateFolder
{

// True when dir exists and passes the checks above; otherwise *why says which part fails.
bool check(const QString& dir, QString* why);

// Makes dir (mode 0700, each missing folder on the way too) or reuses it, then checks it as
// check() does; a reused last folder that others may read or enter is narrowed to 0700.
bool ensure(const QString& dir, QString* why);

// The user's runtime folder: $XDG_RUNTIME_DIR when set, else /run/user/UID (made by the
// login manager for every session; cron jobs and su shells lack the variable but share the
// folder). Empty, with *why, when that folder is missing or fails check().
QString runtimeDir(QString* why);

// runtimeDir() + "/OutlookStandin/submit", the socket of zaft-sendmail; empty as runtimeDir().
QString defaultSubmitSocket(QString* why);

} // namespace PrivateFolder
