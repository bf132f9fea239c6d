// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QRect>

class QLabel;
class QWidget;
class picClose;

// The title band every window of the program shows on the designer's orange band: the small
// logo at the left, the caption in bold white (the designer forwards presses on it, so it
// drags the window) and the close picture at the right edge. The window has its final size
// before the band is placed.
struct TitleBand {
    // Normal-weight text on the band (a balloon's subject) and the close picture's focus frame:
    // a dark brown that keeps 5.1:1 or more against every row of the band, from its light
    // top (253,176,122) to its dark foot (219,113,3); white reaches only 1.8 to 3.3:1 there.
    static inline const QColor Ink{51, 20, 0};

    ::picClose* picLogo = nullptr;
    QLabel* lblCaption = nullptr;
    ::picClose* picClose = nullptr;

    // captionTwips: where the caption goes, in twips.
    static TitleBand Place(QWidget* window, QRect captionTwips);
};
