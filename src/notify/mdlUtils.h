// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QRect>

#include <optional>

class QWidget;

// Small window operations that the balloon stack needs: the desktop's work area, the
// top-most state of a window and whether it may take the keyboard.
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

// Whether the window may become the active window and hold the keyboard. Off, neither the
// window manager nor Qt hands it the keyboard: not when it appears, and not when the window
// that had the keyboard goes (a window manager gives the keyboard to the next window in its
// focus order, and a window shown beside the one in use lies right behind it there). On
// X11 that takes two things: the input hint off (Qt::WindowDoesNotAcceptFocus) and no
// WM_TAKE_FOCUS among the window's protocols, which Qt always lists and which alone is
// reason enough for a window manager to pick the window. The window need not exist yet;
// when it is made later, call again.
void SetTakesFocus(QWidget* window, bool on);
// Whether the window may take the keyboard as far as the window system is told.
bool TakesFocus(const QWidget* window);

// The work area a test puts in place of the screen's; nullopt returns to the screen.
void SetWorkArea(std::optional<QRect> area);

} // namespace mdlUtils
