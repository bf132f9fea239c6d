// SPDX-License-Identifier: GPL-3.0-or-later
#include "chrome/PropertyBag.h"
#include "chrome/TitleBand.h"
#include "chrome/picClose.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QSignalSpy>
#include <QTest>

namespace
{

// Counts the presses that reach it and where.
class PressCounter : public QWidget
{
public:
    using QWidget::QWidget;
    QList<QPoint> presses;

protected:
    void mousePressEvent(QMouseEvent* e) override { presses.append(e->position().toPoint()); }
};

} // namespace

class tst_picClose : public QObject
{
    Q_OBJECT
private slots:
    void pictureSizes_data();
    void pictureSizes();
    void outOfRangeIgnored_data();
    void outOfRangeIgnored();
    void snapsBackToPictureSize();
    void persisted();
    void pressReachesTheWindowBeneath();
    void closeButtonOrPicture_data();
    void closeButtonOrPicture();
    void focusIsShown();
};

void tst_picClose::pictureSizes_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QSize>("size");
    const QSize sizes[] = {{14, 14}, {126, 51}, {134, 121}, {16, 16}, {14, 14}, {16, 16},
                           {15, 17}, {15, 18},  {16, 16},   {16, 16}, {16, 16}};
    for (int i = 0; i < 11; ++i) {
        QTest::addRow("picture %d", i) << i << sizes[i];
    }
}

// Every picture exists at its size, and the control takes that size.
void tst_picClose::pictureSizes()
{
    QFETCH(int, index);
    QFETCH(QSize, size);
    picClose pic;
    pic.setPicIndex(index);
    QCOMPARE(pic.PicIndex(), index);
    QCOMPARE(pic.Image1().deviceIndependentSize().toSize(), size);
    QCOMPARE(pic.size(), size);
    // Drawn, not blank.
    const QImage img = pic.Image1().toImage();
    bool drawn = false;
    for (int y = 0; y < img.height() && !drawn; ++y) {
        for (int x = 0; x < img.width() && !drawn; ++x) {
            drawn = qAlpha(img.pixel(x, y)) > 0;
        }
    }
    QVERIFY(drawn);
}

void tst_picClose::outOfRangeIgnored_data()
{
    QTest::addColumn<int>("index");
    QTest::newRow("11") << 11;
    QTest::newRow("-1") << -1;
    QTest::newRow("far out") << 70000;
}

void tst_picClose::outOfRangeIgnored()
{
    QFETCH(int, index);
    picClose pic;
    pic.setPicIndex(7);
    const qint64 shown = pic.Image1().cacheKey();
    QSignalSpy changed(&pic, &picClose::PicIndexChanged);

    pic.setPicIndex(index);
    QCOMPARE(pic.PicIndex(), 7);
    QCOMPARE(pic.size(), QSize(15, 18));
    QCOMPARE(pic.Image1().cacheKey(), shown);
    QCOMPARE(changed.count(), 0);
}

void tst_picClose::snapsBackToPictureSize()
{
    QWidget window;
    auto* pic = new picClose(&window);
    pic->setPicIndex(1);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    pic->resize(50, 50);
    QCOMPARE(pic->size(), QSize(126, 51));
    pic->setGeometry(10, 10, 300, 5);
    QCOMPARE(pic->geometry(), QRect(10, 10, 126, 51));
    pic->setMinimumSize(0, 0);
    pic->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    pic->resize(20, 20);
    QTRY_COMPARE(pic->size(), QSize(126, 51));
}

void tst_picClose::persisted()
{
    // A new control, or a stored state without "PicIndex", shows the close picture.
    picClose fresh;
    QCOMPARE(fresh.PicIndex(), 0);
    QCOMPARE(fresh.size(), QSize(14, 14));
    PropertyBag empty;
    picClose fromEmpty;
    fromEmpty.setPicIndex(4);
    fromEmpty.ReadProperties(empty);
    QCOMPARE(fromEmpty.PicIndex(), 0);

    // 0 is the default and is not stored; any other index is.
    PropertyBag bag;
    fresh.WriteProperties(bag);
    QVERIFY(!bag.contains(QStringLiteral("PicIndex")));
    fresh.setPicIndex(9);
    fresh.WriteProperties(bag);
    QCOMPARE(bag.ReadProperty(QStringLiteral("PicIndex")).toInt(), 9);
    picClose restored;
    restored.ReadProperties(bag);
    QCOMPARE(restored.PicIndex(), 9);
}

// A press on the picture raises Click and goes on to the window, in the window's coordinates.
void tst_picClose::pressReachesTheWindowBeneath()
{
    PressCounter window;
    window.resize(200, 100);
    auto* pic = new picClose(&window);
    pic->move(150, 7);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy clicked(pic, &picClose::Click);

    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(155, 10));
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(window.presses, QList<QPoint>({QPoint(155, 10)}));

    QTest::mouseClick(window.windowHandle(), Qt::RightButton, {}, QPoint(156, 11));
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(window.presses.size(), 2);
}

// Named "picClose" the control is the window's close button: it takes the focus and is a
// button named by its text; any other is a graphic that takes no focus and has no action.
void tst_picClose::closeButtonOrPicture_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("button");
    QTest::newRow("close picture") << QStringLiteral("picClose") << true;
    QTest::newRow("logo") << QStringLiteral("picLogo") << false;
    QTest::newRow("unnamed") << QString() << false;
}

void tst_picClose::closeButtonOrPicture()
{
    QFETCH(QString, name);
    QFETCH(bool, button);
    QWidget window;
    auto* pic = new picClose(&window);
    // Named after it was made, as windows do.
    pic->setObjectName(name);
    QCOMPARE(pic->isCloseButton(), button);
    QCOMPARE(pic->focusPolicy(), button ? Qt::StrongFocus : Qt::NoFocus);

    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(pic);
    QVERIFY(iface);
    QCOMPARE(iface->role(), button ? QAccessible::Button : QAccessible::Graphic);
    QCOMPARE(iface->text(QAccessible::Name), button ? QStringLiteral("Close") : QString());
    QVERIFY(iface->actionInterface());
    QCOMPARE(
        iface->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()),
        button);
    // A translated text, or a name given by the window, is what is read.
    pic->setText(QStringLiteral("Schließen"));
    if (button) {
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Schließen"));
    }
    pic->setAccessibleName(QStringLiteral("Zaft"));
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Zaft"));
    // The picture never shows its text: the control keeps the picture's size.
    QCOMPARE(pic->size(), QSize(14, 14));
}

// The focused close picture shows a frame on its edge, in the band's dark ink (as visible on
// the light band as the other controls' frames).
void tst_picClose::focusIsShown()
{
    QWidget window;
    window.resize(60, 40);
    auto* pic = new picClose(&window);
    pic->setObjectName(QStringLiteral("picClose"));
    auto* other = new picClose(&window);
    other->setObjectName(QStringLiteral("picClose"));
    other->move(30, 0);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    other->setFocus();
    QTRY_VERIFY(other->hasFocus());
    const QImage unfocused = pic->grab().toImage();
    pic->setFocus();
    QTRY_VERIFY(pic->hasFocus());
    const QImage focused = pic->grab().toImage();
    QVERIFY(unfocused != focused);
    // The frame runs along the edge, at the middle of the top edge at least.
    const QColor top = focused.pixelColor(focused.width() / 2, 0);
    QCOMPARE(top.name(), TitleBand::Ink.name());
}

QTEST_MAIN(tst_picClose)
#include "tst_picClose.moc"
