// SPDX-License-Identifier: GPL-3.0-or-later
#include "chrome/RoundedCorners.h"

#include "chrome/PropertyBag.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cstdlib>

namespace
{

// The pixels of a pen line from a to b, both ends included.
QRegion linePixels(const QLine& line)
{
    QRegion region;
    int x = line.x1();
    int y = line.y1();
    const int dx = std::abs(line.x2() - x);
    const int dy = -std::abs(line.y2() - y);
    const int sx = x < line.x2() ? 1 : -1;
    const int sy = y < line.y2() ? 1 : -1;
    if (dy == 0 || dx == 0) {
        return QRegion(QRect(line.p1(), line.p2()).normalized());
    }
    int err = dx + dy;
    for (;;) {
        region += QRect(x, y, 1, 1);
        if (x == line.x2() && y == line.y2()) {
            break;
        }
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
    return region;
}

} // namespace

RoundedCorners::RoundedCorners(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("RoundedCorners"));
    // Segment 0 exists from the start; the other 31 come with the first layout.
    mLine.append(QLine());
    mLineVisible.append(false);
    // Nothing is drawn until the first layout, and nothing may cover the window meanwhile.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void RoundedCorners::setTitleSpace(qint32 pixels)
{
    if (pixels < 0) {
        return;
    }
    mTitleSpace = pixels;
    layoutLines();
    emit TitleSpaceChanged();
}

void RoundedCorners::ReadProperties(const PropertyBag& bag)
{
    setTitleSpace(bag.ReadProperty(QStringLiteral("TitleSpace"), 0).toInt());
}

void RoundedCorners::WriteProperties(PropertyBag& bag) const
{
    bag.WriteProperty(QStringLiteral("TitleSpace"), mTitleSpace);
}

void RoundedCorners::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutLines();
}

void RoundedCorners::layoutLines()
{
    if (!mLinesCreated) {
        while (mLine.size() < LineCount) {
            mLine.append(QLine());
            mLineVisible.append(false);
        }
        mLinesCreated = true;
    }
    // Positions are worked out in 64 bits: a very large title gap must not overflow.
    const qint64 W = qint64(width()) - 1;
    const qint64 H = qint64(height()) - 1;
    const qint64 TS = mTitleSpace;
    struct Seg {
        qint64 x1, y1, x2, y2;
    };
    // The gap follows the heading: after the top-left corner, or before the top-right one
    // when the control lays out right to left.
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const qint64 L = rtl ? 6 : TS + 6;
    const qint64 R = rtl ? W - 5 - TS : W - 5;
    const Seg segs[LineCount] = {
        {L, 0, R, 0},                 // top edge
        {W, 6, W, H - 6},             // right edge
        {6, H, W - 5, H},             // bottom edge
        {0, 6, 0, H - 6},             // left edge
        {0, 6, 1, 5},                 // top-left corner
        {1, 5, 1, 4},                 //
        {1, 4, 2, 3},                 //
        {2, 3, 3, 2},                 //
        {3, 2, 4, 1},                 //
        {4, 1, 5, 1},                 //
        {5, 1, 6, 0},                 //
        {0, H - 6, 1, H - 5},         // bottom-left corner
        {1, H - 5, 1, H - 4},         //
        {1, H - 4, 2, H - 3},         //
        {2, H - 3, 3, H - 2},         //
        {3, H - 2, 4, H - 1},         //
        {4, H - 1, 5, H - 1},         //
        {5, H - 1, 6, H},             //
        {W, H - 6, W - 1, H - 5},     // bottom-right corner
        {W - 1, H - 5, W - 1, H - 4}, //
        {W - 1, H - 4, W - 2, H - 3}, //
        {W - 2, H - 3, W - 3, H - 2}, //
        {W - 3, H - 2, W - 4, H - 1}, //
        {W - 4, H - 1, W - 5, H - 1}, //
        {W - 5, H - 1, W - 6, H},     //
        {W, 6, W - 1, 5},             // top-right corner
        {W - 1, 5, W - 1, 4},         //
        {W - 1, 4, W - 2, 3},         //
        {W - 2, 3, W - 3, 2},         //
        {W - 3, 2, W - 4, 1},         //
        {W - 4, 1, W - 5, 1},         //
        {W - 5, 1, W - 6, 0},         //
    };
    auto clamp32 = [](qint64 v) { return int(std::clamp<qint64>(v, -0x40000000LL, 0x3FFFFFFFLL)); };
    mOutline = QRegion();
    const QRect bounds = rect();
    for (int i = 0; i < LineCount; ++i) {
        const Seg& s = segs[i];
        mLine[i] = QLine(clamp32(s.x1), clamp32(s.y1), clamp32(s.x2), clamp32(s.y2));
        mLineVisible[i] = true;
        // A title gap wider than the frame leaves no top edge rather than one drawn backwards
        // over the top-right corner.
        if (i == 0 && s.x1 > s.x2) {
            mLineVisible[i] = false;
            continue;
        }
        mOutline += linePixels(mLine[i]) & bounds;
    }
    // Only the outline's pixels are painted and hit: the rest of the control lets the window
    // and the controls beneath show through and take the mouse.
    if (mOutline.isEmpty()) {
        setAttribute(Qt::WA_TransparentForMouseEvents, true);
        clearMask();
    } else {
        setAttribute(Qt::WA_TransparentForMouseEvents, false);
        setMask(mOutline);
    }
    update();
}

void RoundedCorners::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange && mLinesCreated) {
        layoutLines();
    }
}

void RoundedCorners::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    QPainter p(this);
    for (const QRect& r : mOutline) {
        p.fillRect(r, Qt::white);
    }
}
