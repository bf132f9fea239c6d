// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QRect>
#include <QString>

class QWidget;

// What the screenshot programs share: which languages to take, and a window's picture.

struct ShotLanguage {
    int langId;  // the dictionary's language id
    QString tag; // en, he, de, fr, es: the end of each file's name
};

// The languages named on the command line from argument `first` on, in the dictionary's
// order; with none named, those of `fallback` (all five when it is empty). An unknown name
// is skipped.
QList<ShotLanguage> ShotLanguages(int argc, char** argv, int first, const QStringList& fallback);

// Saves the screen around `window` (and `also`, e.g. its tool tip) once it is drawn.
bool ShootWindow(QWidget* window, const QString& path, QRect also = {});
