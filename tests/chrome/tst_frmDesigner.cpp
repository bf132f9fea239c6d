// SPDX-License-Identifier: GPL-3.0-or-later
#include "chrome/Twips.h"
#include "chrome/frmDesigner.h"
#include "chrome/picClose.h"

#include <QAccessible>
#include <QApplication>
#include <QAccessibleActionInterface>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

namespace
{

constexpr quint32 Grey = frmDesigner::RGB(213, 213, 213);
constexpr quint32 White = frmDesigner::RGB(255, 255, 255);
constexpr quint32 OrangeLight = frmDesigner::RGB(253, 176, 122);
constexpr quint32 OrangeDark = frmDesigner::RGB(219, 113, 3);

QColor colourOf(quint32 rgb)
{
    return QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
}

bool near(const QColor& seen, const QColor& expected, int tolerance)
{
    return qAbs(seen.red() - expected.red()) <= tolerance &&
           qAbs(seen.green() - expected.green()) <= tolerance &&
           qAbs(seen.blue() - expected.blue()) <= tolerance;
}

// A top-level window with a close picture at the top right, as every window has.
struct Window {
    QWidget widget;
    picClose* close = nullptr;
    frmDesigner fd;

    explicit Window(QSize size = {300, 200})
    {
        widget.resize(size);
        close = new picClose(&widget);
        close->setObjectName(QStringLiteral("picClose"));
        close->move(size.width() - 22, 7);
    }
    void show()
    {
        fd.setClient(&widget);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
    }
};

} // namespace

class tst_frmDesigner : public QObject
{
    Q_OBJECT
private slots:
    void gradientEnds_data();
    void gradientEnds();
    void lookAfterResize();
    void styleReadsTheWindowsFlags();
    void clientAndHwnd();
    void quitOnCloseArea_data();
    void quitOnCloseArea();
    void moveOnlyWhenDragged_data();
    void moveOnlyWhenDragged();
    void quitFromTheKeyboard_data();
    void quitFromTheKeyboard();
    void forwardedCaptionPress_data();
    void forwardedCaptionPress();
    void systemMenuOnRightRelease();
    void releasedByItsQuitHandler();
};

// make3dform's colours at y1, the middle and y2, read back from the image it painted.
void tst_frmDesigner::gradientEnds_data()
{
    QTest::addColumn<double>("ratio");
    QTest::addColumn<int>("yMid");
    QTest::addColumn<quint32>("atY2");
    // 10 + 50 * 0.17 = 18.5, which rounds to the even 18.
    QTest::newRow("ratio 0.17: there and back") << 0.17 << 18 << Grey;
    QTest::newRow("ratio 1: one way only") << 1.0 << 60 << White;
}

void tst_frmDesigner::gradientEnds()
{
    QFETCH(double, ratio);
    QFETCH(int, yMid);
    QFETCH(quint32, atY2);
    const int y1 = 10;
    const int y2 = 60;
    QImage image(40, 80, QImage::Format_RGB32);
    image.fill(Qt::magenta);

    frmDesigner::make3dform(image, 1, Grey, White, y1, y2, ratio);

    QCOMPARE(image.pixelColor(20, y1 - 1), QColor(Qt::magenta));
    QCOMPARE(image.pixelColor(20, y1), colourOf(Grey));
    QCOMPARE(image.pixelColor(20, yMid), colourOf(White));
    QCOMPARE(image.pixelColor(20, y2), colourOf(atY2));
    QCOMPARE(image.pixelColor(20, y2 + 1), QColor(Qt::magenta));
    // The lines run the full width.
    QCOMPARE(image.pixelColor(0, yMid), colourOf(White));
    QCOMPARE(image.pixelColor(39, yMid), colourOf(White));
    // In between the colour moves steadily from one end to the other.
    const int between = (y1 + yMid) / 2;
    QVERIFY(image.pixelColor(20, between).red() > 213);
    QVERIFY(image.pixelColor(20, between).red() < 255);
    QVERIFY(image.pixelColor(20, between).red() <= image.pixelColor(20, between + 1).red());
}

// What a resize of the client leaves behind: flags, region, both gradients, edge lines; and it
// is the kept drawing that paints the window when it is exposed.
void tst_frmDesigner::lookAfterResize()
{
    Window w({300, 300});
    w.show();
    QVERIFY(w.fd.TopMost());
    QVERIFY(!w.fd.Titlebar());
    QVERIFY(w.fd.AutoDrag());
    QVERIFY(w.widget.windowFlags().testFlag(Qt::FramelessWindowHint));

    // Rounded outline: the corner pixel is cut, the body is in.
    const QRegion mask = w.widget.mask();
    QVERIFY(!mask.contains(QPoint(0, 0)));
    QVERIFY(!mask.contains(QPoint(299, 299)));
    QVERIFY(mask.contains(QPoint(2, 0)));
    QVERIFY(mask.contains(QPoint(0, 2)));
    QVERIFY(mask.contains(QPoint(150, 150)));

    // Hide the close picture so the grab shows only the designer's drawing.
    w.close->hide();
    const QImage shot = w.widget.grab().toImage();
    QCOMPARE(shot.size(), QSize(300, 300));
    // Title band: light orange at the top (fifteen lines to a row, so within a step of the
    // first colour), exactly dark orange on its last row.
    QVERIFY2(near(shot.pixelColor(150, 0), colourOf(OrangeLight), 5),
             qPrintable(shot.pixelColor(150, 0).name()));
    QCOMPARE(shot.pixelColor(150, 27), colourOf(OrangeDark));
    // Body: white around 17 % of the way down from 26 pixels, grey again at the bottom.
    const int midRow = Twips::roundEven(390 + (4500 - 390) * 0.17) / Twips::PerPixel;
    QVERIFY2(near(shot.pixelColor(150, midRow), colourOf(White), 1),
             qPrintable(shot.pixelColor(150, midRow).name()));
    QVERIFY2(near(shot.pixelColor(150, 299), colourOf(Grey), 1),
             qPrintable(shot.pixelColor(150, 299).name()));
    QVERIFY(shot.pixelColor(150, 28).red() < shot.pixelColor(150, midRow - 10).red());
    // Edge lines in the light 3-D colour: left, right (one in from the edge) and bottom.
    const QColor edge = w.widget.palette().color(QPalette::Midlight);
    QCOMPARE(shot.pixel(0, 150), edge.rgb());
    QCOMPARE(shot.pixel(298, 150), edge.rgb());
    QCOMPARE(shot.pixel(150, 297), edge.rgb());
    QVERIFY(shot.pixel(0, 2) != edge.rgb());

    // A new size rebuilds the drawing at that size.
    w.widget.resize(200, 120);
    QTRY_COMPARE(w.fd.surface().size(), QSize(200, 120));
    QCOMPARE(w.widget.grab().toImage().pixel(100, 117), edge.rgb());

    // Hidden, resized and shown again: the drawing is there at the size of the moment.
    w.widget.hide();
    w.widget.resize(160, 100);
    w.widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.widget));
    const QImage again = w.widget.grab().toImage();
    QCOMPARE(again.pixel(80, 97), edge.rgb());
    QCOMPARE(again.pixelColor(80, 27), colourOf(OrangeDark));
}

// The style properties show the window's real state, whoever set it.
void tst_frmDesigner::styleReadsTheWindowsFlags()
{
    Window w;
    w.show();
    // As the window was created.
    QVERIFY(w.fd.ControlBox());
    QVERIFY(w.fd.MaxButton());
    QVERIFY(w.fd.MinButton());
    QVERIFY(w.fd.Sizable());
    QVERIFY(!w.fd.ToolWindow());
    QVERIFY(!w.fd.WhatsThisButton());

    // Changed behind the designer's back (which may also give the window a new native id).
    QVERIFY(w.fd.TopMost());
    w.widget.setWindowFlag(Qt::WindowStaysOnTopHint, false);
    w.widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.widget));
    QVERIFY(!w.fd.TopMost());
    QCOMPARE(w.fd.hwnd(), w.widget.windowHandle()->winId());
    w.widget.setFixedSize(w.widget.size());
    QVERIFY(!w.fd.Sizable());

    // Written through the designer: the window carries it, and it stays shown.
    w.fd.setMaxButton(false);
    QVERIFY(!w.widget.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!w.fd.MaxButton());
    QVERIFY(w.fd.MinButton());
    w.fd.setToolWindow(true);
    QCOMPARE(w.widget.windowType(), Qt::Tool);
    QVERIFY(w.fd.ToolWindow());
    w.fd.setToolWindow(false);
    QCOMPARE(w.widget.windowType(), Qt::Window);
    w.fd.setWhatsThisButton(true);
    QVERIFY(w.fd.WhatsThisButton());
    w.fd.setTitlebar(true);
    QVERIFY(w.fd.Titlebar());
    QVERIFY(!w.widget.windowFlags().testFlag(Qt::FramelessWindowHint));
    w.fd.setSizable(true);
    QVERIFY(w.fd.Sizable());
    QVERIFY(w.widget.isVisible());

    // The next resize puts the look back.
    w.fd.ForceResize();
    QVERIFY(!w.fd.Titlebar());
    QVERIFY(w.fd.TopMost());
}

void tst_frmDesigner::clientAndHwnd()
{
    frmDesigner fd;
    QCOMPARE(fd.hwnd(), WId(0));
    QVERIFY(!fd.TopMost());

    QWidget window;
    window.resize(120, 80);
    fd.setClient(&window);
    QCOMPARE(fd.Client(), &window);
    // The window gets its native window, and its id, when it is shown.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(fd.hwnd() != 0);
    QCOMPARE(fd.hwnd(), window.windowHandle()->winId());

    fd.setClient(nullptr);
    QCOMPARE(fd.hwnd(), WId(0));
    QCOMPARE(fd.Client(), nullptr);
    // The window is no longer watched: a resize does not rebuild anything.
    window.resize(140, 90);
    QVERIFY(fd.surface().isNull());
}

// A left press inside the close picture, its right and bottom borders included, raises Quit;
// the press may land on the picture itself (which passes it on) or on the window beside it.
void tst_frmDesigner::quitOnCloseArea_data()
{
    QTest::addColumn<QPoint>("offset"); // from the close picture's top-left corner
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<bool>("autoDrag");
    QTest::addColumn<bool>("quits");
    QTest::newRow("centre, left") << QPoint(7, 7) << Qt::LeftButton << true << true;
    QTest::newRow("top-left corner") << QPoint(0, 0) << Qt::LeftButton << true << true;
    QTest::newRow("right and bottom border") << QPoint(14, 14) << Qt::LeftButton << true << true;
    QTest::newRow("just beyond the right border")
        << QPoint(15, 7) << Qt::LeftButton << true << false;
    QTest::newRow("just above") << QPoint(7, -1) << Qt::LeftButton << true << false;
    QTest::newRow("right button") << QPoint(7, 7) << Qt::RightButton << true << false;
    QTest::newRow("middle button") << QPoint(7, 7) << Qt::MiddleButton << true << false;
    QTest::newRow("without dragging") << QPoint(7, 7) << Qt::LeftButton << false << true;
}

void tst_frmDesigner::quitOnCloseArea()
{
    QFETCH(QPoint, offset);
    QFETCH(Qt::MouseButton, button);
    QFETCH(bool, autoDrag);
    QFETCH(bool, quits);

    Window w;
    w.show();
    w.fd.setAutoDrag(autoDrag);
    QSignalSpy quit(&w.fd, &frmDesigner::Quit);
    QSignalSpy picClicked(w.close, &picClose::Click);

    const QPoint at = w.close->pos() + offset;
    QTest::mouseClick(w.widget.windowHandle(), button, {}, at);

    QCOMPARE(quit.count(), quits ? 1 : 0);
    const bool onPicture = QRect(QPoint(0, 0), w.close->size()).contains(offset);
    QCOMPARE(picClicked.count(), onPicture && button == Qt::LeftButton ? 1 : 0);
}

// A window move starts only when the pointer travels past the drag distance with the left
// button held: a quick click (press and release in place) must not hand the window to the
// window manager, which would then keep moving it with the pointer after the release.
void tst_frmDesigner::moveOnlyWhenDragged_data()
{
    QTest::addColumn<bool>("onLabel");      // pressed on a caption label, not the window
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<int>("travel");        // pixels moved, as a multiple of the drag distance
    QTest::addColumn<bool>("releaseFirst"); // let go before moving
    QTest::addColumn<bool>("autoDrag");
    QTest::addColumn<int>("moves");
    QTest::newRow("click") << false << Qt::LeftButton << 0 << false << true << 0;
    QTest::newRow("within the drag distance") << false << Qt::LeftButton << -1 << false << true << 0;
    QTest::newRow("drag") << false << Qt::LeftButton << 2 << false << true << 1;
    QTest::newRow("drag by a caption label") << true << Qt::LeftButton << 2 << false << true << 1;
    QTest::newRow("click by a caption label") << true << Qt::LeftButton << 0 << false << true << 0;
    QTest::newRow("moved after the release") << false << Qt::LeftButton << 2 << true << true << 0;
    QTest::newRow("right button") << false << Qt::RightButton << 2 << false << true << 0;
    QTest::newRow("without AutoDrag") << false << Qt::LeftButton << 2 << false << false << 0;
}

void tst_frmDesigner::moveOnlyWhenDragged()
{
    QFETCH(bool, onLabel);
    QFETCH(Qt::MouseButton, button);
    QFETCH(int, travel);
    QFETCH(bool, releaseFirst);
    QFETCH(bool, autoDrag);
    QFETCH(int, moves);

    Window w;
    // A caption: a plain label passes its presses and moves on to the window.
    auto* caption = new QLabel(QStringLiteral("Zaft"), &w.widget);
    caption->setGeometry(40, 5, 120, 18);
    w.show();
    w.fd.setAutoDrag(autoDrag);
    QSignalSpy started(&w.fd, &frmDesigner::MoveStarted);

    const QPoint at = onLabel ? caption->geometry().center() : QPoint(150, 120);
    const int distance = QApplication::startDragDistance();
    const int dx = travel < 0 ? distance / 2 : travel * distance;
    QWindow* window = w.widget.windowHandle();
    QTest::mousePress(window, button, {}, at);
    if (releaseFirst) {
        QTest::mouseRelease(window, button, {}, at);
    }
    // In small steps, as a pointer goes.
    for (int x = 1; x <= dx; ++x) {
        QTest::mouseMove(window, at + QPoint(x, 0));
    }
    if (!releaseFirst) {
        QTest::mouseRelease(window, button, {}, at + QPoint(dx, 0));
    }
    QCOMPARE(started.count(), moves);
    // Moves with no button held after it never start one either.
    QTest::mouseMove(window, at + QPoint(dx + 3 * distance, 0));
    QCOMPARE(started.count(), moves);
}

// The close picture pressed from the keyboard or by assistive technology raises Quit once, as
// a press of the mouse does; other keys do not.
void tst_frmDesigner::quitFromTheKeyboard_data()
{
    QTest::addColumn<int>("key"); // 0: the accessible press action
    QTest::addColumn<bool>("quits");
    QTest::newRow("Space") << int(Qt::Key_Space) << true;
    QTest::newRow("Return") << int(Qt::Key_Return) << true;
    QTest::newRow("Enter") << int(Qt::Key_Enter) << true;
    QTest::newRow("press action") << 0 << true;
    QTest::newRow("Escape") << int(Qt::Key_Escape) << false;
    QTest::newRow("a letter") << int(Qt::Key_X) << false;
}

void tst_frmDesigner::quitFromTheKeyboard()
{
    QFETCH(int, key);
    QFETCH(bool, quits);

    Window w;
    w.show();
    QCOMPARE(w.close->focusPolicy(), Qt::StrongFocus);
    w.widget.activateWindow();
    w.close->setFocus();
    QTRY_VERIFY(w.close->hasFocus());
    QSignalSpy quit(&w.fd, &frmDesigner::Quit);
    QSignalSpy picClicked(w.close, &picClose::Click);

    if (key) {
        QTest::keyClick(w.close, Qt::Key(key));
    } else {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w.close);
        QVERIFY(iface && iface->actionInterface());
        iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    }
    QCOMPARE(quit.count(), quits ? 1 : 0);
    QCOMPARE(picClicked.count(), quits ? 1 : 0);
}

// A caption label that keeps its presses hands them on; the designer takes the label's
// position into the window before the close test.
void tst_frmDesigner::forwardedCaptionPress_data()
{
    QTest::addColumn<QPoint>("inLabel");
    QTest::addColumn<bool>("quits");
    // The label runs from x = 20 to 300 at y = 7, under the close picture's row.
    QTest::newRow("label point whose numbers fall in the picture, elsewhere on screen")
        << QPoint(282, 10) << false;
    QTest::newRow("label point that really is over the picture") << QPoint(262, 3) << true;
}

void tst_frmDesigner::forwardedCaptionPress()
{
    QFETCH(QPoint, inLabel);
    QFETCH(bool, quits);

    Window w({340, 200});
    auto* lblCaption = new QLabel(QStringLiteral("A long caption"), &w.widget);
    lblCaption->setObjectName(QStringLiteral("lblCaption"));
    lblCaption->setGeometry(20, 7, 280, 14);
    lblCaption->lower();
    w.close->move(280, 7); // rectangle (280, 7) to (294, 21)
    w.show();
    QSignalSpy quit(&w.fd, &frmDesigner::Quit);

    QMouseEvent press(QEvent::MouseButtonPress, QPointF(inLabel),
                      QPointF(lblCaption->mapToGlobal(inLabel)), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    w.fd.mClient_MouseDown(lblCaption, &press);
    QCOMPARE(quit.count(), quits ? 1 : 0);
}

// With AutoSysMenu set, a right-button release pops up the window menu at the cursor; its
// Close closes the window. Without it nothing appears.
void tst_frmDesigner::systemMenuOnRightRelease()
{
    Window w;
    w.show();
    QTest::mouseClick(w.widget.windowHandle(), Qt::RightButton, {}, QPoint(100, 100));
    QVERIFY(!w.widget.findChild<QMenu*>(QStringLiteral("SysMenu")));

    w.fd.setAutoSysMenu(true);
    QTest::mouseClick(w.widget.windowHandle(), Qt::RightButton, {}, QPoint(100, 100));
    auto* menu = w.widget.findChild<QMenu*>(QStringLiteral("SysMenu"));
    QVERIFY(menu);
    QTRY_VERIFY(menu->isVisible());
    QAction* close = menu->actions().last();
    QVERIFY(close->isEnabled());
    menu->hide();
    close->trigger();
    QTRY_VERIFY(!w.widget.isVisible());
}

// A window's unload handler lets its designer go while the designer is still raising Quit
// from inside the press it is handling.
void tst_frmDesigner::releasedByItsQuitHandler()
{
    QWidget window;
    window.resize(200, 100);
    auto* close = new picClose(&window);
    close->setObjectName(QStringLiteral("picClose"));
    close->move(180, 7);
    QPointer<frmDesigner> fd = new frmDesigner;
    fd->setClient(&window);
    connect(fd, &frmDesigner::Quit, &window, [&] {
        delete fd;
        window.hide();
    });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(186, 12));
    QVERIFY(!fd);
    QVERIFY(!window.isVisible());
    // The window goes on without it.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.resize(220, 120);
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(100, 60));
}

QTEST_MAIN(tst_frmDesigner)
#include "tst_frmDesigner.moc"
