// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/mdlDisplay.h"

namespace mdlDisplay
{

QByteArray ForcedPlatform(const QProcessEnvironment& environment, const QStringList& arguments)
{
    if (!environment.value(QStringLiteral("QT_QPA_PLATFORM")).isEmpty()) {
        return {};
    }
    // mid(1) skips the program's name.
    for (const QString& argument : arguments.mid(1)) {
        // Qt reads its option in either spelling, with the name as the next argument.
        if (argument == QLatin1String("-platform") || argument == QLatin1String("--platform")) {
            return {};
        }
    }
    const bool wayland = !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty();
    const bool x11 = !environment.value(QStringLiteral("DISPLAY")).isEmpty();
    // With WAYLAND_DISPLAY=wayland-0 and DISPLAY=:0 the result is "xcb"; with only one of them set
    // it is empty, and Qt chooses for itself.
    return wayland && x11 ? QByteArrayLiteral("xcb") : QByteArray();
}

void ChoosePlatform(const QStringList& arguments)
{
    const QByteArray platform =
        ForcedPlatform(QProcessEnvironment::systemEnvironment(), arguments);
    // An empty value leaves the process environment untouched.
    if (!platform.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", platform);
    }
}

} // namespace mdlDisplay
