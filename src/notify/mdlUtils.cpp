// SPDX-License-Identifier: GPL-3.0-or-later
#include "notify/mdlUtils.h"

#include "chrome/frmDesigner.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <vector>

namespace mdlUtils
{

namespace
{
// The rectangle a test has put in place of the screen's; while it is set, GetWorkArea reports it
// and never asks the screen.
std::optional<QRect> workAreaOverride;

// Saturates rather than wraps: 40000 becomes 32767 and -40000 becomes -32768.
qint16 Clamp16(int value)
{
    return qint16(qBound(-32768, value, 32767));
}
xcb_atom_t Atom(xcb_connection_t* connection, const char* name)
{
    // Interns the name with only_if_exists 0, so the server creates the atom if it is new; a
    // failed request gives XCB_ATOM_NONE, and the malloc'd reply is freed with free.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return atom;
}

// Lists WM_TAKE_FOCUS among the X11 window's protocols, or takes it out.
void SetTakeFocusProtocol(QWidget* window, bool on)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection() || !window->testAttribute(Qt::WA_WState_Created)) {
        return;
    }
    xcb_connection_t* connection = x11->connection();
    // Static, so both atoms are looked up on the first call, with that call's connection, and kept
    // for every later call.
    static const xcb_atom_t protocols = Atom(connection, "WM_PROTOCOLS");
    static const xcb_atom_t takeFocus = Atom(connection, "WM_TAKE_FOCUS");
    if (protocols == XCB_ATOM_NONE || takeFocus == XCB_ATOM_NONE) {
        return;
    }
    const auto id = xcb_window_t(window->winId());
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, id, protocols, XCB_ATOM_ATOM, 0, 32), nullptr);
    std::vector<xcb_atom_t> list;
    // An absent or unreadable property leaves the list empty; the request reads at most 32 items
    // of 32 bits.
    if (reply && reply->format == 32) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        const int count = xcb_get_property_value_length(reply) / int(sizeof(xcb_atom_t));
        list.assign(atoms, atoms + count);
    }
    free(reply);
    const auto at = std::find(list.begin(), list.end(), takeFocus);
    // Nothing is written when the list already has the wanted state, for example when
    // WM_TAKE_FOCUS is listed and on is true.
    if (on == (at != list.end())) {
        return;
    }
    if (on) {
        list.push_back(takeFocus);
    } else {
        list.erase(at);
    }
    // Writes the whole edited list back in place of the old one, and flushes so the window manager
    // sees it now.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, protocols, XCB_ATOM_ATOM, 32,
                        uint32_t(list.size()), list.data());
    xcb_flush(connection);
}

} // namespace

void SetTakesFocus(QWidget* window, bool on)
{
    if (!window) {
        return;
    }
    Qt::WindowFlags wanted = window->windowFlags();
    wanted.setFlag(Qt::WindowDoesNotAcceptFocus, !on);
    frmDesigner::SetWindowFlagsInPlace(window, wanted);
    SetTakeFocusProtocol(window, on);
}

bool TakesFocus(const QWidget* window)
{
    return window && !window->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus);
}

void GetWorkArea(qint16& left, qint16& top, qint16& right, qint16& bottom)
{
    // With no override and no primary screen, the area stays an empty QRect and all four edges
    // come out 0.
    QRect area;
    if (workAreaOverride) {
        area = *workAreaOverride;
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        area = screen->availableGeometry();
    }
    left = Clamp16(area.left());
    top = Clamp16(area.top());
    // Uses left + width rather than QRect::right(), which is one less: left 0 and width 1920 give
    // 1920.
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
    // Raises a visible window at once so that it is on top straight away.
    if (on && window->isVisible()) {
        window->raise();
    }
}

void SetWorkArea(std::optional<QRect> area)
{
    workAreaOverride = area;
}

} // namespace mdlUtils
