// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRegion>
#include <QWidget>

class QMenu;
class QPainter;
class QMouseEvent;

// Takes over the look and the frame behaviour of one top-level window, its client: no system
// title bar, always on top, a rounded outline, a grey body gradient under an orange title
// band, dragging by any point of the surface, and the Quit signal when the user presses on
// the client's child control named "picClose".
//
// A window takes the look with
//     fd = new frmDesigner(this);
//     fd->setClient(this);
//     connect(fd, &frmDesigner::Quit, this, &MyWindow::fd_Quit);
// and then adds its RoundedCorners, picClose and GraphicButton controls.
//
// The designer watches the client through an event filter: it paints the kept drawing under
// the client's own painting, handles the client's presses, releases and resizes, and keeps
// hwnd in step with the native window. Positions given to and read from it are twips of the
// client (15 to a pixel), as in the windows' design data.
class frmDesigner : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QWidget* Client READ Client WRITE setClient)
    Q_PROPERTY(bool AutoDrag READ AutoDrag WRITE setAutoDrag)
    Q_PROPERTY(bool AutoSysMenu READ AutoSysMenu WRITE setAutoSysMenu)
    Q_PROPERTY(bool ControlBox READ ControlBox WRITE setControlBox)
    Q_PROPERTY(bool MaxButton READ MaxButton WRITE setMaxButton)
    Q_PROPERTY(bool MinButton READ MinButton WRITE setMinButton)
    Q_PROPERTY(bool Sizable READ Sizable WRITE setSizable)
    Q_PROPERTY(bool Titlebar READ Titlebar WRITE setTitlebar)
    Q_PROPERTY(bool ToolWindow READ ToolWindow WRITE setToolWindow)
    Q_PROPERTY(bool TopMost READ TopMost WRITE setTopMost)
    Q_PROPERTY(bool WhatsThisButton READ WhatsThisButton WRITE setWhatsThisButton)
    Q_PROPERTY(WId hwnd READ hwnd)

public:
    // Mouse-button and shift masks as the mouse handlers pass them.
    enum ButtonMask { vbLeftButton = 1, vbRightButton = 2, vbMiddleButton = 4 };
    enum ShiftMask { vbShiftMask = 1, vbCtrlMask = 2, vbAltMask = 4 };

    explicit frmDesigner(QObject* parent = nullptr);
    ~frmDesigner() override;

    QWidget* Client() const;
    // Stores the window and takes over its look at once (and again on every resize);
    // nullptr lets the previous client go and sets hwnd to 0.
    void setClient(QWidget* client);
    // The id of the client's native window; 0 without a client, or while the client has no
    // native window yet (a window gets one when it is first shown).
    WId hwnd() const;

    bool AutoDrag() const { return mAutoDrag; }
    void setAutoDrag(bool on) { mAutoDrag = on; }
    bool AutoSysMenu() const { return mAutoSysMenu; }
    void setAutoSysMenu(bool on) { mAutoSysMenu = on; }

    // The style properties read the client's real window flags and size constraints, so they
    // show the window's actual state whoever changed it. Without a client they read false.
    bool ControlBox() const;
    void setControlBox(bool on);
    bool MaxButton() const;
    void setMaxButton(bool on);
    bool MinButton() const;
    void setMinButton(bool on);
    // Whether the user can resize the window (its minimum and maximum sizes differ).
    bool Sizable() const;
    void setSizable(bool on);
    bool Titlebar() const;
    void setTitlebar(bool on);
    bool ToolWindow() const;
    void setToolWindow(bool on);
    bool TopMost() const;
    void setTopMost(bool on);
    bool WhatsThisButton() const;
    void setWhatsThisButton(bool on);

    // A press on the client: Button and Shift are masks, X and Y twips of the client. A left
    // press with AutoDrag set arms a window move, which starts only when the pointer then
    // travels past the drag distance while the button is held (see MoveStarted), and,
    // whether or not it drags, raises Quit when (X, Y) lies inside picClose, its borders
    // included. The client's own
    // presses arrive here by themselves; so do presses on children that ignore them (a plain
    // QLabel caption does), with their position already in the client's coordinates.
    void mClient_MouseDown(int Button, int Shift, float X, float Y);
    // A press that a child control (such as a caption label that keeps its presses) hands on:
    // its position is taken into the client's coordinates before the close test, so a press
    // on the caption counts as inside picClose only where it really is. A window that
    // forwards a press this way should accept it, so it does not reach the client twice.
    void mClient_MouseDown(const QWidget* from, const QMouseEvent* event);

    // Asks for the client's frame and surface to be drawn again.
    void pRedraw();
    // Pops up the window menu (restore, move, minimise, maximise, close) at a screen point.
    void ShowSysMenu(int X, int Y);
    // Rebuilds the look at once, as a resize of the client does.
    void ForceResize();

    // --- the drawing primitives, public so that they can be checked on their own ---

    // A colour as the design data writes it: red in the low byte, then green, then blue.
    static constexpr quint32 RGB(int red, int green, int blue)
    {
        return quint32(red & 0xFF) | (quint32(green & 0xFF) << 8) | (quint32(blue & 0xFF) << 16);
    }
    // The colour that value names: an RGB value, or, with the top bit set, the system colour
    // of that index taken from palette (22, the three-dimensional light colour, is Midlight).
    static QColor resolveColour(quint32 value, const QPalette& palette);
    // Paints a vertical gradient onto surface, whose scale has unitsPerPixel units to a pixel
    // row: one full-width line per unit from y1 to the middle (y1 + (y2 - y1) * ratio) going
    // from colA to colB and, when ratio < 1, one per unit from the middle to y2 going back to
    // colA. A pixel row shows the last line drawn on it. A zero-length half draws its single
    // line in its starting colour.
    static void make3dform(QImage& surface, int unitsPerPixel, quint32 colA, quint32 colB,
                           qint32 y1, qint32 y2, double ratio);
    // The region of a rectangle (0, 0)-(width, height) whose corners are rounded with an
    // ellipse of ellipseWidth by ellipseHeight pixels; a pixel belongs to it when its centre
    // does.
    static QRegion roundRectRegion(int width, int height, int ellipseWidth, int ellipseHeight);

    // The drawing of the client (the gradients and edge lines) as its paint makes it, for
    // inspection. Made when asked for; painting itself keeps no window-sized image, only the
    // colour of each row.
    const QImage& surface() const;

signals:
    // The user pressed on the client's close picture, with the mouse or (a CloseRequest event
    // the picture sends its window) from the keyboard.
    void Quit();
    // The window system has been asked to move the client with the pointer.
    void MoveStarted();

public:
    // Gives a top-level window new flags in place: once its native window exists, a change
    // through the widget would hide it and may build the native window anew.
    static void SetWindowFlagsInPlace(QWidget* window, Qt::WindowFlags flags);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Follows the pointer while a press that may become a drag is held.
    bool WatchDrag(QEvent* event);
    void ArmDrag(QPointF globalPos);
    void DisarmDrag();
    void mClient_MouseUp(int Button, int Shift, float X, float Y);
    void mClient_Resize();
    // The gradients, one pixel wide: the colour of each of the client's rows.
    const QImage& body() const;
    // The look of the client within area: rows, then edge lines.
    void paintLook(QPainter& p, const QRect& area) const;

    Qt::WindowFlags windowStyle() const;
    // Writes flags to the client without recreating or hiding its native window; returns
    // whether the client reports exactly these flags afterwards.
    bool applyWindowStyle(Qt::WindowFlags flags);
    bool setStyleBit(Qt::WindowFlags bits, bool on);
    static bool inrange(double value, double low, double high);
    static int getColor(quint32 cid, quint32 clr);

    QPointer<QWidget> mClient;
    WId mHwnd = 0;
    bool mAutoSysMenu = false;
    bool mAutoDrag = false;
    bool inResize = false;
    // A left press on the client that becomes a window move once the pointer travels far
    // enough with the button held; where on the screen it was pressed.
    bool mDragArmed = false;
    QPointF mPressAt;
    // Both made when first needed, again after a resize.
    mutable QImage mBody;
    mutable QImage mSurface;
    QPointer<QMenu> mSysMenu;
};
