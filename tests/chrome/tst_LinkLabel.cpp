// SPDX-License-Identifier: GPL-3.0-or-later
#include "chrome/LinkLabel.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>
#include <QLabel>

class tst_LinkLabel : public QObject
{
    Q_OBJECT
private slots:
    void presses_data();
    void presses();
    void accessible();
    void toolTipIsNoLink();
};

// A left press, or Space, Return or Enter while it has the focus, press the link once.
void tst_LinkLabel::presses_data()
{
    // A key of 0 means the row is a mouse press. Key rows carry Qt::NoButton, which is never used.
    QTest::addColumn<int>("key"); // 0: a mouse press
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<int>("clicks");
    QTest::newRow("left press") << 0 << Qt::LeftButton << 1;
    // Only the left button presses the link, so a right press must give no click.
    QTest::newRow("right press") << 0 << Qt::RightButton << 0;
    QTest::newRow("Space") << int(Qt::Key_Space) << Qt::NoButton << 1;
    QTest::newRow("Return") << int(Qt::Key_Return) << Qt::NoButton << 1;
    QTest::newRow("Enter") << int(Qt::Key_Enter) << Qt::NoButton << 1;
    QTest::newRow("Escape") << int(Qt::Key_Escape) << Qt::NoButton << 0;
    QTest::newRow("a letter") << int(Qt::Key_L) << Qt::NoButton << 0;
}

void tst_LinkLabel::presses()
{
    QFETCH(int, key);
    QFETCH(Qt::MouseButton, button);
    QFETCH(int, clicks);
    QWidget window;
    window.resize(300, 60);
    // Something else has the focus first.
    auto* before = new LinkLabel(QStringLiteral("before"), &window);
    before->setGeometry(10, 35, 100, 17);
    auto* link = new LinkLabel(QStringLiteral("https://zaft.example.org/"), &window);
    link->setGeometry(10, 10, 280, 17);
    QCOMPARE(link->focusPolicy(), Qt::StrongFocus);
    // The link must take focus from both Tab and a click, and it shows the pointing hand over it.
    QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    before->setFocus();
    QTRY_VERIFY(before->hasFocus());
    const QImage unfocused = link->grab().toImage();
    link->setFocus();
    QTRY_VERIFY(link->hasFocus());
    // The focus frame shows around the text.
    QVERIFY(link->grab().toImage() != unfocused);

    // The spy starts after the focus moves, so giving the link the focus never counts as a press.
    QSignalSpy clicked(link, &LinkLabel::Click);
    if (key) {
        QTest::keyClick(link, Qt::Key(key));
    } else {
        // The point (20, 18) is in window coordinates and falls inside the link's rectangle (10,
        // 10, 280, 17), 10 pixels in and 8 down.
        QTest::mouseClick(window.windowHandle(), button, {}, QPoint(20, 18));
    }
    QCOMPARE(clicked.count(), clicks);
}

void tst_LinkLabel::accessible()
{
    QWidget window;
    auto* link = new LinkLabel(QStringLiteral("https://zaft.example.org/"), &window);
    // The description is kept apart from the name, which stays the link's own text.
    link->setAccessibleDescription(QStringLiteral("Visit us at:"));
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(link);
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::Link);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("https://zaft.example.org/"));
    QCOMPARE(iface->text(QAccessible::Description), QStringLiteral("Visit us at:"));
    QVERIFY(iface->state().focusable);
    QSignalSpy clicked(link, &LinkLabel::Click);
    QVERIFY(iface->actionInterface());
    // The press action emits Click once, without the window ever being shown.
    iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(clicked.count(), 1);
}

// main runs every slot declared in the class, including toolTipIsNoLink, which is defined below.
QTEST_MAIN(tst_LinkLabel)
// The link's look is its own: the tool tip Qt shows for it (a label made as the link's
// child) is plain text, neither underlined nor in the link colour.
void tst_LinkLabel::toolTipIsNoLink()
{
    QWidget window;
    window.resize(300, 60);
    auto* link = new LinkLabel(QStringLiteral("Message Info"), &window);
    link->setGeometry(10, 10, 280, 17);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The link's own font is underlined, so the check on the tip below means something.
    QVERIFY(link->font().underline());

    QToolTip::showText(link->mapToGlobal(QPoint(5, 5)), QStringLiteral("To: ann@example.org"),
                       link);
    QLabel* tip = nullptr;
    // The tip appears asynchronously, so the lookup is retried until Qt's tip label exists under
    // the link and is visible. The assignment inside the condition keeps the label for the checks
    // below.
    QTRY_VERIFY((tip = link->findChild<QLabel*>(QStringLiteral("qtooltip_label"))) &&
                tip->isVisible());
    // Polishing applies the style's font and palette before they are read.
    tip->ensurePolished();
    QVERIFY(!tip->font().underline());
    // The tip's text colour must differ from the colour compared here.
    QVERIFY(tip->palette().color(QPalette::WindowText) != QColor(0x1a, 0x5f, 0xb4));
    // Hiding the tip stops it from lingering after the window goes away.
    QToolTip::hideText();
}

#include "tst_LinkLabel.moc"
