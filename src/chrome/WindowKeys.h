// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>

class GraphicButton;
class QAbstractButton;
class QWidget;

// The keyboard of our windows, which are plain widgets rather than dialogs: a tab order that
// follows the window's reading order, and the dialog keys Return and Escape.
namespace WindowKeys
{

// Chains the window's own controls that take the focus by Tab (named widgets; Qt's inner parts
// are not controls) in reading order: rows from top to bottom, each from its leading edge,
// and the close picture of the title band last. Controls side by side are one row when their
// tops lie within half a control's height of each other. A control added to the window
// later takes its place by its position when this runs again. The first control gets the
// focus the window starts with, unless a control of the window has it already. Returns the
// chain.
QList<QWidget*> OrderTabs(QWidget* window);

// Return or Enter that no control of the window uses presses defaultButton, which becomes the
// window's default button (a focused button takes Return itself); Escape that no control
// uses presses cancelButton. Either may be null.
void SetDialogButtons(QWidget* window, GraphicButton* defaultButton, QAbstractButton* cancelButton);

} // namespace WindowKeys
