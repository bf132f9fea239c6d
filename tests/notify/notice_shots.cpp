// SPDX-License-Identifier: GPL-3.0-or-later
// Screenshots of a held mail as a desktop notification, as a real notification server draws
// it, in English and in Hebrew:
//
//     notice_shots OUTDIR [LANG]...   (run by notice_shots.sh: Xvfb, a private bus, xfce4-notifyd)
//
// writes OUTDIR/notify-notice-en.png and notify-notice-he.png (or those of the languages
// named). The mail client is the stand-in's in-process model, as in the tests.

#include "NotifyFixture.h"

#include "notify/BaloonNotice.h"
#include "util/Screenshots.h"

#include <QApplication>
#include <QImage>
#include <QScreen>

#include <cstdio>

namespace
{

// What the server has drawn on the (black) screen: the box around every lit pixel.
QRect Drawn(const QImage& screen)
{
    QRect box;
    for (int y = 0; y < screen.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(screen.constScanLine(y));
        for (int x = 0; x < screen.width(); ++x) {
            if (qGray(line[x]) > 16) {
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    return box;
}

// The screen once the server has drawn the notification and stopped changing it (it fades
// in): two grabs in a row alike.
QImage Settled(QScreen* screen)
{
    QImage last;
    QImage now;
    if (!QTest::qWaitFor(
            [&] {
                last = now;
                now = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
                return !Drawn(now).isEmpty() && now == last;
            },
            10000)) {
        // Still changing, or nothing drawn: the caller finds no notice to save.
        std::fprintf(stderr, "the screen did not settle\n");
    }
    return now;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: notice_shots OUTDIR [en|he|de|fr|es]...\n");
        return 2;
    }
    if (!BaloonNotice::Chosen()) {
        std::fprintf(stderr, "run with ZAFT_BALLOONS=notifications\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    // English and Hebrew unless other languages are named after OUTDIR.
    const QList<ShotLanguage> languages =
        ShotLanguages(argc, argv, 2, {QStringLiteral("en"), QStringLiteral("he")});
    for (const auto& [langId, tag] : languages) {
        NotifyFixture f;
        NoticeServer::instance().Forget();
        mdlDB::ExecuteCommit(mdlDB::Sql::UpdateDefaultLang(langId));
        mdlLang::LoadLanguage();
        f.settings.SetDelayTime(600);
        frmBaloon* fb = f.send(NotifyFixture::Mail(
            QStringLiteral("Lunch on Friday?"),
            {{QStringLiteral("Ann Smith"), QStringLiteral("ann@example.org")}}));
        if (!fb || !f.tickUntil([fb] { return fb->notice() != nullptr; }) ||
            !QTest::qWaitFor([fb] { return fb->notice() && fb->notice()->id() != 0; }, 10000)) {
            std::fprintf(stderr, "the notification did not come up\n");
            return 1;
        }
        const QImage screen = Settled(app.primaryScreen());
        const QRect box = Drawn(screen).adjusted(-12, -12, 12, 12) & screen.rect();
        const QString name = QStringLiteral("%1/notify-notice-%2.png").arg(out, tag);
        if (box.isEmpty() || !screen.copy(box).save(name)) {
            std::fprintf(stderr, "nothing to save for %s\n", qPrintable(tag));
            return 1;
        }
        std::printf("%s: %s\n", tag, qPrintable(name));
        // The next language's notice comes up on an empty screen.
        fb->notice()->Hide();
        if (!QTest::qWaitFor(
                [&] { return Drawn(app.primaryScreen()->grabWindow(0).toImage()).isEmpty(); },
                10000)) {
            std::fprintf(stderr, "the %s notice stayed on the screen\n", qPrintable(tag));
            return 1;
        }
    }
    return 0;
}
