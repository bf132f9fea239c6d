// SPDX-License-Identifier: GPL-3.0-or-later
#include "chrome/CursorBlink.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QStyleHints>
#include <QTimer>

namespace
{
QPointer<CursorBlink> installed;
} // namespace

CursorBlink::CursorBlink(QObject* parent) : QObject(parent)
{
    mQuiet = new QTimer(this);
    mQuiet->setSingleShot(true);
    connect(mQuiet, &QTimer::timeout, this, &CursorBlink::Quiet);
}

void CursorBlink::Install(int quietMs)
{
    if (!installed) {
        installed = new CursorBlink(qApp);
        qApp->installEventFilter(installed);
    }
    installed->mQuiet->setInterval(quietMs);
    installed->mQuiet->start();
}

bool CursorBlink::Stopped()
{
    return installed && installed->mSavedFlashTime > 0;
}

bool CursorBlink::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
    case QEvent::InputMethod:
        // One event reaches the filter once per object it is sent to; only the first of a
        // burst needs to restart the timer.
        if (mSavedFlashTime > 0) {
            Resume();
        }
        mQuiet->start();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void CursorBlink::Quiet()
{
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (flash <= 0) {
        return; // the user's own setting blinks not at all
    }
    mSavedFlashTime = flash;
    // Qt's text fields follow a change of the flash time at once: the cursor is drawn and
    // its timer stops.
    QApplication::setCursorFlashTime(0);
}

void CursorBlink::Resume()
{
    QApplication::setCursorFlashTime(mSavedFlashTime);
    mSavedFlashTime = 0;
}
