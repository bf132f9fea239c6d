// SPDX-License-Identifier: GPL-3.0-or-later
// The send-time picker: which moments it accepts, and what the balloon hears from it.

#include "notify/frmBaloon.h"
#include "notify/frmSelTime.h"

#include "chrome/Twips.h"
#include "data/mdlDB.h"
#include "data/mdlLang.h"
#include "mock/MockDialogs.h"
#include "platform/Clock.h"
#include "util/TestDb.h"

#include <QCalendarWidget>
#include <QLabel>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

namespace
{
class FixedClock : public Clock
{
public:
    // Half a second past noon, local time.
    QDateTime now() const override { return QDateTime(QDate(2024, 3, 1), QTime(12, 0, 0, 500)); }
};
} // namespace

class tst_frmSelTime : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void validation_data();
    void validation();
    void closeButtonAfterChoosingOnlyCancels();
    void longCaptionWraps();
    void calendarSpeaksTheDisplayLanguage();

private:
    FixedClock clock;
    std::unique_ptr<TestDb> db;
};

void tst_frmSelTime::initTestCase()
{
    Clock::setInstance(&clock);
    db = std::make_unique<TestDb>();
    mdlLang::LoadLanguage();
}

void tst_frmSelTime::cleanupTestCase()
{
    Clock::setInstance(nullptr);
    db.reset();
}

void tst_frmSelTime::validation_data()
{
    QTest::addColumn<int>("offset"); // seconds from now (noon)
    QTest::addColumn<bool>("accepted");
    QTest::newRow("a minute ago") << -60 << false;
    QTest::newRow("a second ago") << -1 << false;
    QTest::newRow("now, to the second") << 0 << true;
    QTest::newRow("a minute ahead") << 60 << true;
    QTest::newRow("yesterday, a minute ahead") << 60 - 86400 << false;
    QTest::newRow("tomorrow, a minute ago") << 86400 - 60 << true;
}

void tst_frmSelTime::validation()
{
    QFETCH(int, offset);
    QFETCH(bool, accepted);

    MockDialogs dialogs;
    frmBaloon balloon;
    balloon.tmrLoad->stop();
    frmSelTime picker;
    picker.set_opener(&balloon);
    // Opened with today and the time of day now.
    QCOMPARE(picker.datePicker->selectedDate(), QDate(2024, 3, 1));
    QCOMPARE(picker.timePicker->time(), QTime(12, 0, 0));
    picker.show();

    const QDateTime chosen = QDateTime(QDate(2024, 3, 1), QTime(12, 0)).addSecs(offset);
    picker.datePicker->setSelectedDate(chosen.date());
    picker.timePicker->setTime(chosen.time());
    picker.cmdOk_Click();

    if (accepted) {
        QVERIFY(dialogs.asked.isEmpty());
        QCOMPARE(balloon.PendingAction(), qint32(frmBaloon::ActionSend));
        QVERIFY(picker.bClose());
        QVERIFY(!picker.isVisible());
        // A choice reaches the balloon followed by the close.
        QVERIFY(balloon.getOnTop());
    } else {
        QCOMPARE(
            dialogs.asked,
            QStringList{"Zaft|The chosen time has already passed. Please choose a later time."});
        QCOMPARE(balloon.PendingAction(), qint32(frmBaloon::ActionNone));
        QVERIFY(!picker.bClose());
        QVERIFY(picker.isVisible());
        QVERIFY(!balloon.getOnTop());
    }
}

void tst_frmSelTime::closeButtonAfterChoosingOnlyCancels()
{
    frmBaloon balloon;
    balloon.tmrLoad->stop();
    frmSelTime picker;
    picker.set_opener(&balloon);
    picker.show();
    picker.timePicker->setTime(QTime(15, 0));
    picker.fd_Quit();
    QVERIFY(picker.bClose());
    QVERIFY(!picker.isVisible());
    QVERIFY(balloon.getOnTop());
    QCOMPARE(balloon.PendingAction(), qint32(frmBaloon::ActionNone));
    // The second close unloads it for good.
    picker.UnloadMe();
    QVERIFY(!picker.isVisible());
}

void tst_frmSelTime::longCaptionWraps()
{
    frmSelTime picker;
    picker.ReDesign();
    QCOMPARE(picker.lblCaption->geometry().top(), Twips::toPixels(100));
    QCOMPARE(picker.lblCaption->height(), Twips::toPixels(200));
    QVERIFY(!picker.lblCaption->wordWrap());

    picker.setWindowTitle(QStringLiteral("Choose the moment of delivery for this message"));
    picker.ReDesign();
    QCOMPARE(picker.lblCaption->geometry().top(), 0);
    QCOMPARE(picker.lblCaption->height(), Twips::toPixels(400));
    QCOMPARE(picker.lblCaption->width(), Twips::toPixels(1875));
    QVERIFY(picker.lblCaption->wordWrap());
}

void tst_frmSelTime::calendarSpeaksTheDisplayLanguage()
{
    // Hebrew (2) as display language: Hebrew month names, whatever the system's locale.
    mdlDB::ExecuteSQL(mdlDB::Sql::UpdateDefaultLang(2));
    mdlLang::LoadLanguage();
    {
        frmSelTime picker;
        QCOMPARE(picker.datePicker->locale().language(), QLocale::Hebrew);
        QCOMPARE(picker.layoutDirection(), Qt::RightToLeft);
    }
    mdlDB::ExecuteSQL(mdlDB::Sql::UpdateDefaultLang(1));
    mdlLang::LoadLanguage();
    frmSelTime picker;
    QCOMPARE(picker.datePicker->locale().language(), QLocale::English);
}

QTEST_MAIN(tst_frmSelTime)
#include "tst_frmSelTime.moc"
