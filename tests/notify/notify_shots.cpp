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
#include "util/Screenshots.h"

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QScreen>
#include <QToolTip>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: notify_shots OUTDIR [en|he|de|fr|es]...\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    // English and Hebrew unless other languages are named after OUTDIR.
    const QList<ShotLanguage> languages =
        ShotLanguages(argc, argv, 2, {QStringLiteral("en"), QStringLiteral("he")});
    for (const auto& [langId, tag] : languages) {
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
        if (!fb->view() || !ShootWindow(fb->view(), name.arg(QStringLiteral("balloon"), tag))) {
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
            !ShootWindow(view, name.arg(QStringLiteral("balloon-tooltip"), tag),
                   tip->frameGeometry())) {
            std::fprintf(stderr, "no tool tip\n");
            return 1;
        }
        QCursor::setPos(0, 0);
        QToolTip::hideText();
        fb->lblSetDelTime_Click();
        if (!fb->picker() ||
            !ShootWindow(fb->picker(), name.arg(QStringLiteral("seltime"), tag))) {
            return 1;
        }
        std::printf("%s: done\n", tag);
    }
    return 0;
}
