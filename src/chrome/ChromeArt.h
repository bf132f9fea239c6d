// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>

// The program's own artwork, packed as resources and drawn at its nominal pixel size.
namespace ChromeArt
{

// Button faces, 65 by 19: 0 orange, 1 grey, 2 orange hovered, 3 grey hovered.
inline constexpr int FaceCount = 4;
// The pictures a picClose control can show, indices 0 to 10.
inline constexpr int PictureCount = 11;

QPixmap face(int index);
// The hold icon, 15 by 15.
QPixmap holdIcon();
// Picture index (0 close cross, 1 large logo, 2 emblem, 3 small logo, 4 information,
// 5 letter, 6 alarm clock, 7 paper clip, 8 hourglass, 9 globe, 10 exclude); a null pixmap for
// an index outside 0 to 10.
QPixmap picture(int index);
// The program's icon (windows, the desktop entry).
QIcon appIcon();
// The notification-area icon: one light shape with a dark rim, legible on light and dark
// panels (installed into the icon theme as org.zaft.Zaft-symbolic).
QIcon trayIcon();

} // namespace ChromeArt
