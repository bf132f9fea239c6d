// SPDX-License-Identifier: GPL-3.0-or-later
#include "chrome/picClose.h"

#include "chrome/ChromeAccessible.h"
#include "chrome/ChromeArt.h"
#include "chrome/FocusFrame.h"
#include "chrome/TitleBand.h"
#include "chrome/PropertyBag.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

picClose::picClose(QWidget* parent) : QAbstractButton(parent)
{
    ChromeAccessible::Install();
    // A picture until it is named the close button.
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QObject::objectNameChanged, this, &picClose::nameChanged);
    connect(this, &QAbstractButton::clicked, this, &picClose::activated);
    // A new control shows the close picture.
    mPicIndex = -1;
    setPicIndex(0);
}

bool picClose::isCloseButton() const
{
    return objectName() == QLatin1String("picClose");
}

QEvent::Type picClose::CloseRequest()
{
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
}

void picClose::nameChanged()
{
    if (isCloseButton()) {
        setFocusPolicy(Qt::StrongFocus);
        if (text().isEmpty()) {
            setText(QStringLiteral("Close"));
        }
    } else {
        setFocusPolicy(Qt::NoFocus);
    }
}

void picClose::activated()
{
    emit Click();
    if (isCloseButton() && parentWidget()) {
        // The window's designer decides what closing means, as it does for a mouse press.
        QEvent request(CloseRequest());
        QCoreApplication::sendEvent(window(), &request);
    }
}

picClose* picClose::Place(QWidget* parent, const char* name, int index, QPoint at)
{
    auto* p = new picClose(parent);
    p->setObjectName(QString::fromLatin1(name));
    p->setPicIndex(index);
    p->move(at);
    return p;
}

void picClose::setPicIndex(int index)
{
    if (index < 0 || index > ChromeArt::PictureCount - 1) {
        return;
    }
    mPicIndex = qint16(index);
    mImage1 = ChromeArt::picture(index);
    update();
    snapToPicture();
    emit PicIndexChanged();
}

void picClose::ReadProperties(const PropertyBag& bag)
{
    setPicIndex(bag.ReadProperty(QStringLiteral("PicIndex"), 0).toInt());
}

void picClose::WriteProperties(PropertyBag& bag) const
{
    bag.WriteProperty(QStringLiteral("PicIndex"), int(mPicIndex), 0);
}

QSize picClose::sizeHint() const
{
    return mImage1.deviceIndependentSize().toSize();
}

void picClose::snapToPicture()
{
    // Fixed, so that neither a resize nor a layout can give the control another size.
    const QSize size = sizeHint();
    setFixedSize(size);
    if (this->size() != size) {
        resize(size);
    }
}

void picClose::resizeEvent(QResizeEvent* event)
{
    QAbstractButton::resizeEvent(event);
    if (size() != sizeHint()) {
        snapToPicture();
    }
}

void picClose::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    if (!mImage1.isNull()) {
        QPainter p(this);
        p.drawPixmap(0, 0, mImage1);
        if (hasFocus()) {
            // As wide as every other control's frame, in the band's ink: white on the band
            // was hard to see.
            FocusFrame::Paint(p, rect(), TitleBand::Ink, 2.0);
        }
    }
}

void picClose::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        emit Click();
    }
    // The press goes on to the window beneath, in the window's coordinates, where the close
    // test is made.
    event->ignore();
}

void picClose::mouseReleaseEvent(QMouseEvent* event)
{
    // The window's designer sees releases too (its window menu opens on a right release).
    event->ignore();
}

void picClose::keyPressEvent(QKeyEvent* event)
{
    if (isCloseButton() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier) {
        event->accept();
        if (!event->isAutoRepeat()) {
            click();
        }
        return;
    }
    QAbstractButton::keyPressEvent(event);
}
