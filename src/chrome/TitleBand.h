// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QRect>

class QLabel;
class QWidget;
class picClose;

// The title band every window of the program shows on the designer's orange band: the small
// logo at the left, the caption in bold white (the designer forwards presses on it, so it
// drags the window) and the close picture at the right edge. The window has its final size
// before the band is placed.
struct TitleBand {
    ::picClose* picLogo = nullptr;
    QLabel* lblCaption = nullptr;
    ::picClose* picClose = nullptr;

    // captionTwips: where the caption goes, in twips.
    static TitleBand Place(QWidget* window, QRect captionTwips);
};
