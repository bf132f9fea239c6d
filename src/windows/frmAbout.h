// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

class GraphicButton;
class LinkLabel;
class QFrame;
class QLabel;
class RoundedCorners;
class frmDesigner;
class picClose;

// The about window: title and version, a line of description, the web link, the legal
// warning. Modeless; it closes on OK, on its close picture and at shutdown, and leaves
// nothing behind (the window deletes itself when closed).
class frmAbout : public QWidget
{
    Q_OBJECT
public:
    explicit frmAbout(QWidget* parent = nullptr);
    ~frmAbout() override;

    // Remembers who opened the window and takes that window's icon.
    void set_opener(QWidget* op);
    // Texts of the current language, the caption and version line, right to left.
    void ReDesign();
    void UnloadMe();
    void fd_Quit();
    void lblLink_Click();

    // "major.minor.revision" of the program.
    static QString VersionText();

    QLabel* lblCaption = nullptr;
    ::picClose* picLogo = nullptr;
    ::picClose* picClose = nullptr;
    ::picClose* picBigLogo = nullptr;
    QLabel* lblDescription = nullptr;
    QLabel* lblVersion = nullptr;
    QLabel* lblVisit = nullptr;
    LinkLabel* lblLink = nullptr;
    QFrame* Line1 = nullptr;
    QLabel* lblDisclaimer = nullptr;
    GraphicButton* cmdOK = nullptr;
    ::RoundedCorners* RoundedCorners = nullptr;
    frmDesigner* fd = nullptr;

protected:
    // A change of the display language translates the open window at once.
    void changeEvent(QEvent* event) override;

private:
    QWidget* mOpener = nullptr;
};
