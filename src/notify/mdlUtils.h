// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QRect>

#include <optional>

class QWidget;

// Two small window operations that the balloon stack needs: the desktop's work area and the
// top-most state of a window.
namespace mdlUtils
{

// The desktop work area in pixels (the primary screen's area not covered by panels), each
// edge as a 16-bit value. right and bottom are exclusive edges: right - left is the width.
void GetWorkArea(qint16& left, qint16& top, qint16& right, qint16& bottom);

// Puts the window above every other window and keeps it there (on), or lets it sink back
// among ordinary windows (off). Neither moves, resizes nor activates it. A hidden window
// stays hidden: every caller passes a window that is on show, except when a finished
// balloon goes, and that one must not flash up just before it disappears.
void SetTopMost(QWidget* window, bool on);

// The work area a test puts in place of the screen's; nullopt returns to the screen.
void SetWorkArea(std::optional<QRect> area);

} // namespace mdlUtils
