// SPDX-License-Identifier: GPL-3.0-or-later
#include "chrome/frmDesigner.h"

#include "chrome/ChromeAccessible.h"
#include "chrome/FocusFrame.h"
#include "chrome/Twips.h"
#include "chrome/picClose.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace
{

// The look every client gets.
constexpr quint32 BodyLight = frmDesigner::RGB(213, 213, 213);
constexpr quint32 BodyWhite = frmDesigner::RGB(255, 255, 255);
constexpr double BodyRatio = 0.17;
constexpr int BodyTopPx = 26;
constexpr quint32 TitleLight = frmDesigner::RGB(253, 176, 122);
constexpr quint32 TitleDark = frmDesigner::RGB(219, 113, 3);
constexpr int TitleBottomPx = 27;
constexpr int CornerEllipsePx = 5;
// The three-dimensional light colour of the system palette.
constexpr quint32 EdgeColour = 0x80000016u;

int buttonMask(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton:
        return frmDesigner::vbLeftButton;
    case Qt::RightButton:
        return frmDesigner::vbRightButton;
    case Qt::MiddleButton:
        return frmDesigner::vbMiddleButton;
    default:
        return 0;
    }
}

int shiftMask(Qt::KeyboardModifiers modifiers)
{
    int mask = 0;
    if (modifiers & Qt::ShiftModifier) {
        mask |= frmDesigner::vbShiftMask;
    }
    if (modifiers & Qt::ControlModifier) {
        mask |= frmDesigner::vbCtrlMask;
    }
    if (modifiers & Qt::AltModifier) {
        mask |= frmDesigner::vbAltMask;
    }
    return mask;
}

// Row of a position given in units, rounding towards minus infinity.
qint64 rowOf(qint64 unit, int unitsPerPixel)
{
    return unit >= 0 ? unit / unitsPerPixel : -((-unit + unitsPerPixel - 1) / unitsPerPixel);
}

void fillRow(QImage& image, qint64 row, QRgb colour)
{
    if (row < 0 || row >= image.height()) {
        return;
    }
    auto* pixels = reinterpret_cast<QRgb*>(image.scanLine(int(row)));
    std::fill(pixels, pixels + image.width(), colour);
}

// A one-pixel line from a to b, both ends included, within bounds; the lines here are
// horizontal or vertical.
void drawEdge(QPainter& p, const QRect& bounds, QPoint a, QPoint b, const QColor& colour)
{
    const QRect r = QRect(a, b).normalized() & bounds;
    if (!r.isEmpty()) {
        p.fillRect(r, colour);
    }
}

} // namespace

frmDesigner::frmDesigner(QObject* parent) : QObject(parent) {}

frmDesigner::~frmDesigner()
{
    if (mClient) {
        mClient->removeEventFilter(this);
    }
}

QWidget* frmDesigner::Client() const
{
    return mClient.data();
}

void frmDesigner::setClient(QWidget* client)
{
    DisarmDrag();
    if (mClient) {
        mClient->removeEventFilter(this);
    }
    mClient = client;
    mSurface = QImage();
    mBody = QImage();
    if (!client) {
        mHwnd = 0;
        return;
    }
    client->installEventFilter(this);
    // Assistive technology hears of it as a dialog, not as an unnamed part of a window.
    ChromeAccessible::DescribeWindow(client);
    // Qt's own controls (text fields, lists) show their focus and selection in the chrome's
    // orange, as the drawn controls do.
    QPalette palette = client->palette();
    palette.setColor(QPalette::Highlight, FocusFrame::Orange);
    client->setPalette(palette);
    // The look at once (a later resize rebuilds it). The native window is not forced into
    // being here: flags given before it exists are built into it, whereas on X11 a window
    // made early and changed afterwards is made anew at its next show, and one made before
    // its children loses track of its position under some window managers.
    mClient_Resize();
    mHwnd = client->internalWinId();
}

WId frmDesigner::hwnd() const
{
    if (!mClient) {
        return 0;
    }
    // The native window's own id, read live: it stays right where the window system has
    // replaced the native window behind the widget's back.
    const QWindow* window = mClient->windowHandle();
    return window && window->handle() ? window->winId() : mHwnd;
}

// ---------------------------------------------------------------- style properties

Qt::WindowFlags frmDesigner::windowStyle() const
{
    return mClient ? mClient->windowFlags() : Qt::WindowFlags();
}

void frmDesigner::SetWindowFlagsInPlace(QWidget* window, Qt::WindowFlags flags)
{
    if (flags == window->windowFlags()) {
        return;
    }
    QWindow* native = window->windowHandle();
    if (native && window->testAttribute(Qt::WA_WState_Created)) {
        window->overrideWindowFlags(flags);
        native->setFlags(flags);
    } else {
        window->setWindowFlags(flags);
    }
}

bool frmDesigner::applyWindowStyle(Qt::WindowFlags flags)
{
    if (!mClient) {
        return false;
    }
    SetWindowFlagsInPlace(mClient, flags);
    pRedraw();
    return mClient->windowFlags() == flags;
}

bool frmDesigner::setStyleBit(Qt::WindowFlags bits, bool on)
{
    Qt::WindowFlags flags = windowStyle();
    if (on) {
        flags |= bits;
    } else {
        flags &= ~bits;
    }
    return applyWindowStyle(flags);
}

bool frmDesigner::ControlBox() const
{
    return windowStyle().testFlag(Qt::WindowSystemMenuHint);
}
void frmDesigner::setControlBox(bool on)
{
    setStyleBit(Qt::WindowSystemMenuHint, on);
}

bool frmDesigner::MaxButton() const
{
    return windowStyle().testFlag(Qt::WindowMaximizeButtonHint);
}
void frmDesigner::setMaxButton(bool on)
{
    setStyleBit(Qt::WindowMaximizeButtonHint, on);
}

bool frmDesigner::MinButton() const
{
    return windowStyle().testFlag(Qt::WindowMinimizeButtonHint);
}
void frmDesigner::setMinButton(bool on)
{
    setStyleBit(Qt::WindowMinimizeButtonHint, on);
}

bool frmDesigner::Sizable() const
{
    return mClient && mClient->minimumSize() != mClient->maximumSize();
}
void frmDesigner::setSizable(bool on)
{
    if (!mClient) {
        return;
    }
    if (on) {
        mClient->setMinimumSize(0, 0);
        mClient->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        mClient->setFixedSize(mClient->size());
    }
    pRedraw();
}

bool frmDesigner::Titlebar() const
{
    const Qt::WindowFlags flags = windowStyle();
    if (!mClient || flags.testFlag(Qt::FramelessWindowHint)) {
        return false;
    }
    // Without "customise" the window system gives a title bar of its own accord.
    return !flags.testFlag(Qt::CustomizeWindowHint) || flags.testFlag(Qt::WindowTitleHint);
}
void frmDesigner::setTitlebar(bool on)
{
    Qt::WindowFlags flags = windowStyle();
    // Only the frameless hint: with "customise" and any button hint set, Qt would bring the
    // frame back the next time it adjusts the flags.
    if (on) {
        flags &= ~Qt::FramelessWindowHint;
        flags |= Qt::WindowTitleHint;
    } else {
        flags |= Qt::FramelessWindowHint;
    }
    applyWindowStyle(flags);
}

bool frmDesigner::ToolWindow() const
{
    return mClient && mClient->windowType() == Qt::Tool;
}
void frmDesigner::setToolWindow(bool on)
{
    if (!mClient) {
        return;
    }
    const Qt::WindowType type = mClient->windowType();
    Qt::WindowType newType = type;
    if (on) {
        newType = Qt::Tool;
    } else if (type == Qt::Tool) {
        newType = Qt::Window;
    }
    applyWindowStyle((windowStyle() & ~Qt::WindowType_Mask) | newType);
}

bool frmDesigner::TopMost() const
{
    return windowStyle().testFlag(Qt::WindowStaysOnTopHint);
}
void frmDesigner::setTopMost(bool on)
{
    setStyleBit(Qt::WindowStaysOnTopHint, on);
}

bool frmDesigner::WhatsThisButton() const
{
    return windowStyle().testFlag(Qt::WindowContextHelpButtonHint);
}
void frmDesigner::setWhatsThisButton(bool on)
{
    setStyleBit(Qt::WindowContextHelpButtonHint, on);
}

// ---------------------------------------------------------------- mouse and menu

bool frmDesigner::inrange(double value, double low, double high)
{
    return low <= value && value <= high;
}

void frmDesigner::mClient_MouseDown(int Button, int Shift, float X, float Y)
{
    Q_UNUSED(Shift);
    if (Button != vbLeftButton || !mClient) {
        return;
    }
    ArmDrag(QCursor::pos());
    const auto* pic = mClient->findChild<QWidget*>(QStringLiteral("picClose"));
    if (!pic || !pic->isVisibleTo(mClient)) {
        return;
    }
    const QPoint topLeft = pic->mapTo(mClient.data(), QPoint(0, 0));
    const double left = Twips::fromPixels(topLeft.x());
    const double top = Twips::fromPixels(topLeft.y());
    const double width = Twips::fromPixels(pic->width());
    const double height = Twips::fromPixels(pic->height());
    if (inrange(X, left, left + width) && inrange(Y, top, top + height)) {
        // Last: a handler may let this designer go.
        emit Quit();
    }
}

void frmDesigner::mClient_MouseDown(const QWidget* from, const QMouseEvent* event)
{
    if (!mClient || !from || !event) {
        return;
    }
    QPointF pos = event->position();
    if (from != mClient) {
        pos = mClient->isAncestorOf(from) ? from->mapTo(mClient.data(), pos)
                                          : mClient->mapFromGlobal(from->mapToGlobal(pos));
    }
    if (event->button() == Qt::LeftButton) {
        ArmDrag(event->globalPosition());
    }
    mClient_MouseDown(buttonMask(event->button()), shiftMask(event->modifiers()),
                      float(Twips::fromPixelsF(pos.x())), float(Twips::fromPixelsF(pos.y())));
}

void frmDesigner::mClient_MouseUp(int Button, int Shift, float X, float Y)
{
    Q_UNUSED(Shift);
    Q_UNUSED(X);
    Q_UNUSED(Y);
    const QPoint cursor = QCursor::pos();
    if (Button == vbRightButton && mAutoSysMenu) {
        ShowSysMenu(cursor.x(), cursor.y());
    }
}

void frmDesigner::pRedraw()
{
    if (mClient) {
        mClient->update();
    }
}

void frmDesigner::ShowSysMenu(int X, int Y)
{
    if (!mClient) {
        return;
    }
    if (!mSysMenu) {
        mSysMenu = new QMenu(mClient);
        mSysMenu->setObjectName(QStringLiteral("SysMenu"));
        QPointer<QWidget> client = mClient;
        mSysMenu->addAction(tr("&Restore"), mSysMenu, [client] {
            if (client) {
                client->showNormal();
            }
        });
        mSysMenu->addAction(tr("Mi&nimize"), mSysMenu, [client] {
            if (client) {
                client->showMinimized();
            }
        });
        mSysMenu->addAction(tr("Ma&ximize"), mSysMenu, [client] {
            if (client) {
                client->showMaximized();
            }
        });
        mSysMenu->addSeparator();
        mSysMenu->addAction(tr("&Close"), mSysMenu, [client] {
            if (client) {
                client->close();
            }
        });
    }
    const QList<QAction*> actions = mSysMenu->actions();
    const bool changed = mClient->isMaximized() || mClient->isMinimized();
    actions.at(0)->setEnabled(changed);
    actions.at(1)->setEnabled(MinButton() && !mClient->isMinimized());
    actions.at(2)->setEnabled(MaxButton() && !mClient->isMaximized());
    actions.at(4)->setEnabled(ControlBox());
    mSysMenu->popup(QPoint(X, Y));
}

// ---------------------------------------------------------------- the look

void frmDesigner::ForceResize()
{
    mClient_Resize();
}

void frmDesigner::mClient_Resize()
{
    if (!mClient || inResize) {
        return;
    }
    inResize = true;

    setTopMost(true);
    setTitlebar(false);
    setAutoDrag(true);

    const int widthPx = std::max(1, mClient->width());
    const int heightPx = std::max(1, mClient->height());
    mClient->setMask(roundRectRegion(widthPx, heightPx, CornerEllipsePx, CornerEllipsePx));
    // Drawn again at the new size when next painted or asked for.
    mSurface = QImage();
    mBody = QImage();

    inResize = false;
    mClient->update();
}

const QImage& frmDesigner::body() const
{
    if (mBody.isNull()) {
        // The gradients change only from row to row: one pixel wide is all they need.
        mBody = QImage(1, std::max(1, mClient->height()), QImage::Format_RGB32);
        mBody.fill(mClient->palette().color(QPalette::Window));
        // Body: light grey from 26 pixels down, white at 17 % of the way, grey again at the
        // bottom edge. The client's scale is twips, so every pixel row takes fifteen lines.
        const qint32 bodyTop = Twips::roundEven(Twips::fromPixelsF(BodyTopPx));
        const qint32 bodyBottom = Twips::roundEven(Twips::fromPixelsF(mBody.height()));
        make3dform(mBody, Twips::PerPixel, BodyLight, BodyWhite, bodyTop, bodyBottom, BodyRatio);
        // Title band over the first 27 pixels, light to dark orange.
        const qint32 titleBottom = Twips::roundEven(Twips::fromPixelsF(TitleBottomPx));
        make3dform(mBody, Twips::PerPixel, TitleLight, TitleDark, 0, titleBottom, 1.0);
    }
    return mBody;
}

void frmDesigner::paintLook(QPainter& p, const QRect& area) const
{
    const QImage& rows = body();
    const QRect client(0, 0, std::max(1, mClient->width()), rows.height());
    const QRect r = area & client;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        p.fillRect(QRect(r.left(), y, r.width(), 1), QColor(rows.pixel(0, y)));
    }
    // Edge lines on the left, right and bottom; the title band has no top line.
    const QColor edge = resolveColour(EdgeColour, mClient->palette());
    const int sw = client.width();
    const int sh = client.height();
    drawEdge(p, r, {0, 3}, {0, sh - 4}, edge);
    drawEdge(p, r, {sw - 2, 3}, {sw - 2, sh - 4}, edge);
    drawEdge(p, r, {3, sh - 3}, {sw - 4, sh - 3}, edge);
}

const QImage& frmDesigner::surface() const
{
    if (mClient && mSurface.isNull()) {
        mSurface = QImage(std::max(1, mClient->width()), std::max(1, mClient->height()),
                          QImage::Format_RGB32);
        QPainter p(&mSurface);
        paintLook(p, mSurface.rect());
    }
    return mSurface;
}

int frmDesigner::getColor(quint32 cid, quint32 clr)
{
    quint32 value = cid & clr;
    while (value > 255) {
        value /= 256;
    }
    return int(value);
}

QColor frmDesigner::resolveColour(quint32 value, const QPalette& palette)
{
    if (value & 0x80000000u) {
        switch (value & 0xFFu) {
        case 5: // window background
            return palette.color(QPalette::Base);
        case 8: // window text
            return palette.color(QPalette::Text);
        case 15: // button face
            return palette.color(QPalette::Button);
        case 16: // button shadow
            return palette.color(QPalette::Mid);
        case 20: // three-dimensional highlight
            return palette.color(QPalette::Light);
        case 22: // three-dimensional light
            return palette.color(QPalette::Midlight);
        default:
            return palette.color(QPalette::Window);
        }
    }
    return QColor(getColor(value, 0xFF), getColor(value, 0xFF00), getColor(value, 0xFF0000));
}

void frmDesigner::make3dform(QImage& surface, int unitsPerPixel, quint32 colA, quint32 colB,
                             qint32 y1, qint32 y2, double ratio)
{
    if (surface.isNull() || unitsPerPixel < 1) {
        return;
    }
    if (surface.depth() != 32) {
        surface = surface.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    const int rA = getColor(colA, 0xFF);
    const int gA = getColor(colA, 0xFF00);
    const int bA = getColor(colA, 0xFF0000);
    const int rB = getColor(colB, 0xFF);
    const int gB = getColor(colB, 0xFF00);
    const int bB = getColor(colB, 0xFF0000);
    const float dr = float(rA) - float(rB);
    const float dg = float(gA) - float(gB);
    const float db = float(bA) - float(bB);
    const qint64 yMid = Twips::roundEven(double(y1) + double(qint64(y2) - y1) * ratio);

    auto channel = [](double v) { return std::clamp(Twips::roundEven(v), 0, 255); };
    // Lines outside the surface draw nothing, so only the units of its rows are visited.
    const qint64 firstUnit = 0;
    const qint64 lastUnit = qint64(surface.height()) * unitsPerPixel - 1;

    // First half: colA at y1 to colB at yMid.
    for (qint64 i = std::max<qint64>(y1, firstUnit); i <= std::min(yMid, lastUnit); ++i) {
        const double f = yMid == y1 ? 0.0 : double(i - y1) / double(yMid - y1);
        fillRow(surface, rowOf(i, unitsPerPixel),
                qRgb(channel(rA - dr * f), channel(gA - dg * f), channel(bA - db * f)));
    }
    // Second half: back from colB at yMid to colA at y2.
    if (ratio < 1) {
        for (qint64 i = std::max(yMid, firstUnit); i <= std::min<qint64>(y2, lastUnit); ++i) {
            const double f = y2 == yMid ? 0.0 : double(i - yMid) / double(y2 - yMid);
            fillRow(surface, rowOf(i, unitsPerPixel),
                    qRgb(channel(rB + dr * f), channel(gB + dg * f), channel(bB + db * f)));
        }
    }
}

QRegion frmDesigner::roundRectRegion(int width, int height, int ellipseWidth, int ellipseHeight)
{
    QRegion region;
    if (width <= 0 || height <= 0) {
        return region;
    }
    const double a = std::min(double(ellipseWidth), double(width)) / 2.0;
    const double b = std::min(double(ellipseHeight), double(height)) / 2.0;
    auto insetOf = [&](int y) {
        const double cy = y + 0.5;
        double dy = 0.0;
        if (cy < b) {
            dy = b - cy;
        } else if (cy > height - b) {
            dy = cy - (height - b);
        }
        if (dy <= 0.0 || b <= 0.0) {
            return 0;
        }
        const double t = std::max(0.0, 1.0 - (dy * dy) / (b * b));
        const double dx = a * std::sqrt(t);
        return std::max(0, int(std::ceil(a - dx - 0.5)));
    };
    // Rows with the same inset form one band.
    int bandStart = 0;
    int bandInset = insetOf(0);
    for (int y = 1; y <= height; ++y) {
        const int inset = y < height ? insetOf(y) : -1;
        if (inset != bandInset) {
            if (width - 2 * bandInset > 0) {
                region += QRect(bandInset, bandStart, width - 2 * bandInset, y - bandStart);
            }
            bandStart = y;
            bandInset = inset;
        }
    }
    return region;
}

// ---------------------------------------------------------------- the client's events

bool frmDesigner::WatchDrag(QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseMove: {
        const auto* me = static_cast<QMouseEvent*>(event);
        if (!(me->buttons() & Qt::LeftButton)) {
            // The release went somewhere this filter does not see (another window).
            DisarmDrag();
            return false;
        }
        if ((me->globalPosition() - mPressAt).manhattanLength() <
            QApplication::startDragDistance()) {
            return false;
        }
        DisarmDrag();
        if (!mClient) {
            return false;
        }
        if (QWidget* grabber = QWidget::mouseGrabber()) {
            grabber->releaseMouse();
        }
        // The window system moves the window with the pointer from here on.
        if (QWindow* window = mClient->windowHandle()) {
            window->startSystemMove();
        }
        emit MoveStarted();
        return false;
    }
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            DisarmDrag();
        }
        return false;
    default:
        return false;
    }
}

void frmDesigner::ArmDrag(QPointF globalPos)
{
    if (!mAutoDrag || mDragArmed) {
        return;
    }
    // Not a move yet: a window move asked for on a press that is let go at once (a quick
    // click) reaches the window manager after the release, and some (openbox) then move the
    // window with the pointer until the next click. The move starts when the pointer really
    // drags (WatchDrag).
    mDragArmed = true;
    mPressAt = globalPos;
    // Every move and the release, whichever widget the press went to.
    qApp->installEventFilter(this);
}

void frmDesigner::DisarmDrag()
{
    if (mDragArmed) {
        mDragArmed = false;
        qApp->removeEventFilter(this);
    }
}

bool frmDesigner::eventFilter(QObject* watched, QEvent* event)
{
    if (mDragArmed && watched->isWidgetType() &&
        (event->type() == QEvent::MouseMove || event->type() == QEvent::MouseButtonRelease)) {
        // Seen once per widget the event passes on its way up; the first sighting decides.
        WatchDrag(event);
    }
    if (watched != mClient) {
        return QObject::eventFilter(watched, event);
    }
    if (event->type() == picClose::CloseRequest()) {
        // The close picture pressed from the keyboard: the same as a press on it.
        emit Quit();
        return true;
    }
    switch (event->type()) {
    case QEvent::Paint: {
        // The look goes under whatever the client paints itself.
        QPainter p(mClient.data());
        paintLook(p, static_cast<QPaintEvent*>(event)->rect());
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        const auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() == Qt::LeftButton) {
            ArmDrag(me->globalPosition());
        }
        // Nothing of this designer is touched afterwards: Quit's handler may release it.
        mClient_MouseDown(buttonMask(me->button()), shiftMask(me->modifiers()),
                          float(Twips::fromPixelsF(me->position().x())),
                          float(Twips::fromPixelsF(me->position().y())));
        return false;
    }
    case QEvent::MouseButtonRelease: {
        const auto* me = static_cast<QMouseEvent*>(event);
        mClient_MouseUp(buttonMask(me->button()), shiftMask(me->modifiers()),
                        float(Twips::fromPixelsF(me->position().x())),
                        float(Twips::fromPixelsF(me->position().y())));
        break;
    }
    case QEvent::Resize:
        mClient_Resize();
        break;
    case QEvent::WinIdChange:
        mHwnd = mClient->internalWinId();
        break;
    default:
        break;
    }
    return false;
}
