// SPDX-License-Identifier: GPL-3.0-or-later
#include "notify/mdlUtils.h"

#include "chrome/frmDesigner.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace mdlUtils
{

namespace
{
std::optional<QRect> workAreaOverride;

qint16 Clamp16(int value)
{
    return qint16(qBound(-32768, value, 32767));
}
} // namespace

void GetWorkArea(qint16& left, qint16& top, qint16& right, qint16& bottom)
{
    QRect area;
    if (workAreaOverride) {
        area = *workAreaOverride;
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        area = screen->availableGeometry();
    }
    left = Clamp16(area.left());
    top = Clamp16(area.top());
    right = Clamp16(area.left() + area.width());
    bottom = Clamp16(area.top() + area.height());
}

void SetTopMost(QWidget* window, bool on)
{
    if (!window) {
        return;
    }
    Qt::WindowFlags wanted = window->windowFlags();
    wanted.setFlag(Qt::WindowStaysOnTopHint, on);
    frmDesigner::SetWindowFlagsInPlace(window, wanted);
    if (on && window->isVisible()) {
        window->raise();
    }
}

void SetWorkArea(std::optional<QRect> area)
{
    workAreaOverride = area;
}

} // namespace mdlUtils
