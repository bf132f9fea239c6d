// SPDX-License-Identifier: GPL-3.0-or-later
#include "chrome/GraphicButton.h"
#include "chrome/WindowKeys.h"
#include "chrome/picClose.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>

namespace
{

template <typename T> T* Make(QWidget* window, const char* name, QRect geometry)
{
    auto* w = new T(window);
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(geometry);
    return w;
}

// A window whose controls are made in an order unlike their places, as a window grows:
// the close picture first (its title band is made first), a row of fields made right to left,
// a tall list with buttons beside it, and a last row whose check box sits a pixel lower than
// the buttons beside it, then an editable combo box. Controls that take no focus (the label)
// and Qt's inner parts stay out.
struct Window {
    QWidget w;
    Window()
    {
        w.resize(400, 300);
        auto* close = new picClose(&w);
        close->setObjectName(QStringLiteral("picClose"));
        close->move(380, 7);
        Make<QLabel>(&w, "lblTitle", {10, 10, 100, 14});
        Make<QLineEdit>(&w, "txtRight", {200, 40, 80, 22});
        Make<QLineEdit>(&w, "txtLeft", {10, 40, 80, 22});
        Make<QLineEdit>(&w, "txtMiddle", {100, 41, 80, 22});
        Make<GraphicButton>(&w, "cmdSecond", {250, 130, 65, 19});
        Make<QListWidget>(&w, "lstItems", {10, 100, 200, 120});
        Make<GraphicButton>(&w, "cmdFirst", {250, 100, 65, 19});
        Make<GraphicButton>(&w, "cmdSave", {150, 250, 65, 19});
        Make<QCheckBox>(&w, "chkStart", {10, 251, 120, 20});
        Make<GraphicButton>(&w, "cmdCancel", {250, 250, 65, 19});
        // An editable combo box's text field is Qt's inner part, not a stop of its own.
        Make<QComboBox>(&w, "cmbLast", {10, 280, 120, 20})->setEditable(true);
    }
};

QStringList Names(const QList<QWidget*>& widgets)
{
    QStringList names;
    for (const QWidget* w : widgets) {
        names << w->objectName();
    }
    return names;
}

} // namespace

class tst_WindowKeys : public QObject
{
    Q_OBJECT
private slots:
    void readingOrder_data();
    void readingOrder();
    void dialogKeys_data();
    void dialogKeys();
};

void tst_WindowKeys::readingOrder_data()
{
    QTest::addColumn<bool>("rtl");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("left to right")
        << false
        << QStringList{"txtLeft",  "txtMiddle", "txtRight",  "lstItems", "cmdFirst", "cmdSecond",
                       "chkStart", "cmdSave",   "cmdCancel", "cmbLast",  "picClose"};
    QTest::newRow("right to left")
        << true
        << QStringList{"txtRight",  "txtMiddle", "txtLeft",  "cmdFirst", "lstItems", "cmdSecond",
                       "cmdCancel", "cmdSave",   "chkStart", "cmbLast",  "picClose"};
}

// The chain follows the places, and Tab and Shift+Tab walk it round from the control the
// window starts with.
void tst_WindowKeys::readingOrder()
{
    QFETCH(bool, rtl);
    QFETCH(QStringList, order);
    Window win;
    win.w.setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
    QCOMPARE(Names(WindowKeys::OrderTabs(&win.w)), order);

    win.w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&win.w));
    win.w.activateWindow();
    QTRY_VERIFY(QApplication::focusWidget());
    QCOMPARE(QApplication::focusWidget()->objectName(), order.first());
    QStringList walked;
    for (int i = 0; i < order.size(); ++i) {
        walked << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QCOMPARE(walked, order);
    QCOMPARE(QApplication::focusWidget()->objectName(), order.first());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget()->objectName(), order.last());
}

// Return or Enter that the focused control leaves presses the default button, Escape the
// cancel button; a focused button takes Return and Space itself.
void tst_WindowKeys::dialogKeys_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("pressed"); // empty: none
    QTest::newRow("Return in a text field") << "txtLeft" << int(Qt::Key_Return) << "cmdSave";
    QTest::newRow("Enter in a text field") << "txtLeft" << int(Qt::Key_Enter) << "cmdSave";
    QTest::newRow("Escape in a text field") << "txtLeft" << int(Qt::Key_Escape) << "cmdCancel";
    QTest::newRow("Return in a list") << "lstItems" << int(Qt::Key_Return) << "cmdSave";
    QTest::newRow("Escape in a list") << "lstItems" << int(Qt::Key_Escape) << "cmdCancel";
    QTest::newRow("Return on a check box") << "chkStart" << int(Qt::Key_Return) << "cmdSave";
    QTest::newRow("Return on another button") << "cmdFirst" << int(Qt::Key_Return) << "cmdFirst";
    QTest::newRow("Space on another button") << "cmdFirst" << int(Qt::Key_Space) << "cmdFirst";
    QTest::newRow("Escape on a button") << "cmdFirst" << int(Qt::Key_Escape) << "cmdCancel";
    QTest::newRow("Return on the cancel button")
        << "cmdCancel" << int(Qt::Key_Return) << "cmdCancel";
    QTest::newRow("a letter in a text field") << "txtLeft" << int(Qt::Key_A) << "";
}

void tst_WindowKeys::dialogKeys()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(QString, pressed);
    Window win;
    WindowKeys::OrderTabs(&win.w);
    auto* save = win.w.findChild<GraphicButton*>("cmdSave");
    auto* cancel = win.w.findChild<GraphicButton*>("cmdCancel");
    WindowKeys::SetDialogButtons(&win.w, save, cancel);
    QVERIFY(save->isDefault());
    QVERIFY(!cancel->isDefault());
    win.w.findChild<QListWidget*>("lstItems")->addItems({"a@example.com", "b@example.com"});
    win.w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&win.w));
    win.w.activateWindow();
    QWidget* focused = win.w.findChild<QWidget*>(focus);
    focused->setFocus();
    QTRY_VERIFY(focused->hasFocus());

    QStringList clicks;
    for (auto* b : win.w.findChildren<GraphicButton*>()) {
        connect(b, &GraphicButton::Click, this, [&clicks, b] { clicks << b->objectName(); });
    }
    QTest::keyClick(focused, Qt::Key(key));
    QCOMPARE(clicks, pressed.isEmpty() ? QStringList() : QStringList{pressed});

    // A default button that is hidden is not pressed.
    if (pressed == QLatin1String("cmdSave")) {
        save->hide();
        clicks.clear();
        QTest::keyClick(focused, Qt::Key(key));
        QCOMPARE(clicks, QStringList());
    }
}

QTEST_MAIN(tst_WindowKeys)
#include "tst_WindowKeys.moc"
