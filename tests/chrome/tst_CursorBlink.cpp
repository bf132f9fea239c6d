// SPDX-License-Identifier: GPL-3.0-or-later
// The text cursor stops blinking after a quiet while and blinks again at the next input.

#include "chrome/CursorBlink.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

class tst_CursorBlink : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void stopsWhenQuietAndResumesOnInput();
};

void tst_CursorBlink::stopsWhenQuietAndResumesOnInput()
{
    const int flash = QApplication::cursorFlashTime();
    QVERIFY(flash > 0);
    QLineEdit field;
    field.show();
    QApplication::setActiveWindow(&field);
    field.setFocus();
    QVERIFY(QTest::qWaitForWindowActive(&field));

    CursorBlink::Install(50);
    QTRY_VERIFY(CursorBlink::Stopped());
    QCOMPARE(QApplication::cursorFlashTime(), 0);
    // Typing goes on as ever, and the cursor blinks again with the user's own flash time.
    QTest::keyClicks(&field, QStringLiteral("12"));
    QCOMPARE(field.text(), QStringLiteral("12"));
    QVERIFY(!CursorBlink::Stopped());
    QCOMPARE(QApplication::cursorFlashTime(), flash);
    // A click counts as input too.
    QTRY_VERIFY(CursorBlink::Stopped());
    QTest::mouseClick(&field, Qt::LeftButton);
    QVERIFY(!CursorBlink::Stopped());
    QCOMPARE(QApplication::cursorFlashTime(), flash);
    QTRY_VERIFY(CursorBlink::Stopped());
}

QTEST_MAIN(tst_CursorBlink)
#include "tst_CursorBlink.moc"
