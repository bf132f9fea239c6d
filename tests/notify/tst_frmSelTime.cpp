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

#include "chrome/GraphicButton.h"
#include "chrome/picClose.h"

#include <QAccessible>
#include <QApplication>
#include <QCalendarWidget>
#include <QLabel>
#include <QStyle>
#include <QTableView>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

namespace
{
class FixedClock : public Clock
{
public:
    // Half a second past noon, local time, unless a test sets another moment.
    QDateTime at{QDate(2024, 3, 1), QTime(12, 0, 0, 500)};
    QDateTime now() const override { return at; }
};

// The calendar's grid: the cells and the header row of day names above them.
QTableView* Grid(const frmSelTime& picker)
{
    return picker.datePicker->findChild<QTableView*>();
}

// The day number in the highlighted cell and the day of the week of its column.
std::pair<QString, int> Highlighted(const frmSelTime& picker)
{
    const QTableView* grid = Grid(picker);
    const QModelIndexList selected = grid->selectionModel()->selectedIndexes();
    if (selected.size() != 1) {
        return {};
    }
    const int first = picker.datePicker->firstDayOfWeek();
    return {grid->model()->data(selected.first()).toString(),
            (first - 1 + selected.first().column()) % 7 + 1};
}

// The focus is on the control or on one of its inner parts (the calendar's grid, the time
// field's line).
bool HasFocus(const QWidget* control)
{
    const QWidget* focus = QApplication::focusWidget();
    return focus && (focus == control || control->isAncestorOf(focus));
}

void UseLanguage(int langId)
{
    mdlDB::ExecuteSQL(mdlDB::Sql::UpdateDefaultLang(langId));
    mdlLang::LoadLanguage();
}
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
    void calendarShowsToday_data();
    void calendarShowsToday();
    void dayNamesFitTheirColumns_data();
    void dayNamesFitTheirColumns();
    void tabOrder();
    void keyboardAlone_data();
    void keyboardAlone();
    void accessibleInTheDisplayLanguage();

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
        // The box belongs to the picker: it opens over it, not in the screen's middle.
        QCOMPARE(dialogs.owners.value(0), &picker);
        QCOMPARE(balloon.PendingAction(), qint32(frmBaloon::ActionNone));
        QVERIFY(!picker.bClose());
        QVERIFY(picker.isVisible());
        QVERIFY(!balloon.getOnTop());
    }
}

void tst_frmSelTime::closeButtonAfterChoosingOnlyCancels()
{
    frmBaloon balloon;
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

// The highlighted day is today whatever the locales: the system's (which the calendar starts
// with) may begin the week on Monday and the display language's on Sunday, or the reverse,
// and the language may change while the picker is open.
void tst_frmSelTime::calendarShowsToday_data()
{
    QTest::addColumn<QString>("systemLocale");
    QTest::addColumn<int>("langId");
    QTest::addColumn<int>("laterLangId");
    QTest::newRow("C, English, then German") << "C" << 1 << 3;
    QTest::newRow("de_DE, English, then Hebrew") << "de_DE" << 1 << 2;
    QTest::newRow("en_GB, Hebrew, then English") << "en_GB" << 2 << 1;
    QTest::newRow("C, Hebrew, then French") << "C" << 2 << 4;
    QTest::newRow("en_US, German, then Spanish") << "en_US" << 3 << 5;
}

void tst_frmSelTime::calendarShowsToday()
{
    QFETCH(QString, systemLocale);
    QFETCH(int, langId);
    QFETCH(int, laterLangId);
    const QLocale before;
    QLocale::setDefault(QLocale(systemLocale));
    const QDateTime saturday(QDate(2026, 12, 12), QTime(10, 30));
    clock.at = saturday;
    UseLanguage(langId);
    {
        frmSelTime picker;
        mdlLang::TranslateForm(&picker);
        picker.ReDesign();
        picker.show();
        QVERIFY(QTest::qWaitForWindowExposed(&picker));
        QCOMPARE(picker.datePicker->selectedDate(), saturday.date());
        // The week starts as the display language has it, and the highlight is Saturday 12.
        QCOMPARE(picker.datePicker->firstDayOfWeek(), mdlLang::DisplayLocale.firstDayOfWeek());
        const auto [day, weekday] = Highlighted(picker);
        QCOMPARE(day, QStringLiteral("12"));
        QCOMPARE(weekday, int(Qt::Saturday));

        // A language change while the picker is open keeps the highlight on the chosen day.
        picker.datePicker->setSelectedDate(QDate(2026, 12, 16));
        UseLanguage(laterLangId);
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(&picker, &change);
        QCOMPARE(picker.datePicker->locale().language(), mdlLang::DisplayLocale.language());
        QCOMPARE(Highlighted(picker).first, QStringLiteral("16"));
        QCOMPARE(picker.datePicker->selectedDate(), QDate(2026, 12, 16));
    }
    QLocale::setDefault(before);
    clock.at = QDateTime(QDate(2024, 3, 1), QTime(12, 0, 0, 500));
    UseLanguage(1);
}

// Every day name of the header is drawn whole in its column, with the margins a cell keeps:
// Qt's short names ("Sat") wherever all of them are single words that fit, one letter where
// they are not (Hebrew "יום א׳" … of two words each read as one run of words). How wide a
// name is depends on the fonts and the screen, so a larger type is tried as well.
void tst_frmSelTime::dayNamesFitTheirColumns_data()
{
    QTest::addColumn<int>("langId");
    QTest::addColumn<qreal>("pointSize");
    for (const auto& [langId, name] : {std::pair{1, "English"}, std::pair{2, "Hebrew"},
                                       std::pair{3, "German"}, std::pair{4, "French"},
                                       std::pair{5, "Spanish"}}) {
        QTest::newRow(name) << langId << 8.25;
        QTest::addRow("%s, larger type", name) << langId << 11.0;
    }
}

void tst_frmSelTime::dayNamesFitTheirColumns()
{
    QFETCH(int, langId);
    QFETCH(qreal, pointSize);
    UseLanguage(langId);
    frmSelTime picker;
    QFont font = picker.font();
    font.setPointSizeF(pointSize);
    picker.setFont(font);
    mdlLang::TranslateForm(&picker);
    picker.ReDesign();
    picker.show();
    QVERIFY(QTest::qWaitForWindowExposed(&picker));
    QTableView* grid = Grid(picker);
    const QFontMetrics metrics(grid->font());
    // An item view keeps a margin on either side of a cell's text.
    const int margin = grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1;
    const auto fits = [&](const QString& name, int column) {
        return metrics.horizontalAdvance(name) <= grid->columnWidth(column) - 2 * margin;
    };
    bool shortNamesFit = true;
    for (int column = 0; column < 7; ++column) {
        const QString name = grid->model()->data(grid->model()->index(0, column)).toString();
        QVERIFY(!name.isEmpty());
        QVERIFY2(fits(name, column), qPrintable(QStringLiteral("%1 in a column of %2 pixels")
                                                    .arg(name)
                                                    .arg(grid->columnWidth(column))));
        const int day = (picker.datePicker->firstDayOfWeek() - 1 + column) % 7 + 1;
        const QString shortName = mdlLang::DisplayLocale.dayName(day, QLocale::ShortFormat);
        shortNamesFit = shortNamesFit && fits(shortName, column) &&
                        !shortName.contains(QChar::Space) && !shortName.contains(QChar::Nbsp);
    }
    // Not shortened where the short names fit; never in English, always in Hebrew.
    if (langId == 1 && pointSize < 10) {
        QVERIFY(shortNamesFit);
    }
    if (langId == 2) {
        QVERIFY(!shortNamesFit);
    }
    QCOMPARE(picker.datePicker->horizontalHeaderFormat() == QCalendarWidget::ShortDayNames,
             shortNamesFit);
    UseLanguage(1);
}

// Tab goes from the calendar to the time, Cancel, OK and the close picture, and round again
// (in Hebrew too, where Cancel is on the right);
// the picker opens with the focus in the calendar.
void tst_frmSelTime::tabOrder()
{
    for (int langId : {1, 2}) {
        UseLanguage(langId);
        frmSelTime picker;
        mdlLang::TranslateForm(&picker);
        picker.ReDesign();
        picker.show();
        picker.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&picker));
        QTRY_VERIFY(HasFocus(picker.datePicker));
        // Tab walks the time field's hours, minutes and seconds before it leaves it.
        const QList<QWidget*> expected{picker.timePicker, picker.timePicker, picker.timePicker,
                                       picker.cmdCancel,  picker.cmdOk,      picker.picClose,
                                       picker.datePicker};
        for (QWidget* next : expected) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QVERIFY2(HasFocus(next), qPrintable(next->objectName()));
        }
    }
    UseLanguage(1);
}

// Return is OK and Escape Cancel wherever the focus is; Space presses the focused button.
void tst_frmSelTime::keyboardAlone_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("chosen");
    QTest::newRow("Return in the calendar") << "datePicker" << int(Qt::Key_Return) << true;
    QTest::newRow("Enter in the calendar") << "datePicker" << int(Qt::Key_Enter) << true;
    QTest::newRow("Return in the time") << "timePicker" << int(Qt::Key_Return) << true;
    QTest::newRow("Return on Cancel") << "cmdCancel" << int(Qt::Key_Return) << false;
    QTest::newRow("Space on OK") << "cmdOk" << int(Qt::Key_Space) << true;
    QTest::newRow("Escape in the calendar") << "datePicker" << int(Qt::Key_Escape) << false;
    QTest::newRow("Escape in the time") << "timePicker" << int(Qt::Key_Escape) << false;
    QTest::newRow("Escape on OK") << "cmdOk" << int(Qt::Key_Escape) << false;
}

void tst_frmSelTime::keyboardAlone()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(bool, chosen);
    MockDialogs dialogs;
    frmBaloon balloon;
    frmSelTime picker;
    picker.set_opener(&balloon);
    picker.show();
    picker.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&picker));
    // Tomorrow, by the keyboard: the day to the right in the grid.
    QTRY_VERIFY(HasFocus(picker.datePicker));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    QCOMPARE(picker.datePicker->selectedDate(), QDate(2024, 3, 2));

    auto* control = picker.findChild<QWidget*>(focus);
    control->setFocus();
    QTRY_VERIFY(HasFocus(control));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    QVERIFY(dialogs.asked.isEmpty());
    QVERIFY(picker.bClose());
    QVERIFY(!picker.isVisible());
    QCOMPARE(balloon.PendingAction(),
             qint32(chosen ? frmBaloon::ActionSend : frmBaloon::ActionNone));
}

// The calendar and the time field are named for assistive technology, in the display
// language, and the buttons by their captions.
void tst_frmSelTime::accessibleInTheDisplayLanguage()
{
    for (int langId : {1, 2, 3}) {
        UseLanguage(langId);
        frmSelTime picker;
        mdlLang::TranslateForm(&picker);
        picker.ReDesign();
        const std::pair<QWidget*, const char*> rows[] = {
            {picker.datePicker, "frmSelTimeDatePicker"},
            {picker.timePicker, "frmSelTimeTimePicker"},
            {picker.cmdOk, "frmSelTimeCmdOk"},
            {picker.cmdCancel, "frmSelTimeCmdCancel"},
            {picker.picClose, "frmSelTimePicClose"},
        };
        for (const auto& [control, label] : rows) {
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(control);
            QVERIFY(iface);
            const QString word = mdlDB::GetWord(QString::fromLatin1(label));
            QVERIFY(!word.isEmpty());
            QCOMPARE(iface->text(QAccessible::Name), word);
        }
        QCOMPARE(QAccessible::queryAccessibleInterface(picker.cmdOk)->role(),
                 QAccessible::Button);
        QVERIFY(QAccessible::queryAccessibleInterface(picker.cmdOk)->state().defaultButton);
    }
    UseLanguage(1);
}

QTEST_MAIN(tst_frmSelTime)
#include "tst_frmSelTime.moc"
