// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/Screenshots.h"

#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWidget>

// The result follows the order of all, not the order of the arguments: "fr en" yields en then fr.
// When both the arguments and fallback are empty, the filter lets all five through.
QList<ShotLanguage> ShotLanguages(int argc, char** argv, int first, const QStringList& fallback)
{
    const QList<ShotLanguage> all{{1, QStringLiteral("en")},
                                  {2, QStringLiteral("he")},
                                  {3, QStringLiteral("de")},
                                  {4, QStringLiteral("fr")},
                                  {5, QStringLiteral("es")}};
    QStringList wanted;
    // Only arguments from index first on are language tags; earlier ones are left to the caller.
    for (int i = first; i < argc; ++i) {
        wanted << QString::fromLocal8Bit(argv[i]);
    }
    if (wanted.isEmpty()) {
        wanted = fallback;
    }
    QList<ShotLanguage> languages;
    for (const ShotLanguage& language : all) {
        if (wanted.isEmpty() || wanted.contains(language.tag)) {
            languages << language;
        }
    }
    return languages;
}

bool ShootWindow(QWidget* window, const QString& path, QRect also)
{
    if (!QTest::qWaitForWindowExposed(window)) {
        return false;
    }
    // Let the window system finish drawing before the screen is read.
    QTest::qWait(300);
    // Adds a 12-pixel margin on each side of the frame united with also. A 100x80 frame at (10,10)
    // gives a 124x104 grab at (-2,-2).
    const int m = 12;
    const QRect area = window->frameGeometry().united(also).adjusted(-m, -m, m, m);
    // Window id 0 grabs from the whole screen, cut to the given area. Returns false when the image
    // cannot be saved.
    return window->screen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .save(path);
}
