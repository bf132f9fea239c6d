// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What assistive technology sees of the drawn controls. Qt describes its own widgets; ours
// are described here: a GraphicButton is a push button named by its caption (without the
// blanks that make room for the hold icon), with a press action, and marked as the default
// button where it is one; the close picture is a button named by its text, every other
// picture a graphic; a LinkLabel is a link with a press action. An accessible name or
// description set on the widget wins, as it does for Qt's widgets. A window that wears the
// chrome (a frmDesigner's client, marked with WindowProperty) is a dialog named by its
// title; a plain top-level widget would be an unnamed "filler" that a screen reader does not
// announce as a window when it becomes active.
class QWidget;

namespace ChromeAccessible
{

// The dynamic property that marks a window wearing the chrome.
inline constexpr const char* WindowProperty = "zaftChromeWindow";

// Marks the window as one wearing the chrome (the designer does it for its client), and lets
// go of what assistive technology was told of it before, so the next look finds a dialog.
void DescribeWindow(QWidget* window);

// Registers the descriptions with Qt's accessibility; the controls call it when they are
// made, so it takes effect before any of them can be queried. Safe to call again.
void Install();

} // namespace ChromeAccessible
