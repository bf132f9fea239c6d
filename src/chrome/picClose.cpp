// SPDX-License-Identifier: GPL-3.0-or-later
#include "chrome/picClose.h"

#include "chrome/ChromeArt.h"
#include "chrome/PropertyBag.h"

#include <QMouseEvent>
#include <QPainter>

picClose::picClose(QWidget* parent) : QWidget(parent)
{
    // A new control shows the close picture.
    mPicIndex = -1;
    setPicIndex(0);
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
    QWidget::resizeEvent(event);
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
