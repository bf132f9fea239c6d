// SPDX-License-Identifier: GPL-3.0-or-later
#include "chrome/GraphicButton.h"
#include "chrome/PropertyBag.h"
#include "chrome/Twips.h"
#include "data/mdlLang.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

namespace
{

// A window with one button at (20, 20), shown, so that mouse input goes the real way.
struct Host {
    QWidget window;
    GraphicButton* button = nullptr;

    Host()
    {
        window.resize(240, 100);
        button = new GraphicButton(&window);
        button->move(20, 20);
    }
    bool show()
    {
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }
    void moveTo(QPoint inWindow) { QTest::mouseMove(window.windowHandle(), inWindow); }
    QPoint inButton(QPoint p) const { return button->pos() + p; }
};

} // namespace

class tst_GraphicButton : public QObject
{
    Q_OBJECT
private slots:
    void newButton();
    void partsAreNotWindowControls();
    void upDownAbove2Ignored();
    void captionLayout_data();
    void captionLayout();
    void persistedReadOrder();
    void hoverWithCapture_data();
    void hoverWithCapture();
    void fireMouseMoveEdges();
    void clickOncePerLeftPress();
    void keyboard_data();
    void keyboard();
    void accessible_data();
    void accessible();
    void focusIsShown_data();
    void focusIsShown();
};

void tst_GraphicButton::newButton()
{
    GraphicButton b;
    QCOMPARE(b.UpDown(), 0);
    QCOMPARE(b.Caption(), QString());
    QVERIFY(!b.ShowHoldIcon());
    QCOMPARE(b.size(), QSize(65, 19));
    QCOMPARE(b.shownFace(), 0);
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(b.org(i).deviceIndependentSize().toSize(), QSize(65, 19));
    }
    QCOMPARE(b.HoldIcon()->pixmap().deviceIndependentSize().toSize(), QSize(15, 15));
}

// The button's parts are not controls of the window: translating the window gives the button
// its caption and leaves the parts (and the caption's centring) alone.
void tst_GraphicButton::partsAreNotWindowControls()
{
    QWidget window;
    window.setObjectName(QStringLiteral("frmBaloon"));
    auto* button = new GraphicButton(&window);
    button->setObjectName(QStringLiteral("cmdSendNow"));
    const QList<QObject*> controls = mdlLang::Controls(&window);
    QVERIFY(controls.contains(button));
    QVERIFY(!controls.contains(button->lblCap()));
    QVERIFY(!controls.contains(button->HoldIcon()));
    QVERIFY(!controls.contains(button->pic_up()));
}

void tst_GraphicButton::upDownAbove2Ignored()
{
    GraphicButton b;
    b.setUpDown(1);
    b.setCaption(QStringLiteral("Cancel"));
    const QSize size = b.size();
    QSignalSpy resized(&b, &GraphicButton::Resize);
    QSignalSpy changed(&b, &GraphicButton::UpDownChanged);

    b.setUpDown(3);
    QCOMPARE(b.UpDown(), 1);
    QCOMPARE(b.shownFace(), 1);
    QCOMPARE(b.size(), size);
    QCOMPARE(resized.count(), 0);
    QCOMPARE(changed.count(), 0);

    b.setUpDown(0);
    QCOMPARE(b.UpDown(), 0);
    QCOMPARE(b.shownFace(), 0);
    QCOMPARE(changed.count(), 1);
    QVERIFY(resized.count() >= 1);
}

// The caption starts one pixel (15 twips) right of the hold icon, or of the left edge; a short
// caption's label fills the face up to one pixel before its right edge; a long caption widens
// the face and the button.
void tst_GraphicButton::captionLayout_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("holdIcon");
    QTest::addColumn<bool>("wide");
    QTest::newRow("short, no icon") << QStringLiteral("OK") << false << false;
    QTest::newRow("short, with icon") << QStringLiteral("Hold") << true << false;
    QTest::newRow("long, no icon")
        << QStringLiteral("Send this message right now") << false << true;
    QTest::newRow("long, with icon") << QStringLiteral("Keep this message on hold") << true << true;
}

void tst_GraphicButton::captionLayout()
{
    QFETCH(QString, caption);
    QFETCH(bool, holdIcon);
    QFETCH(bool, wide);

    GraphicButton b;
    b.setShowHoldIcon(holdIcon);
    QSignalSpy resized(&b, &GraphicButton::Resize);
    b.setCaption(caption);
    QVERIFY(resized.count() >= 1);

    const QLabel* cap = b.lblCap();
    const QLabel* icon = b.HoldIcon();
    const int expectedLeft = holdIcon ? icon->x() + icon->width() + 1 : 1;
    QCOMPARE(cap->x(), expectedLeft);
    QCOMPARE(b.pic_up()->geometry(), b.rect());
    QCOMPARE(b.height(), 19);
    if (wide) {
        QVERIFY(b.width() > 65);
        QCOMPARE(cap->width(), cap->sizeHint().width());
    } else {
        QCOMPARE(b.width(), 65);
        QVERIFY(cap->width() >= cap->sizeHint().width());
    }
    // Either way the label ends one pixel before the face's right edge.
    QCOMPARE(cap->x() + cap->width() + 1, b.width());
}

// Stored state is read as UpDown, Caption, ShowHoldIcon: the caption is laid out before the
// icon shows, and placed for it at the next caption write. Written as Caption, ShowHoldIcon,
// UpDown.
void tst_GraphicButton::persistedReadOrder()
{
    PropertyBag bag;
    bag.WriteProperty(QStringLiteral("Caption"), QStringLiteral("     Hold"));
    bag.WriteProperty(QStringLiteral("ShowHoldIcon"), true);
    bag.WriteProperty(QStringLiteral("UpDown"), 1);

    GraphicButton b;
    b.ReadProperties(bag);
    QCOMPARE(b.UpDown(), 1);
    QCOMPARE(b.shownFace(), 1);
    QCOMPARE(b.Caption(), QStringLiteral("     Hold"));
    QVERIFY(b.ShowHoldIcon());
    QCOMPARE(b.lblCap()->x(), 1);

    b.setCaption(b.Caption());
    QCOMPARE(b.lblCap()->x(), b.HoldIcon()->x() + b.HoldIcon()->width() + 1);

    PropertyBag out;
    b.WriteProperties(out);
    QCOMPARE(out.names(), QStringList({QStringLiteral("Caption"), QStringLiteral("ShowHoldIcon"),
                                       QStringLiteral("UpDown")}));

    // A stored UpDown above 2 leaves the default.
    PropertyBag bad;
    bad.WriteProperty(QStringLiteral("UpDown"), 7);
    GraphicButton c;
    c.ReadProperties(bad);
    QCOMPARE(c.UpDown(), 0);
}

// Entering shows the hover face and takes the capture; moving over the caption or the icon
// keeps it; leaving (seen thanks to the capture) restores the face and lets the capture go.
void tst_GraphicButton::hoverWithCapture_data()
{
    QTest::addColumn<int>("upDown");
    QTest::newRow("orange") << 0;
    QTest::newRow("grey") << 1;
}

void tst_GraphicButton::hoverWithCapture()
{
    QFETCH(int, upDown);
    Host h;
    h.button->setUpDown(upDown);
    h.button->setShowHoldIcon(true);
    h.button->setCaption(QStringLiteral("Hold"));
    QVERIFY(h.show());
    QVERIFY(!QWidget::mouseGrabber());

    h.moveTo(h.inButton({50, 10}));
    QTRY_COMPARE(h.button->shownFace(), upDown + 2);
    QCOMPARE(QWidget::mouseGrabber(), h.button);

    const QPoint overIcon = h.button->HoldIcon()->geometry().center();
    h.moveTo(h.inButton(overIcon));
    h.moveTo(h.inButton(h.button->lblCap()->geometry().center()));
    QCOMPARE(h.button->shownFace(), upDown + 2);
    QCOMPARE(QWidget::mouseGrabber(), h.button);

    // The window's own area: only the capture brings this move to the button.
    h.moveTo(QPoint(200, 80));
    QTRY_COMPARE(h.button->shownFace(), upDown);
    QVERIFY(!QWidget::mouseGrabber());

    // And back in again.
    h.moveTo(h.inButton({10, 10}));
    QTRY_COMPARE(h.button->shownFace(), upDown + 2);
    // Writing UpDown paints the normal face whatever the state.
    h.button->setUpDown(upDown);
    QCOMPARE(h.button->shownFace(), upDown);
    h.moveTo(QPoint(200, 80));
}

// FireMouseMove takes twips of the button; the right and bottom edges still count as inside.
void tst_GraphicButton::fireMouseMoveEdges()
{
    Host h;
    QVERIFY(h.show());
    const float w = float(Twips::fromPixels(h.button->width()));
    const float hh = float(Twips::fromPixels(h.button->height()));

    h.button->FireMouseMove(0, 0, w, hh);
    QCOMPARE(h.button->shownFace(), 2);
    QCOMPARE(QWidget::mouseGrabber(), h.button);

    h.button->FireMouseMove(0, 0, w + 1, hh);
    QCOMPARE(h.button->shownFace(), 0);
    QVERIFY(!QWidget::mouseGrabber());

    h.button->FireMouseMove(0, 0, 0, 0);
    QCOMPARE(h.button->shownFace(), 2);
    h.button->FireMouseMove(0, 0, -1, 10);
    QCOMPARE(h.button->shownFace(), 0);
    QVERIFY(!QWidget::mouseGrabber());
}

void tst_GraphicButton::clickOncePerLeftPress()
{
    Host h;
    h.button->setCaption(QStringLiteral("Send Now"));
    QVERIFY(h.show());
    QSignalSpy clicked(h.button, &GraphicButton::Click);
    QSignalSpy qtClicked(h.button, &QAbstractButton::clicked);

    h.moveTo(h.inButton({30, 9}));
    QTest::mouseClick(h.window.windowHandle(), Qt::LeftButton, {}, h.inButton({30, 9}));
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(qtClicked.count(), 1);
    // A press gives the button the focus, as it does any Qt button.
    QVERIFY(h.button->hasFocus());
    // Still over the button: hover goes on, with the capture taken again.
    QCOMPARE(h.button->shownFace(), 2);
    QCOMPARE(QWidget::mouseGrabber(), h.button);

    QTest::mouseClick(h.window.windowHandle(), Qt::RightButton, {}, h.inButton({30, 9}));
    QCOMPARE(clicked.count(), 1);

    h.moveTo(QPoint(200, 80));
    QTRY_VERIFY(!QWidget::mouseGrabber());
}

// The focused button is pressed by Space (on its release) and Return, once per key; other
// keys go on to the window.
void tst_GraphicButton::keyboard_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("clicks");
    QTest::newRow("Space") << int(Qt::Key_Space) << 1;
    QTest::newRow("Return") << int(Qt::Key_Return) << 1;
    QTest::newRow("Enter") << int(Qt::Key_Enter) << 1;
    QTest::newRow("Escape") << int(Qt::Key_Escape) << 0;
    QTest::newRow("Tab") << int(Qt::Key_Tab) << 0;
    QTest::newRow("a letter") << int(Qt::Key_S) << 0;
}

void tst_GraphicButton::keyboard()
{
    QFETCH(int, key);
    QFETCH(int, clicks);
    Host h;
    h.button->setCaption(QStringLiteral("Send Now"));
    QCOMPARE(h.button->focusPolicy(), Qt::StrongFocus);
    QVERIFY(h.show());
    h.window.activateWindow();
    h.button->setFocus();
    QTRY_VERIFY(h.button->hasFocus());
    QSignalSpy clicked(h.button, &GraphicButton::Click);
    QSignalSpy qtClicked(h.button, &QAbstractButton::clicked);

    QTest::keyPress(h.button, Qt::Key(key));
    if (key == Qt::Key_Space) {
        // Pressed, not yet clicked: a Qt button clicks when the key is let go.
        QVERIFY(h.button->isDown());
        QCOMPARE(clicked.count(), 0);
    }
    QTest::keyRelease(h.button, Qt::Key(key));
    QCOMPARE(clicked.count(), clicks);
    QCOMPARE(qtClicked.count(), clicks);
    QVERIFY(!h.button->isDown());
}

// Assistive technology sees a push button named by its caption (the blanks before a caption
// that make room for the hold icon are not read), which its press action presses.
void tst_GraphicButton::accessible_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << QStringLiteral("Send Now") << QStringLiteral("Send Now");
    QTest::newRow("room for the hold icon")
        << QStringLiteral("     Hold") << QStringLiteral("Hold");
}

void tst_GraphicButton::accessible()
{
    QFETCH(QString, caption);
    QFETCH(QString, name);
    QWidget window;
    auto* b = new GraphicButton(&window);
    b->setCaption(caption);
    QCOMPARE(b->text(), caption);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(b);
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::Button);
    QCOMPARE(iface->text(QAccessible::Name), name);
    QVERIFY(iface->state().focusable);
    QVERIFY(!iface->state().defaultButton);
    b->setDefault(true);
    QVERIFY(iface->state().defaultButton);

    // A new caption is read at once.
    b->setCaption(QStringLiteral("Jetzt senden"));
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Jetzt senden"));

    QSignalSpy clicked(b, &GraphicButton::Click);
    QAccessibleActionInterface* actions = iface->actionInterface();
    QVERIFY(actions);
    QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    actions->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(clicked.count(), 1);
}

// The focused button shows a frame inside its rim: white on the orange faces, orange on the
// grey one. The frame passes the middle of the face's left end, where the face has no caption.
void tst_GraphicButton::focusIsShown_data()
{
    QTest::addColumn<int>("upDown");
    QTest::addColumn<QColor>("frame");
    QTest::newRow("orange") << 0 << QColor(255, 255, 255);
    QTest::newRow("grey") << 1 << QColor(219, 113, 3);
}

void tst_GraphicButton::focusIsShown()
{
    QFETCH(int, upDown);
    QFETCH(QColor, frame);
    Host h;
    h.button->setUpDown(upDown);
    h.button->setCaption(QStringLiteral("OK"));
    auto* other = new GraphicButton(&h.window);
    other->move(120, 20);
    QVERIFY(h.show());
    h.window.activateWindow();
    other->setFocus();
    QTRY_VERIFY(other->hasFocus());
    const QImage unfocused = h.button->grab().toImage();
    h.button->setFocus();
    QTRY_VERIFY(h.button->hasFocus());
    const QImage focused = h.button->grab().toImage();

    const QPoint onFrame(2, h.button->height() / 2);
    const QColor seen = focused.pixelColor(onFrame);
    QVERIFY2(qAbs(seen.red() - frame.red()) < 40 && qAbs(seen.green() - frame.green()) < 40 &&
                 qAbs(seen.blue() - frame.blue()) < 40,
             qPrintable(seen.name()));
    QVERIFY(unfocused.pixelColor(onFrame) != seen);
}

QTEST_MAIN(tst_GraphicButton)
#include "tst_GraphicButton.moc"
