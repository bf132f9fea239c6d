// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractButton>
#include <QEvent>
#include <QPixmap>

class PropertyBag;

// Shows one of the program's eleven pictures, chosen by PicIndex, and is always exactly the
// size of that picture. Named "picClose" on a window it is the window's close button: it lets
// every press through to the window beneath, where the window's frmDesigner tests the press
// against this control's rectangle. Other instances serve as logos and icons.
//
// The close button is also a button for the keyboard: it takes the focus (shown as a white
// frame on the orange band), and Space, Return, assistive technology or click() press it.
// Such a press raises clicked and Click and sends the window a CloseRequest event, which the
// window's frmDesigner turns into Quit, as it does a mouse press on the picture. Its text()
// is its accessible name ("Close" until the window's translation gives it another). The
// other pictures take no focus and count as graphics.
class picClose : public QAbstractButton
{
    Q_OBJECT
    Q_PROPERTY(int PicIndex READ PicIndex WRITE setPicIndex NOTIFY PicIndexChanged)

public:
    explicit picClose(QWidget* parent = nullptr);
    // A named picture control on a window, showing picture index with its top left at `at`.
    static picClose* Place(QWidget* parent, const char* name, int index, QPoint at);

    int PicIndex() const { return mPicIndex; }
    // Shows picture index (0 to 10) and takes its size; any other value changes nothing.
    void setPicIndex(int index);

    // The picture on show.
    const QPixmap& Image1() const { return mImage1; }

    // Persisted state: "PicIndex" (default 0, not stored when 0).
    void ReadProperties(const PropertyBag& bag);
    void WriteProperties(PropertyBag& bag) const;

    QSize sizeHint() const override;

    // Named "picClose": the window's close button, which takes the focus.
    bool isCloseButton() const;

    // The event a close button sends its window when it is pressed from the keyboard.
    static QEvent::Type CloseRequest();

signals:
    // The control was pressed with the left button, or (the close button) from the keyboard.
    void Click();
    void PicIndexChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void snapToPicture();
    void nameChanged();
    void activated();

    QPixmap mImage1;
    qint16 mPicIndex = 0;
};
