// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

class QTimer;

// A text cursor blinks only while someone is at the keyboard. Qt blinks the cursor of a
// focused text field for as long as the window is active, repainting it twice a second; a
// settings window left open (or shown without a notification area) would wake the program
// for nothing all day. After `quietMs` without a key press, click or wheel turn the cursor
// stops blinking and stays drawn, as desktops that time the blink out do; the next input
// brings the blinking back.
class CursorBlink : public QObject
{
    Q_OBJECT
public:
    // Watches the application's input from now on; a second call only sets the quiet time.
    static void Install(int quietMs = DefaultQuietMs);
    static constexpr int DefaultQuietMs = 10000;
    // Whether the blinking is stopped now (for tests).
    static bool Stopped();

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit CursorBlink(QObject* parent);
    void Quiet();
    void Resume();

    QTimer* mQuiet = nullptr;
    // The flash time to bring back; 0 while blinking.
    int mSavedFlashTime = 0;
};
