// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QStringList>

// Which windowing platform Zaft's windows use. Its balloons must sit in a screen corner above
// the mail client; Wayland lets no client place or keep a window like that, X11 does. Where a
// Wayland desktop also offers X11 (XWayland), Zaft therefore runs on X11, unless the user has
// chosen a platform.
namespace mdlDisplay
{

// The value to give QT_QPA_PLATFORM before the application object is built, or an empty one
// to leave Qt's own choice alone. environment and arguments (the program's name first) as the
// process got them; the user's choice is QT_QPA_PLATFORM or a -platform / --platform argument.
QByteArray ForcedPlatform(const QProcessEnvironment& environment, const QStringList& arguments);

// Applies ForcedPlatform to this process's environment.
void ChoosePlatform(const QStringList& arguments);

} // namespace mdlDisplay
