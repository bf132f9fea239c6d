// SPDX-License-Identifier: GPL-3.0-or-later
// The reference for Zaft's idle and load figures: a bare Qt Widgets application whose only
// work is a one-second timer that does nothing, the same heartbeat as Zaft's engine tick.
// Run it under the same platform plug-in as the program it is compared with
// (QT_QPA_PLATFORM=offscreen in bench_held); it runs until it is killed.

#include <QApplication>
#include <QTimer>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QTimer tick;
    tick.setInterval(1000);
    QObject::connect(&tick, &QTimer::timeout, &app, [] {});
    tick.start();
    return QApplication::exec();
}
