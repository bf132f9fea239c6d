// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

class frmDesigner;
class GraphicButton;
class QLabel;
class RoundedCorners;
class picClose;

// A small window dressed with every piece of the chrome: the designer, the rounded frame with
// a title gap, the close picture, logos and icons, orange and grey buttons, one with the hold
// icon. It is what docs/chrome.png shows.
class ChromeDemo : public QWidget
{
    Q_OBJECT
public:
    explicit ChromeDemo(QWidget* parent = nullptr);

    frmDesigner* fd = nullptr;
    QLabel* lblCaption = nullptr;
    picClose* picLogo = nullptr;
    picClose* picCloseButton = nullptr;
    picClose* picBigLogo = nullptr;
    RoundedCorners* frame = nullptr;
    QLabel* frmDelay = nullptr;
    GraphicButton* cmdSendNow = nullptr;
    GraphicButton* cmdHold = nullptr;
    GraphicButton* cmdOK = nullptr;
    GraphicButton* cmdCancel = nullptr;

signals:
    void quitRequested();

private:
    void fd_Quit();
};

// Every picture of the set side by side, with the button faces and the hold icon.
QWidget* makeArtSheet();
