// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QRectF>

class QPainter;
class QWidget;

// The keyboard focus as the chrome shows it: a thin rounded frame in the title band's deep
// orange (white where it sits on orange). The drawn controls paint it themselves; a Qt control
// whose style shows no focus of its own (an empty list) gets it from Install.
namespace FocusFrame
{

// The title band's dark end: the frame on grey and white surfaces, and the focus colour
// (Highlight) the designer gives its windows, so Qt's own controls show focus in it too.
inline const QColor Orange(219, 113, 3);
// The frame on an orange surface (an orange button face, the title band).
inline const QColor OnOrange(255, 255, 255);

// Paints the frame just inside rect: `width` pixels wide, rounded corners.
void Paint(QPainter& painter, const QRectF& rect, const QColor& colour, qreal width = 1.0);

// Paints the frame along the widget's edges, over its own drawing, while it has the focus.
void Install(QWidget* widget);

} // namespace FocusFrame
