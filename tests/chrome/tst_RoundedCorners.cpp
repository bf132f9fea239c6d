// SPDX-License-Identifier: GPL-3.0-or-later
#include "chrome/PropertyBag.h"
#include "chrome/RoundedCorners.h"

#include <QSignalSpy>
#include <QTest>

namespace
{

// A parent painted magenta, so that anything the control covers shows.
struct Host {
    QWidget parent;
    RoundedCorners* rc = nullptr;

    explicit Host(QSize size)
    {
        parent.resize(size.width() + 40, size.height() + 40);
        QPalette pal = parent.palette();
        pal.setColor(QPalette::Window, Qt::magenta);
        parent.setPalette(pal);
        parent.setAutoFillBackground(true);
        rc = new RoundedCorners(&parent);
        rc->setGeometry(QRect(QPoint(20, 20), size));
        parent.show();
        exposed = QTest::qWaitForWindowExposed(&parent);
    }
    bool exposed = false;
    QImage shot() { return parent.grab().toImage().copy(rc->geometry()); }
};

// Counts the presses that reach it.
class PressCounter : public QWidget
{
public:
    using QWidget::QWidget;
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

} // namespace

class tst_RoundedCorners : public QObject
{
    Q_OBJECT
private slots:
    void outlineOf100By50();
    void titleSpace_data();
    void titleSpace();
    void negativeTitleSpaceIgnored();
    void linesMadeOnce();
    void coversNothingElse();
};

// The 100 by 50 example: edges where the table puts them, corners as closed staircases, and
// exactly those pixels painted white.
void tst_RoundedCorners::outlineOf100By50()
{
    Host h({100, 50});
    QVERIFY(h.exposed);
    QCOMPARE(h.rc->lineCount(), RoundedCorners::LineCount);
    QCOMPARE(h.rc->line(0), QLine(6, 0, 94, 0));
    QCOMPARE(h.rc->line(1), QLine(99, 6, 99, 43));
    QCOMPARE(h.rc->line(2), QLine(6, 49, 94, 49));
    QCOMPARE(h.rc->line(3), QLine(0, 6, 0, 43));
    // Each corner is a chain of seven segments from one edge to the other.
    const int corners[4] = {4, 11, 18, 25};
    for (int first : corners) {
        for (int i = first; i < first + 6; ++i) {
            QCOMPARE(h.rc->line(i).p2(), h.rc->line(i + 1).p1());
        }
    }
    QCOMPARE(h.rc->line(4).p1(), QPoint(0, 6));
    QCOMPARE(h.rc->line(10).p2(), QPoint(6, 0));
    QCOMPARE(h.rc->line(17).p2(), QPoint(6, 49));
    QCOMPARE(h.rc->line(24).p2(), QPoint(93, 49));
    QCOMPARE(h.rc->line(31).p2(), QPoint(93, 0));

    const QImage img = h.shot();
    const QColor white(Qt::white);
    const QColor magenta(Qt::magenta);
    QCOMPARE(img.pixelColor(99, 6), white);
    QCOMPARE(img.pixelColor(99, 43), white);
    QCOMPARE(img.pixelColor(6, 49), white);
    QCOMPARE(img.pixelColor(94, 49), white);
    QCOMPARE(img.pixelColor(1, 4), white);   // on the top-left staircase
    QCOMPARE(img.pixelColor(0, 0), magenta); // the corner itself stays open
    QCOMPARE(img.pixelColor(99, 49), magenta);
    QCOMPARE(img.pixelColor(50, 25), magenta); // the inside is not covered
    QCOMPARE(img.pixelColor(50, 1), magenta);
    int whitePixels = 0;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            whitePixels += img.pixelColor(x, y) == white ? 1 : 0;
        }
    }
    int outlinePixels = 0;
    for (const QRect& r : h.rc->outline()) {
        outlinePixels += r.width() * r.height();
    }
    QCOMPARE(whitePixels, outlinePixels);
}

void tst_RoundedCorners::titleSpace_data()
{
    QTest::addColumn<int>("titleSpace");
    QTest::addColumn<bool>("rtl");
    QTest::addColumn<int>("edgeFrom");
    QTest::addColumn<int>("edgeTo");
    QTest::newRow("no gap: the edge joins the corners at 6 and 293") << 0 << false << 6 << 294;
    QTest::newRow("gap of 115: the rim is open up to 121") << 115 << false << 121 << 294;
    QTest::newRow("right to left, no gap: the same edge") << 0 << true << 6 << 294;
    // A right-to-left window has its heading on the right: the gap goes with it.
    QTest::newRow("right to left, gap of 115: open from 180") << 115 << true << 6 << 179;
}

void tst_RoundedCorners::titleSpace()
{
    QFETCH(int, titleSpace);
    QFETCH(bool, rtl);
    QFETCH(int, edgeFrom);
    QFETCH(int, edgeTo);
    Host h({300, 100});
    QSignalSpy changed(h.rc, &RoundedCorners::TitleSpaceChanged);
    h.rc->setTitleSpace(titleSpace);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(h.rc->TitleSpace(), titleSpace);
    // The window turns right to left after the frame was laid out, as a language change does.
    h.parent.setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
    QCOMPARE(h.rc->line(0), QLine(edgeFrom, 0, edgeTo, 0));

    const QImage img = h.shot();
    // The corners end at 6 and 293 whatever the gap; the rim between them is white exactly
    // where the edge runs.
    QCOMPARE(img.pixelColor(6, 0), QColor(Qt::white));
    QCOMPARE(img.pixelColor(293, 0), QColor(Qt::white));
    for (int x = 7; x < 293; ++x) {
        const bool rim = x >= edgeFrom && x <= edgeTo;
        QCOMPARE(img.pixelColor(x, 0), QColor(rim ? Qt::white : Qt::magenta));
    }

    // Persisted and read back through the property.
    PropertyBag bag;
    h.rc->WriteProperties(bag);
    RoundedCorners other;
    other.resize(300, 100);
    other.ReadProperties(bag);
    QCOMPARE(other.TitleSpace(), titleSpace);
}

void tst_RoundedCorners::negativeTitleSpaceIgnored()
{
    Host h({200, 80});
    h.rc->setTitleSpace(40);
    QSignalSpy changed(h.rc, &RoundedCorners::TitleSpaceChanged);
    h.rc->setTitleSpace(-1);
    QCOMPARE(h.rc->TitleSpace(), 40);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(h.rc->line(0), QLine(46, 0, 194, 0));

    // A stored negative value leaves a new control at 0.
    PropertyBag bag;
    bag.WriteProperty(QStringLiteral("TitleSpace"), -5);
    RoundedCorners fresh;
    fresh.ReadProperties(bag);
    QCOMPARE(fresh.TitleSpace(), 0);
}

void tst_RoundedCorners::linesMadeOnce()
{
    RoundedCorners rc;
    QCOMPARE(rc.lineCount(), 1);
    rc.resize(120, 60);
    rc.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rc));
    QCOMPARE(rc.lineCount(), 32);
    rc.resize(90, 40);
    QCOMPARE(rc.lineCount(), 32);
    // Laid out again for the new size.
    QCOMPARE(rc.line(1), QLine(89, 6, 89, 33));
}

// Presses inside the frame reach the control beneath it and the window; only the outline is
// the control's own.
void tst_RoundedCorners::coversNothingElse()
{
    QWidget window;
    window.resize(300, 200);
    auto* beneath = new PressCounter(&window);
    beneath->setGeometry(40, 40, 100, 60);
    auto* rc = new RoundedCorners(&window);
    rc->setGeometry(8, 32, 280, 160);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.childAt(QPoint(60, 60)), beneath);
    QCOMPARE(window.childAt(QPoint(200, 150)), nullptr);
    QCOMPARE(window.childAt(QPoint(8, 32 + 20)), rc); // on the left edge line

    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(60, 60));
    QCOMPARE(beneath->presses, 1);
}

QTEST_MAIN(tst_RoundedCorners)
#include "tst_RoundedCorners.moc"
