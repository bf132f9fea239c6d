// SPDX-License-Identifier: GPL-3.0-or-later
#include "chrome/TitleBand.h"

#include "chrome/Twips.h"
#include "chrome/picClose.h"

#include <QLabel>

TitleBand TitleBand::Place(QWidget* window, QRect captionTwips)
{
    TitleBand band;
    band.lblCaption = new QLabel(window);
    band.lblCaption->setObjectName(QStringLiteral("lblCaption"));
    band.lblCaption->setGeometry(Twips::rect(captionTwips.x(), captionTwips.y(),
                                             captionTwips.width(), captionTwips.height()));
    QFont bold = band.lblCaption->font();
    bold.setBold(true);
    band.lblCaption->setFont(bold);
    band.lblCaption->setStyleSheet(QStringLiteral("color: white;"));

    const QPoint margin = Twips::toPixels(QPoint(90, 60));
    band.picLogo = ::picClose::Place(window, "picLogo", 3, margin);
    // The windows' design data puts the close picture 100 to 105 twips below the top edge
    // (7 pixels either way), which centres it on the 27-pixel band.
    constexpr int CloseTopTw = 105;
    band.picClose = ::picClose::Place(window, "picClose", 0, QPoint());
    band.picClose->move(window->width() - band.picClose->width() - margin.x(),
                        Twips::toPixels(CloseTopTw));
    return band;
}
