// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Starting Zaft when the user logs in, the freedesktop way: an entry named like the program's
// desktop entry in the user's autostart folder ($XDG_CONFIG_HOME/autostart). The file is the
// setting: a desktop's own autostart tool that removes or hides it is understood too.
namespace mdlAutostart
{

inline const QString EntryName = QStringLiteral("org.zaft.Zaft.desktop");

// $XDG_CONFIG_HOME/autostart/org.zaft.Zaft.desktop.
QString EntryPath();
// The entry exists and is not hidden (Hidden=true, or the GNOME key set to false).
bool IsEnabled();
// The entry that starts program (an absolute path).
QString EntryText(const QString& program);
// Writes the entry (replacing a hidden one) or removes it. Throws std::runtime_error,
// with the reason, when the file cannot be written or removed.
void SetEnabled(bool enabled, const QString& program);
// A value for Exec: the path alone when it needs no quoting, else quoted and escaped as the
// freedesktop rules for desktop files ask (then escaped once more as a string value).
QString ExecValue(const QString& program);

} // namespace mdlAutostart
