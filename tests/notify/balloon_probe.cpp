// SPDX-License-Identifier: GPL-3.0-or-later
// One held mail's balloon on the current X display, for end-to-end scripts that drive it with
// a real window manager, pointer and keyboard (tests/notify/balloon_x11.sh):
//
//     balloon_probe     (run with QT_QPA_PLATFORM=xcb)
//
// It shows a balloon for the mail "Probe", and one for an older mail beside it (the stand-in's in-process model as the mail
// client, as in the unit tests; the engine ticks every 200 ms on a frozen clock, so the
// countdown stands still) and a plain window "Probe other" that plays the application the
// user works in. It writes one line per event to standard output:
//     ready WID X Y WIDTH HEIGHT   the balloon's window and its frame on the screen
//     older WID                    the window of an older balloon shown beside it
//     released N                   the balloon has seen N left-button releases
//     shown WID                    after "showall": the balloon's window (it may be new)
//     parked SUBJECT               the mail has arrived in "MailOnHold"
// and reads commands, one a line, from standard input:
//     showall   the tray's Show All, as its menu item calls it
//     lang N    the display language N (1 English ... 5 Spanish), as a Save in the settings
//               window changes it; answers "lang N" once the balloons are laid out again
//     quit      ends with exit code 0

#include "NotifyFixture.h"

#include "notify/BaloonView.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace
{

void Say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

QString Frame(const QWidget* w)
{
    const QRect r = w->frameGeometry();
    return QStringLiteral("%1 %2 %3 %4 %5")
        .arg(w->winId())
        .arg(r.x())
        .arg(r.y())
        .arg(r.width())
        .arg(r.height());
}

// Counts the left-button releases that reach a balloon's window.
class Releases : public QObject
{
public:
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonRelease && watched->isWidgetType() &&
            qobject_cast<BaloonView*>(static_cast<QWidget*>(watched)->window()) &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
            watched == static_cast<QWidget*>(watched)->window()) {
            Say(QStringLiteral("released %1").arg(++count));
        }
        return false;
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    NotifyFixture f;
    mdlUtils::SetWorkArea(std::nullopt);
    mdlDB::ExecuteCommit(mdlDB::Sql::UpdateDefaultLang(1));
    mdlLang::LoadLanguage();
    f.settings.SetDelayTime(600);
    const QString subject = QStringLiteral("Probe");
    // An older balloon beside it: the window manager must never hand it the keyboard.
    frmBaloon* older = f.send(NotifyFixture::Mail(QStringLiteral("Probe older")));
    frmBaloon* fb = older ? f.send(NotifyFixture::Mail(subject)) : nullptr;
    if (!fb || !f.tickUntil([fb] {
            return fb->MsgState() == frmBaloon::StepDispatch && fb->view() &&
                   fb->view()->isVisible();
        })) {
        std::fprintf(stderr, "the balloon did not come up\n");
        return 1;
    }
    if (!f.tickUntil([older] { return older->view() && older->view()->isVisible(); })) {
        std::fprintf(stderr, "the older balloon did not come up\n");
        return 1;
    }
    if (!QTest::qWaitForWindowExposed(fb->view())) {
        std::fprintf(stderr, "the balloon was not exposed\n");
        return 1;
    }
    QWidget other;
    other.setWindowTitle(QStringLiteral("Probe other"));
    other.setGeometry(40, 40, 300, 200);
    other.show();
    if (!QTest::qWaitForWindowExposed(&other)) {
        return 1;
    }

    Releases releases;
    app.installEventFilter(&releases);

    const QPointer<frmBaloon> balloon = fb;
    bool parked = false;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // The engine's tick without moving the clock: the countdown stands still.
        f.engine->pulse();
        try {
            if (!parked && f.subjectsIn(NotifyFixture::holdFolder()).contains(subject)) {
                parked = true;
                Say(QStringLiteral("parked ") + subject);
            }
        } catch (const Ol::OlError&) {
            // "MailOnHold" is made when the first mail is parked.
        }
    });
    tick.start(200);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer - 1);
        if (n <= 0) {
            input.setEnabled(false);
            return;
        }
        const QString text = QString::fromLocal8Bit(buffer, int(n));
        for (const QString& command : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (command == QLatin1String("showall")) {
                f.winMng().ShowAll();
                if (balloon && balloon->view()) {
                    Say(QStringLiteral("shown %1").arg(balloon->view()->winId()));
                }
            } else if (command.startsWith(QLatin1String("lang "))) {
                const int lang = command.mid(5).toInt();
                mdlDB::ExecuteCommit(mdlDB::Sql::UpdateDefaultLang(lang));
                mdlLang::LoadLanguage();
                f.engine->bChangeLang = true;
                f.engine->pulse();
                Say(QStringLiteral("lang %1").arg(lang));
            } else if (command == QLatin1String("quit")) {
                // Not quit(): it first asks every window to close, and a visible balloon
                // refuses (closing it only hides it), which would cancel the quit.
                QCoreApplication::exit(0);
            }
        }
    });

    Say(QStringLiteral("older %1").arg(older->view()->winId()));
    Say(QStringLiteral("ready ") + Frame(fb->view()));
    return app.exec();
}
