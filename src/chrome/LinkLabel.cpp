// SPDX-License-Identifier: GPL-3.0-or-later
#include "chrome/LinkLabel.h"

#include "chrome/ChromeAccessible.h"
#include "chrome/FocusFrame.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

LinkLabel::LinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    ChromeAccessible::Install();
    setTextFormat(Qt::PlainText);
    // Scoped to the link itself: an unscoped rule reaches the label's children, and Qt's
    // tool tip of a widget is a child label, which would be drawn as a link too.
    setStyleSheet(QStringLiteral("LinkLabel { color: #1a5fb4; text-decoration: underline; }"));
    // The pointing hand tells that the text can be clicked.
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

void LinkLabel::click()
{
    emit Click();
}

void LinkLabel::paintEvent(QPaintEvent* event)
{
    QLabel::paintEvent(event);
    if (!hasFocus()) {
        return;
    }
    // Around the text, not the whole label: the label is often far wider than its text.
    const QSize textSize = fontMetrics().size(0, text());
    const QRect textRect =
        QStyle::alignedRect(layoutDirection(), alignment(), textSize, contentsRect());
    QPainter p(this);
    FocusFrame::Paint(p, QRectF(textRect.adjusted(-2, -1, 2, 1)) & QRectF(rect()),
                      FocusFrame::Orange);
}

void LinkLabel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        event->accept();
        click();
        return;
    }
    QLabel::mousePressEvent(event);
}

void LinkLabel::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) &&
        event->modifiers() == Qt::NoModifier) {
        event->accept();
        if (!event->isAutoRepeat()) {
            click();
        }
        return;
    }
    QLabel::keyPressEvent(event);
}
