// SPDX-License-Identifier: GPL-3.0-or-later
// Screenshots of a balloon counting down and of the send-time picker opened from it, in
// English and in Hebrew (right to left), taken from the screen of the current X display, on
// Saturday 12 December of the test clock:
//
//     notify_shots OUTDIR [LANG]...   (run under xvfb-run with QT_QPA_PLATFORM=xcb)
//
// writes OUTDIR/notify-balloon-en.png, notify-balloon-tooltip-en.png (the pointer resting on
// Message Info), notify-seltime-en.png and the same three with "-he" (or with the tags of the languages named). The mail client is the stand-in's in-process model, as in the tests.

#include "NotifyFixture.h"

#include "chrome/LinkLabel.h"
#include "notify/frmSelTime.h"

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QScreen>
#include <QToolTip>

#include <cstdio>

namespace
{

bool Shoot(QWidget* window, const QString& path, QRect also = {})
{
    if (!QTest::qWaitForWindowExposed(window)) {
        return false;
    }
    // Let the window system finish drawing before the screen is read.
    QTest::qWait(300);
    const int m = 12;
    const QRect area = window->frameGeometry().united(also).adjusted(-m, -m, m, m);
    const QPixmap shot =
        window->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    return shot.save(path);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: notify_shots OUTDIR [en|he|de|fr|es]...\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    // English and Hebrew unless other languages are named after OUTDIR.
    const QList<std::pair<int, const char*>> languages{
        {1, "en"}, {2, "he"}, {3, "de"}, {4, "fr"}, {5, "es"}};
    QList<QByteArray> wanted;
    for (int i = 2; i < argc; ++i) {
        wanted << QByteArray(argv[i]);
    }
    if (wanted.isEmpty()) {
        wanted = {"en", "he"};
    }
    for (const auto& [langId, tag] : languages) {
        if (!wanted.contains(QByteArray(tag))) {
            continue;
        }
        NotifyFixture f;
        // Saturday 12 December: the picker's calendar must show that day whatever the
        // system's first day of the week (the target runs this with a Monday-first locale).
        f.clock.current = QDateTime(QDate(2026, 12, 12), QTime(12, 0), Qt::UTC);
        mdlUtils::SetWorkArea(std::nullopt);
        mdlDB::ExecuteCommit(mdlDB::Sql::UpdateDefaultLang(langId));
        mdlLang::LoadLanguage();
        // Ten minutes, so that the slide-in does not eat up the countdown on show.
        f.settings.SetDelayTime(600);
        frmBaloon* fb = f.send(NotifyFixture::Mail(QStringLiteral("Lunch on Friday?")));
        if (!fb || !f.tickUntil([fb] { return fb->MsgState() == frmBaloon::StepDispatch; })) {
            std::fprintf(stderr, "the balloon did not come up\n");
            return 1;
        }
        f.pulse();
        const QString name = QStringLiteral("%1/notify-%2-%3.png").arg(out);
        if (!fb->view() || !Shoot(fb->view(), name.arg(QStringLiteral("balloon"), QLatin1String(tag)))) {
            return 1;
        }
        // The pointer rests on Message Info of the balloon, which is not the active window.
        BaloonView* view = fb->view();
        QCursor::setPos(view->lblMsgInfo->mapToGlobal(view->lblMsgInfo->rect().center()));
        QLabel* tip = nullptr;
        if (!QTest::qWaitFor([&] {
                tip = view->lblMsgInfo->findChild<QLabel*>(QStringLiteral("qtooltip_label"));
                return tip && tip->isVisible();
            }) ||
            !Shoot(view, name.arg(QStringLiteral("balloon-tooltip"), QLatin1String(tag)),
                   tip->frameGeometry())) {
            std::fprintf(stderr, "no tool tip\n");
            return 1;
        }
        QCursor::setPos(0, 0);
        QToolTip::hideText();
        fb->lblSetDelTime_Click();
        if (!fb->picker() ||
            !Shoot(fb->picker(), name.arg(QStringLiteral("seltime"), QLatin1String(tag)))) {
            return 1;
        }
        std::printf("%s: done\n", tag);
    }
    return 0;
}
