// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractButton>
#include <QPixmap>

#include <array>

class GraphicButtonFace;
class PropertyBag;
class QLabel;

// The push button of every window: a face painted from a bitmap, a bold caption over it, an
// optional hold icon left of the caption, a lighter face while the pointer is over it.
//
// UpDown chooses the face family: 0 orange (primary), 1 grey (secondary); the hover face is
// org(UpDown + 2). The layout keeps the face at least as wide as its bitmap and widens the
// button for a long caption; every layout and every resize raises Resize. Hover tracking
// holds the mouse capture while the pointer is over the button, so the button also sees the
// move that leaves it and can put its normal face back.
//
// Positions handed to FireMouseMove are twips of the button, as in the windows' design data.
//
// It is a Qt button with our painting: it takes the keyboard focus (shown as the chrome's
// focus frame on its face), Space and Return press it, and it raises both QAbstractButton's
// clicked and Click once for every press, whether by the mouse, the keyboard, assistive
// technology or click(). Its text() is its caption.
class GraphicButton : public QAbstractButton
{
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE setCaption NOTIFY CaptionChanged)
    Q_PROPERTY(bool ShowHoldIcon READ ShowHoldIcon WRITE setShowHoldIcon NOTIFY ShowHoldIconChanged)
    Q_PROPERTY(int UpDown READ UpDown WRITE setUpDown NOTIFY UpDownChanged)
    // The window's default button: Return pressed anywhere in the window presses it (see
    // WindowKeys). Not persisted.
    Q_PROPERTY(bool default READ isDefault WRITE setDefault)

public:
    explicit GraphicButton(QWidget* parent = nullptr);
    ~GraphicButton() override;

    QString Caption() const;
    // Sets the caption and lays the button out again.
    void setCaption(const QString& caption);

    bool ShowHoldIcon() const;
    // Shows or hides the hold icon; the caption moves only at the next layout (the next
    // Caption or UpDown write).
    void setShowHoldIcon(bool show);

    int UpDown() const { return mUpDown; }
    // 0 orange, 1 grey, 2 the orange hover face as the normal face; other values are ignored.
    void setUpDown(int value);

    bool isDefault() const { return mDefault; }
    void setDefault(bool on) { mDefault = on; }

    // Feeds a mouse move in, as if it had happened over the button: X and Y are twips of the
    // button. Outside the button (its right and bottom edges count as inside) the normal face
    // comes back and the capture is let go; inside, the hover face is shown and the capture
    // taken.
    void FireMouseMove(int Button, int Shift, float X, float Y);

    // Persisted state, read in the order "UpDown" (0), "Caption" (""), "ShowHoldIcon" (false,
    // straight into the icon's visibility) and written as "Caption", "ShowHoldIcon", "UpDown".
    void ReadProperties(const PropertyBag& bag);
    void WriteProperties(PropertyBag& bag) const;

    // The constituent controls and the face on show, for the windows' layout and for checks.
    QWidget* pic_up() const;
    QLabel* lblCap() const { return mLblCap; }
    QLabel* HoldIcon() const { return mHoldIcon; }
    const QPixmap& org(int index) const { return mOrg.at(size_t(index)); }
    // The index into org of the face pic_up shows now.
    int shownFace() const;

signals:
    // The button was pressed: once per press of the left button, and once per activation from
    // the keyboard or assistive technology (after clicked).
    void Click();
    // The button's size or layout changed.
    void Resize();
    void CaptionChanged();
    void ShowHoldIconChanged();
    void UpDownChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void RefreshLayout();
    void hover(double x, double y);
    void showFace(int index);
    void placeCaptionVertically();
    void applyCaptionColour();
    bool holdsCapture() const;
    void releaseCapture();

    std::array<QPixmap, 4> mOrg;
    GraphicButtonFace* mPicUp = nullptr;
    QLabel* mHoldIcon = nullptr;
    QLabel* mLblCap = nullptr;
    quint8 mUpDown = 0;
    bool mInLayout = false;
    bool mDefault = false;
};
