// SPDX-License-Identifier: GPL-3.0-or-later
#include "chrome/FocusFrame.h"

#include <QEvent>
#include <QPainter>
#include <QPen>
#include <QWidget>

namespace
{

// Lets the widget paint itself first, then draws the frame over it: an event filter sees the
// paint event before the widget does, so it hands the event on itself.
class FocusFramePainter : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget) {
            return false;
        }
        switch (event->type()) {
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            widget->update();
            return false;
        case QEvent::Paint:
            if (mInPaint || !widget->hasFocus()) {
                return false;
            }
            mInPaint = true;
            static_cast<QObject*>(widget)->event(event);
            mInPaint = false;
            {
                QPainter p(widget);
                FocusFrame::Paint(p, widget->rect(), FocusFrame::Orange, 2.0);
            }
            return true;
        default:
            return false;
        }
    }

private:
    bool mInPaint = false;
};

} // namespace

namespace FocusFrame
{

void Paint(QPainter& painter, const QRectF& rect, const QColor& colour, qreal width)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(colour, width);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const qreal half = width / 2.0;
    painter.drawRoundedRect(rect.adjusted(half, half, -half, -half), 2.5, 2.5);
    painter.restore();
}

void Install(QWidget* widget)
{
    widget->installEventFilter(new FocusFramePainter(widget));
}

} // namespace FocusFrame
