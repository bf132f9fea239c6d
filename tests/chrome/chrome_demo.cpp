// SPDX-License-Identifier: GPL-3.0-or-later
// Shows the chrome demonstration window.
//
//   chrome_demo                 show the window; its close picture (or OK, Cancel) ends it
//   chrome_demo --ready         also move the pointer onto "Send Now", wait until the hover
//                               face is on the screen, then print
//                               "ready <x> <y> <width> <height> <closeX> <closeY> <id>"
//                               (window rectangle and close picture centre in screen
//                               pixels, native window id)
//   chrome_demo --grab FILE     render the window into FILE and end (no display needed)
//   chrome_demo --art FILE      render every picture of the set into FILE and end
//
// It prints "quit" when the window's close picture is pressed; the exit code is 0.
#include "ChromeDemo.h"

#include "chrome/GraphicButton.h"
#include "chrome/frmDesigner.h"
#include "chrome/picClose.h"

#include <QApplication>
#include <QCursor>
#include <QDeadlineTimer>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <QWindow>

#include <functional>

namespace
{

// True once the screen shows the hover face at the button's centre.
bool hoverOnScreen(GraphicButton* button)
{
    if (button->shownFace() != button->UpDown() + 2) {
        return false;
    }
    // Two pixels in from the left edge the face is not stretched and carries no caption.
    const QPoint probe = button->mapToGlobal(QPoint(2, button->height() / 2));
    const QImage shot = button->screen()->grabWindow(0, probe.x(), probe.y(), 1, 1).toImage();
    const QImage face = button->org(button->UpDown() + 2).toImage();
    const QColor expected = face.pixelColor(2, face.height() / 2);
    const QColor seen = shot.pixelColor(0, 0);
    return qAbs(seen.red() - expected.red()) < 4 && qAbs(seen.green() - expected.green()) < 4 &&
           qAbs(seen.blue() - expected.blue()) < 4;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTextStream out(stdout);

    if (args.size() >= 3 && args.at(1) == QLatin1String("--art")) {
        QWidget* sheet = makeArtSheet();
        const bool ok = sheet->grab().save(args.at(2));
        delete sheet;
        return ok ? 0 : 1;
    }

    ChromeDemo demo;
    QObject::connect(&demo, &ChromeDemo::quitRequested, [&out] {
        out << "quit\n";
        out.flush();
    });

    if (args.size() >= 3 && args.at(1) == QLatin1String("--grab")) {
        demo.show();
        app.processEvents();
        return demo.grab().save(args.at(2)) ? 0 : 1;
    }

    demo.move(60, 50);
    demo.show();

    if (args.contains(QLatin1String("--ready"))) {
        QTimer::singleShot(0, &demo, [&demo, &out] {
            GraphicButton* target = demo.cmdSendNow;
            auto waitFor = [](const std::function<bool()>& condition, int ms) {
                QDeadlineTimer deadline(ms);
                while (!condition() && !deadline.hasExpired()) {
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
                    QThread::msleep(20);
                }
                return condition();
            };
            // The pointer can only move onto the button once the window is on the screen.
            waitFor([&demo] { return demo.windowHandle() && demo.windowHandle()->isExposed(); },
                    10000);
            // Then move it there, a pixel further each time, until the hover face shows.
            for (int step = 0; step < 10 && !hoverOnScreen(target); ++step) {
                QCursor::setPos(target->mapToGlobal(
                    QPoint(target->width() * 2 / 3 + step, target->height() / 2)));
                waitFor([target] { return hoverOnScreen(target); }, 1000);
            }
            const QRect r = demo.frameGeometry();
            const QPoint close =
                demo.picCloseButton->mapToGlobal(demo.picCloseButton->rect().center());
            out << (hoverOnScreen(target) ? "ready " : "nohover ") << r.x() << ' ' << r.y() << ' '
                << r.width() << ' ' << r.height() << ' ' << close.x() << ' ' << close.y() << ' '
                << demo.fd->hwnd() << '\n';
            out.flush();
        });
    }
    return app.exec();
}
