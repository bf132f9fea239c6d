// SPDX-License-Identifier: GPL-3.0-or-later
#include "chrome/GraphicButton.h"

#include "chrome/ChromeAccessible.h"
#include "chrome/ChromeArt.h"
#include "chrome/FocusFrame.h"
#include "chrome/PropertyBag.h"
#include "chrome/Twips.h"

#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace
{

// Design data of the button, in twips.
constexpr int DesignWidthTw = 975;  // 65 pixels
constexpr int DesignHeightTw = 285; // 19 pixels
constexpr int CaptionMarginTw = 15; // between icon (or left edge) and caption, and at the right
constexpr int HoldIconLeftTw = 45;
constexpr int HoldIconSideTw = 225; // 15 pixels
// The face's rounded ends keep their width when the face is stretched.
constexpr int FaceCapPx = 4;

const QColor CaptionOnOrange(255, 255, 255);
const QColor CaptionOnGrey(64, 64, 64);
// White on orange reads better with a one-pixel shadow of the deep orange.
const QColor CaptionShadow(120, 52, 0, 170);

} // namespace

// pic_up: shows one of the faces, stretched to its own size, and the button's keyboard focus
// (the face covers the whole button, so the focus frame is drawn here).
class GraphicButtonFace : public QWidget
{
public:
    using QWidget::QWidget;

    void setFace(const QPixmap& face, int index)
    {
        mFace = face;
        mIndex = index;
        update();
    }
    int index() const { return mIndex; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (mFace.isNull()) {
            return;
        }
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const qreal dpr = mFace.devicePixelRatio();
        const int srcW = mFace.width();
        const int srcH = mFace.height();
        const int cap = qRound(FaceCapPx * dpr);
        const int w = width();
        const int h = height();
        if (w < 2 * FaceCapPx + 1 || srcW < 2 * cap + 1) {
            p.drawPixmap(rect(), mFace);
            paintFocus(p);
            return;
        }
        // Stretched to the button's width and height; the rounded ends are stretched in
        // height only, so a wide button keeps round corners.
        p.drawPixmap(QRect(0, 0, FaceCapPx, h), mFace, QRect(0, 0, cap, srcH));
        p.drawPixmap(QRect(FaceCapPx, 0, w - 2 * FaceCapPx, h), mFace,
                     QRect(cap, 0, srcW - 2 * cap, srcH));
        p.drawPixmap(QRect(w - FaceCapPx, 0, FaceCapPx, h), mFace, QRect(srcW - cap, 0, cap, srcH));
        paintFocus(p);
    }

    void paintFocus(QPainter& p)
    {
        const QWidget* button = parentWidget();
        if (!button || !button->hasFocus()) {
            return;
        }
        // Inside the rim, around the caption: white on the orange faces, orange on the grey.
        const bool orange = mIndex == 0 || mIndex == 2;
        FocusFrame::Paint(p, QRectF(rect()).adjusted(2, 2, -2, -2),
                          orange ? FocusFrame::OnOrange : FocusFrame::Orange, 2.0);
    }

private:
    QPixmap mFace;
    int mIndex = -1;
};

GraphicButton::GraphicButton(QWidget* parent) : QAbstractButton(parent)
{
    ChromeAccessible::Install();
    setFocusPolicy(Qt::StrongFocus);
    // Every way of pressing a Qt button (the keyboard, assistive technology, click()) ends in
    // clicked; the mouse press below goes the same way.
    connect(this, &QAbstractButton::clicked, this, &GraphicButton::Click);

    for (int i = 0; i < int(mOrg.size()); ++i) {
        mOrg[size_t(i)] = ChromeArt::face(i);
    }

    // The parts stay unnamed: they belong to the button, not to the window, so translating or
    // mirroring the window's named controls passes them by.
    mPicUp = new GraphicButtonFace(this);

    mHoldIcon = new QLabel(this);
    mHoldIcon->setPixmap(ChromeArt::holdIcon());
    mHoldIcon->setGeometry(Twips::toPixels(HoldIconLeftTw), 0, Twips::toPixels(HoldIconSideTw),
                           Twips::toPixels(HoldIconSideTw));
    mHoldIcon->hide();

    mLblCap = new QLabel(this);
    mLblCap->setTextFormat(Qt::PlainText);
    mLblCap->setAlignment(Qt::AlignCenter);
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(8.25);
    font.setBold(true);
    mLblCap->setFont(font);

    // The constituents let the mouse through: every press and move is the button's own, in
    // the button's coordinates.
    for (QWidget* part : {static_cast<QWidget*>(mPicUp), static_cast<QWidget*>(mHoldIcon),
                          static_cast<QWidget*>(mLblCap)}) {
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    setMouseTracking(true);

    auto* shadow = new QGraphicsDropShadowEffect(mLblCap);
    shadow->setOffset(0, 1);
    shadow->setBlurRadius(0);
    shadow->setColor(CaptionShadow);
    mLblCap->setGraphicsEffect(shadow);
    applyCaptionColour();

    resize(Twips::toPixels(DesignWidthTw), Twips::toPixels(DesignHeightTw));
    mPicUp->setGeometry(rect());
    showFace(mUpDown);
    placeCaptionVertically();
}

GraphicButton::~GraphicButton() = default;

QWidget* GraphicButton::pic_up() const
{
    return mPicUp;
}

int GraphicButton::shownFace() const
{
    return mPicUp->index();
}

QString GraphicButton::Caption() const
{
    return mLblCap->text();
}

void GraphicButton::setCaption(const QString& caption)
{
    mLblCap->setText(caption);
    // The button's own text too, so Qt (and assistive technology) reads the caption.
    setText(caption);
    emit CaptionChanged();
    RefreshLayout();
}

bool GraphicButton::ShowHoldIcon() const
{
    return !mHoldIcon->isHidden();
}

void GraphicButton::setShowHoldIcon(bool show)
{
    mHoldIcon->setHidden(!show);
    emit ShowHoldIconChanged();
}

void GraphicButton::setUpDown(int value)
{
    if (value < 0 || value > 2) {
        return;
    }
    mUpDown = quint8(value);
    showFace(mUpDown);
    applyCaptionColour();
    emit UpDownChanged();
    RefreshLayout();
}

void GraphicButton::ReadProperties(const PropertyBag& bag)
{
    setUpDown(bag.ReadProperty(QStringLiteral("UpDown"), 0).toInt());
    setCaption(bag.ReadProperty(QStringLiteral("Caption"), QString()).toString());
    // Straight into the icon: the caption written just before was laid out without it.
    mHoldIcon->setHidden(!bag.ReadProperty(QStringLiteral("ShowHoldIcon"), false).toBool());
}

void GraphicButton::WriteProperties(PropertyBag& bag) const
{
    bag.WriteProperty(QStringLiteral("Caption"), Caption());
    bag.WriteProperty(QStringLiteral("ShowHoldIcon"), ShowHoldIcon());
    bag.WriteProperty(QStringLiteral("UpDown"), int(mUpDown));
}

void GraphicButton::RefreshLayout()
{
    mInLayout = true;
    mLblCap->adjustSize();

    const int iconRightTw =
        mHoldIcon->isHidden() ? 0 : Twips::fromPixels(mHoldIcon->x() + mHoldIcon->width());
    const qint32 captionLeft = iconRightTw + CaptionMarginTw;
    mLblCap->move(Twips::toPixels(captionLeft), mLblCap->y());

    const int captionWidth = Twips::fromPixels(mLblCap->width());
    int faceWidth = Twips::fromPixels(mLblCap->x()) + captionWidth + CaptionMarginTw;
    // Never narrower than the face's own picture.
    const int pictureWidth =
        Twips::roundEven(Twips::fromPixelsF(org(mUpDown).deviceIndependentSize().width()));
    if (faceWidth < pictureWidth) {
        faceWidth = pictureWidth;
    }
    // A short caption gets a label that fills the face, so it is centred on it.
    if (captionLeft + captionWidth < faceWidth) {
        mLblCap->resize(Twips::toPixels(faceWidth - captionLeft - CaptionMarginTw),
                        mLblCap->height());
    }
    mPicUp->resize(Twips::toPixels(faceWidth), height());
    resize(Twips::toPixels(faceWidth), height());
    mPicUp->setGeometry(rect());
    placeCaptionVertically();
    showFace(mUpDown);

    mInLayout = false;
    emit Resize();
}

void GraphicButton::applyCaptionColour()
{
    const bool grey = mUpDown == 1;
    QPalette pal = mLblCap->palette();
    pal.setColor(QPalette::WindowText, grey ? CaptionOnGrey : CaptionOnOrange);
    mLblCap->setPalette(pal);
    if (mLblCap->graphicsEffect()) {
        mLblCap->graphicsEffect()->setEnabled(!grey);
    }
}

void GraphicButton::placeCaptionVertically()
{
    mLblCap->move(mLblCap->x(), (height() - mLblCap->height()) / 2);
    mHoldIcon->move(mHoldIcon->x(), (height() - mHoldIcon->height()) / 2);
}

void GraphicButton::showFace(int index)
{
    if (index >= 0 && index < int(mOrg.size())) {
        mPicUp->setFace(mOrg[size_t(index)], index);
    }
}

bool GraphicButton::holdsCapture() const
{
    return QWidget::mouseGrabber() == this;
}

void GraphicButton::releaseCapture()
{
    if (holdsCapture()) {
        releaseMouse();
    }
}

void GraphicButton::FireMouseMove(int Button, int Shift, float X, float Y)
{
    Q_UNUSED(Button);
    Q_UNUSED(Shift);
    hover(X, Y);
}

void GraphicButton::hover(double x, double y)
{
    const double w = Twips::fromPixels(width());
    const double h = Twips::fromPixels(height());
    if (x < 0 || y < 0 || x > w || y > h) {
        showFace(mUpDown);
        releaseCapture();
        return;
    }
    if (holdsCapture()) {
        return;
    }
    // UpDown 2 has no face of its own for hovering; it keeps the one it shows.
    const int hoverFace = mUpDown + 2 < int(mOrg.size()) ? mUpDown + 2 : mUpDown;
    showFace(hoverFace);
    if (isVisible()) {
        grabMouse();
    }
}

void GraphicButton::mouseMoveEvent(QMouseEvent* event)
{
    hover(Twips::fromPixelsF(event->position().x()), Twips::fromPixelsF(event->position().y()));
}

void GraphicButton::mousePressEvent(QMouseEvent* event)
{
    const QPointF pos = event->position();
    const bool inside = pos.x() >= 0 && pos.y() >= 0 && pos.x() <= width() && pos.y() <= height();
    if (!inside) {
        // Held capture brought a press meant for the window: give it back to the window.
        showFace(mUpDown);
        releaseCapture();
        event->ignore();
        return;
    }
    event->accept();
    if (event->button() == Qt::LeftButton) {
        // The capture is let go first, so that whatever Click opens gets the mouse.
        releaseCapture();
        click();
    }
}

void GraphicButton::paintEvent(QPaintEvent* event)
{
    // The parts paint the button; the face shows the focus.
    Q_UNUSED(event);
}

void GraphicButton::keyPressEvent(QKeyEvent* event)
{
    // Return presses the focused button, as it does a push button in a dialog; Space is
    // QAbstractButton's own (pressed on the key's press, clicked on its release).
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier) {
        event->accept();
        if (!event->isAutoRepeat()) {
            click();
        }
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void GraphicButton::focusInEvent(QFocusEvent* event)
{
    QAbstractButton::focusInEvent(event);
    mPicUp->update();
}

void GraphicButton::focusOutEvent(QFocusEvent* event)
{
    QAbstractButton::focusOutEvent(event);
    mPicUp->update();
}

void GraphicButton::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    const QPointF pos = event->position();
    const bool inside = pos.x() >= 0 && pos.y() >= 0 && pos.x() <= width() && pos.y() <= height();
    // The pointer is still over the button: take the capture again so the hover face leaves
    // when the pointer does.
    if (inside && isVisible() && !holdsCapture()) {
        hover(Twips::fromPixelsF(pos.x()), Twips::fromPixelsF(pos.y()));
    }
}

void GraphicButton::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    // Without the capture (a dialog opened by Click took it) the leave still restores the face.
    if (!holdsCapture()) {
        showFace(mUpDown);
    }
}

void GraphicButton::hideEvent(QHideEvent* event)
{
    QAbstractButton::hideEvent(event);
    releaseCapture();
    showFace(mUpDown);
}

void GraphicButton::resizeEvent(QResizeEvent* event)
{
    QAbstractButton::resizeEvent(event);
    mPicUp->setGeometry(rect());
    placeCaptionVertically();
    if (!mInLayout) {
        emit Resize();
    }
}
