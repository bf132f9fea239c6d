// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/clsProgram.h"
#include "base/mdlApp.h"
#include "data/mdlDB.h"
#include "data/mdlLang.h"
#include "mock/MockDialogs.h"
#include "outlook/clsMessegeHolding.h"
#include "util/TestDb.h"
#include "util/TestHome.h"
#include "windows/frmAbout.h"
#include "windows/frmSettings.h"
#include "notify/frmSelTime.h"

#include "chrome/GraphicButton.h"
#include "chrome/RoundedCorners.h"
#include "chrome/picClose.h"
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QSqlQuery>
#include <QSignalSpy>
#include <QTest>

namespace
{

QStringList storedExclude()
{
    QSqlQuery q = mdlDB::ExecuteSQL(mdlDB::Sql::SelectExclude());
    QStringList values;
    while (q.next()) {
        values << q.value("Email").toString();
    }
    return values;
}

int storedHoldTime()
{
    QSqlQuery q = mdlDB::ExecuteSQL(mdlDB::Sql::SelectSettings());
    return q.next() ? q.value("holdTime").toInt() : -1;
}

QStringList entries(const QListWidget* list)
{
    QStringList values;
    for (int i = 0; i < list->count(); ++i) {
        values << list->item(i)->text();
    }
    return values;
}

// Every control of the window for the keyboard and assistive technology: the Tab stops in
// their order, then the pictures that only illustrate. The spoken label and the description
// are dictionary labels ("" for none).
struct ControlRow {
    const char* name;
    QAccessible::Role role;
    const char* label;
    const char* description;
    bool stop;
};
const ControlRow Controls[] = {
    {"txtDelay_0", QAccessible::EditableText, "frmSettingsLblPeriod_0", "frmSettingsLblDelay",
     true},
    {"txtDelay_1", QAccessible::EditableText, "frmSettingsLblPeriod_1", "frmSettingsLblDelay",
     true},
    {"txtDelay_2", QAccessible::EditableText, "frmSettingsLblPeriod_2", "frmSettingsLblDelay",
     true},
    {"txtDelay_3", QAccessible::EditableText, "frmSettingsLblPeriod_3", "frmSettingsLblDelay",
     true},
    {"cmbLangs", QAccessible::ComboBox, "frmSettingsLblSelLang", "frmSettingsFrmDispLang", true},
    {"excludeList", QAccessible::List, "frmSettingsLblExcludeList", "frmSettingsFrmExcludeList",
     true},
    {"cmdAdd", QAccessible::Button, "frmSettingsCmdAdd", "frmSettingsFrmExcludeList", true},
    {"cmdEdit", QAccessible::Button, "frmSettingsCmdEdit", "frmSettingsFrmExcludeList", true},
    {"cmdRemove", QAccessible::Button, "frmSettingsCmdRemove", "frmSettingsFrmExcludeList", true},
    {"cmdWaiting", QAccessible::Button, "frmSettingsCmdWaiting", "", true},
    {"cmdSave", QAccessible::Button, "frmSettingsCmdSave", "", true},
    {"cmdCancel", QAccessible::Button, "frmSettingsCmdCancel", "", true},
    {"picClose", QAccessible::Button, "frmSettingsPicClose", "", true},
    {"picTV", QAccessible::Graphic, "frmSettingsFrmDelay", "", false},
    {"picDispLang", QAccessible::Graphic, "frmSettingsFrmDispLang", "", false},
    {"picExclude", QAccessible::Graphic, "frmSettingsFrmExcludeList", "", false},
};

// What a screen reader announces as a control's label: the label it is labelled by (a combo
// box's name is its current entry), else its name.
QString SpokenLabel(QAccessibleInterface* iface)
{
    const auto labels = iface->relations(QAccessible::Label);
    return labels.isEmpty() ? iface->text(QAccessible::Name)
                            : labels.first().first->text(QAccessible::Name);
}

QString Word(const char* label)
{
    return *label ? mdlDB::GetWord(QString::fromLatin1(label)) : QString();
}

} // namespace

class tst_frmSettings : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void delaySplitsIntoFields_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QStringList>("fields");
        QTest::newRow("zero") << 0 << QStringList{"0", "0", "0", "0"};
        QTest::newRow("one of each") << 90061 << QStringList{"1", "1", "1", "1"};
        QTest::newRow("largest") << 2147483647 << QStringList{"24855", "3", "14", "7"};
    }
    void delaySplitsIntoFields()
    {
        QFETCH(int, seconds);
        QFETCH(QStringList, fields);
        frmSettings w;
        w.SetDelayTime(seconds);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(w.txtDelay[i]->text(), fields[i]);
        }
        QCOMPARE(w.GetDelayTime(), seconds);
    }

    // What the user types into the minutes field, and what the field and delay become.
    void fieldInput_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("delay");
        QTest::newRow("whole") << "3"
                               << "3" << 180;
        QTest::newRow("half rounds to even, up") << "1.5"
                                                 << "1.5" << 120;
        QTest::newRow("half rounds to even, down") << "2.5"
                                                   << "2.5" << 120;
        QTest::newRow("letters restore") << "abc"
                                         << "10" << 600;
        QTest::newRow("negative restores") << "-4"
                                           << "10" << 600;
        QTest::newRow("emptied shows 0") << ""
                                         << "0" << 0;
        QTest::newRow("total too large restores") << "99999999999"
                                                  << "10" << 600;
    }
    void fieldInput()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(int, delay);
        frmSettings w;
        w.SetDelayTime(600);
        w.bChanged = false;
        w.txtDelay[2]->setText(typed);
        QCOMPARE(w.txtDelay[2]->text(), shown);
        QCOMPARE(w.GetDelayTime(), delay);
        QVERIFY(w.bChanged);
    }

    void addEditRemove()
    {
        TestDb db;
        MockDialogs dialogs;
        frmSettings w;
        w.ReadAllSettings();

        dialogs.nextInput = "Boss@Example.com";
        w.cmdAdd_Click();
        dialogs.nextInput = "boss@example.COM"; // the same address in other case
        w.cmdAdd_Click();
        dialogs.nextInput = " boss@example.com "; // surrounding blanks make it another entry
        w.cmdAdd_Click();
        dialogs.nextInput = "";
        w.cmdAdd_Click();
        QCOMPARE(entries(w.excludeList), (QStringList{"Boss@Example.com", " boss@example.com "}));
        QCOMPARE(dialogs.asked.first(),
                 mdlDB::GetWord("frmSettingsCmdAdd") + "|" + mdlDB::GetWord("ReqExclude") + "|");

        dialogs.nextInput = "a@b.c";
        w.excludeList->setCurrentRow(1);
        w.cmdEdit_Click();
        QCOMPARE(entries(w.excludeList), (QStringList{"Boss@Example.com", "a@b.c"}));
        QCOMPARE(dialogs.asked.last().section('|', 2), QString(" boss@example.com "));

        w.excludeList->addItems({"x@y", "keep@me", "z@w"});
        w.excludeList->clearSelection();
        for (int row : {0, 2, 4}) {
            w.excludeList->item(row)->setSelected(true);
        }
        dialogs.nextAnswer = Dialogs::Answer::No;
        w.cmdRemove_Click();
        QCOMPARE(w.excludeList->count(), 5);
        dialogs.nextAnswer = Dialogs::Answer::Yes;
        w.cmdRemove_Click();
        QCOMPARE(entries(w.excludeList), (QStringList{"a@b.c", "keep@me"}));
        // Every prompt belongs to the settings window, so that it opens above it.
        QCOMPARE(dialogs.owners.size(), dialogs.asked.size());
        for (const QPointer<QWidget>& owner : dialogs.owners) {
            QCOMPARE(owner.data(), &w);
        }
    }

    void saveWritesAndCancelRestores()
    {
        TestDb db;
        frmSettings w;
        w.ReadAllSettings();
        w.show();
        w.SetDelayTime(3600);
        w.excludeList->addItem("O'Hara@example.com");
        w.cmbLangs->setCurrentIndex(2);
        w.cmdSave_Click();
        QVERIFY(!w.isVisible());
        QCOMPARE(storedHoldTime(), 3600);
        QCOMPARE(storedExclude(), QStringList{"O'Hara@example.com"});
        QCOMPARE(int(mdlLang::DefaultLang), 3);
        QCOMPARE(w.cmbLangs->currentIndex(), 2);
        QCOMPARE(w.cmdSave->Caption(), mdlDB::GetWord("frmSettingsCmdSave"));

        w.show();
        w.txtDelay[3]->setText("5");
        w.excludeList->clear();
        w.cmdCancel_Click();
        QVERIFY(!w.isVisible());
        QCOMPARE(w.GetDelayTime(), 3600);
        QCOMPARE(entries(w.excludeList), QStringList{"O'Hara@example.com"});

        // After a load, Save writes even though the user changed nothing.
        mdlDB::ExecuteSQL(mdlDB::Sql::UpdateHoldTime(1));
        w.cmdSave_Click();
        QCOMPARE(storedHoldTime(), 3600);
        mdlDB::ExecuteSQL(mdlDB::Sql::UpdateDefaultLang(1));
    }

    // Show All where there is no tray menu: the window's button, and starting Zaft again
    // (on Wayland a dismissed notice has no other way back).
    void showAllWithoutTheTrayMenu_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("the window's button") << "button";
        QTest::newRow("a second start") << "second start";
    }
    void showAllWithoutTheTrayMenu()
    {
        QFETCH(QString, how);
        TestDb db;
        frmSettings w;
        w.ReadAllSettings();
        QCOMPARE(w.cmdShowAll->Caption(), mdlDB::GetWord("frmSettingsCmdShowAll"));
        QSignalSpy wanted(&w, &frmSettings::ShowAllWanted);
        if (how == QLatin1String("button")) {
            QTest::mouseClick(w.cmdShowAll, Qt::LeftButton);
        } else {
            w.Activated();
        }
        QCOMPARE(wanted.size(), 1);
        w.hide();
    }

    void trayIconFollowsTheLanguageAndGoesFirstAtShutdown()
    {
        TestDb db;
        qputenv("ZAFT_BRIDGE", "off");
        clsProgram program;
        frmSettings& w = program.Window();
        w.ReadAllSettings();
        QVERIFY(w.TrayIcon);
        // No engine attached yet: nothing sent now would be held.
        QCOMPARE(w.TrayIcon->toolTip(), QString("Zaft - not holding: no mail client running"));
        QCOMPARE(w.TrayIcon->contextMenu(), w.mPopupSys);
        QVERIFY(!w.mShowAll->isEnabled());

        w.ChangeActive();
        QVERIFY(!program.HoldMng()->bChangeLang);
        w.cmbLangs->setCurrentIndex(2);
        w.cmdSave_Click();
        QCOMPARE(w.TrayIcon->toolTip(), QString("Zaft - hält nichts zurück: kein Mailprogramm läuft"));
        // The engine is told so that the balloons follow the new language.
        QVERIFY(program.HoldMng()->bChangeLang);
        QCOMPARE(w.mExit->text(), QString("Beenden"));

        w.mShowAll->setEnabled(true);
        w.mShowAll_Click();
        QVERIFY(!w.mShowAll->isEnabled());

        w.Shutdown();
        QVERIFY(!w.TrayIcon);
        QVERIFY(mdlApp::bClosing);
        QVERIFY(!mdlDB::bDBOpen);
        mdlApp::bClosing = false;
    }

    // The tray's tooltip says what is true, in every language; a change shows at once.
    void trayTipSaysWhatIsTrue_data()
    {
        QTest::addColumn<int>("langId");
        QTest::addColumn<int>("waiting");
        QTest::addColumn<bool>("holding");
        QTest::addColumn<QString>("tip");
        QTest::newRow("English, three held") << 1 << 3 << true << "Zaft - mails held: 3";
        QTest::newRow("English, held while the client is gone") << 1 << 2 << false << "Zaft - mails held: 2";
        QTest::newRow("English, nothing held") << 1 << 0 << true << "Zaft - nothing held";
        QTest::newRow("English, not holding") << 1 << 0 << false << "Zaft - not holding: no mail client running";
        QTest::newRow("Hebrew, three held") << 2 << 3 << true << "זאפט - דואר מעוכב: 3";
        QTest::newRow("Hebrew, not holding") << 2 << 0 << false << "זאפט - לא מעכב: אין תוכנת דואר פועלת";
        QTest::newRow("German, nothing held") << 3 << 0 << true << "Zaft - nichts zurückgehalten";
        QTest::newRow("French, three held") << 4 << 3 << true << "Zaft - courriels retenus : 3";
        QTest::newRow("French, nothing held") << 4 << 0 << true << "Zaft - rien n'est retenu";
        QTest::newRow("Spanish, not holding") << 5 << 0 << false << "Zaft - sin retener: ningún cliente de correo en marcha";
    }
    void trayTipSaysWhatIsTrue()
    {
        QFETCH(int, langId);
        QFETCH(int, waiting);
        QFETCH(bool, holding);
        QFETCH(QString, tip);
        TestDb db;
        mdlDB::ExecuteSQL(mdlDB::Sql::UpdateDefaultLang(langId));
        frmSettings w;
        w.ReadAllSettings();
        QVERIFY(w.TrayIcon);
        w.SetHoldState(waiting, holding);
        QCOMPARE(w.TrayIcon->toolTip(), tip);
        QVERIFY(tip.size() <= 63);
        // The icon rebuilt by the next load of the settings keeps saying it.
        w.ReadAllSettings();
        QCOMPARE(w.TrayIcon->toolTip(), tip);
        mdlDB::ExecuteSQL(mdlDB::Sql::UpdateDefaultLang(1));
        mdlLang::LoadLanguage();
    }

    // The tray's Exit asks only while mails are held: how many wait, and that mail sent from
    // now on is not held; No keeps Zaft running.
    void exitAsksWhileMailsAreHeld_data()
    {
        QTest::addColumn<int>("langId");
        QTest::addColumn<int>("waiting");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<bool>("exits");
        QTest::addColumn<QString>("says"); // a part of the question; empty: nothing asked
        QTest::newRow("nothing held: no question") << 1 << 0 << false << true << "";
        QTest::newRow("three held, No") << 1 << 3 << false << false << "Mails held and waiting to be sent: 3.";
        QTest::newRow("three held, Yes") << 1 << 3 << true << true << "Mail you send from now on is not held.";
        QTest::newRow("German, one held") << 3 << 1 << false << false << "Mails, die Sie ab jetzt senden, werden nicht zurückgehalten.";
        QTest::newRow("Hebrew, two held") << 2 << 2 << false << false << "דואר מעוכב הממתין לשליחה: 2.";
        QTest::newRow("French, two held") << 4 << 2 << false << false << "Le courrier que vous envoyez désormais n'est pas retenu.";
        QTest::newRow("Spanish, two held") << 5 << 2 << false << false << "Correos retenidos que esperan su envío: 2.";
    }
    void exitAsksWhileMailsAreHeld()
    {
        QFETCH(int, langId);
        QFETCH(int, waiting);
        QFETCH(bool, yes);
        QFETCH(bool, exits);
        QFETCH(QString, says);
        TestDb db;
        MockDialogs dialogs;
        dialogs.nextAnswer = yes ? Dialogs::Answer::Yes : Dialogs::Answer::No;
        mdlDB::ExecuteSQL(mdlDB::Sql::UpdateDefaultLang(langId));
        frmSettings w;
        w.ReadAllSettings();
        w.SetHoldState(waiting, true);
        QCOMPARE(w.ConfirmExit(), exits);
        if (says.isEmpty()) {
            QVERIFY(dialogs.asked.isEmpty());
        } else {
            QCOMPARE(dialogs.asked.size(), 1);
            QVERIFY2(dialogs.asked.first().contains(says), qPrintable(dialogs.asked.first()));
        }
        mdlDB::ExecuteSQL(mdlDB::Sql::UpdateDefaultLang(1));
        mdlLang::LoadLanguage();
    }

    // A reload that the database refuses after start-up (here: the stored language has no
    // row) is reported; the window stays with the user's edits and its language.
    void failedReloadIsReported()
    {
        TestDb db;
        MockDialogs dialogs;
        frmSettings w;
        w.ReadAllSettings();
        w.show();
        w.txtDelay[3]->setText("7");
        mdlDB::ExecuteSQL({QStringLiteral("UPDATE SETTINGS SET defaultLang = 99"), {}});
        w.cmdCancel_Click();
        QCOMPARE(dialogs.asked.size(), 1);
        QVERIFY(dialogs.asked[0].startsWith("Zaft|" + mdlDB::GetWord("ErrLoad")));
        QVERIFY(!mdlDB::GetWord("ErrLoad").isEmpty());
        QVERIFY(w.isVisible());
        QCOMPARE(w.txtDelay[3]->text(), QString("7"));
        QCOMPARE(int(mdlLang::DefaultLang), 1);

        // Save writes what the window shows, which mends the stored language.
        w.cmdSave_Click();
        QCOMPARE(dialogs.asked.size(), 1);
        QCOMPARE(storedHoldTime(), 127);
        QCOMPARE(int(mdlLang::DefaultLang), 1);
    }

    // The choice shows whether the autostart entry is there; Save writes or removes it.
    void autostartFollowsTheChoice()
    {
        TestHome home;
        home.applyToThisProcess();
        TestDb db;
        frmSettings w;
        w.ReadAllSettings();
        QVERIFY(!w.chkAutostart->isChecked());
        QCOMPARE(w.chkAutostart->text(), QStringLiteral("Start Zaft when I log in"));

        w.show();
        w.chkAutostart->setChecked(true);
        w.cmdSave_Click();
        QVERIFY(QFileInfo(home.autostartEntry()).isFile());
        QVERIFY(w.chkAutostart->isChecked());

        w.show();
        w.chkAutostart->setChecked(false);
        w.cmdCancel_Click();
        QVERIFY(w.chkAutostart->isChecked());
        QVERIFY(QFileInfo(home.autostartEntry()).isFile());

        w.show();
        w.chkAutostart->setChecked(false);
        w.cmdSave_Click();
        QVERIFY(!QFileInfo::exists(home.autostartEntry()));

        // Removed by the desktop's own autostart tool while Zaft runs: the next load shows it.
        w.chkAutostart->setChecked(true);
        w.cmdSave_Click();
        QVERIFY(QFile::remove(home.autostartEntry()));
        w.mRestore_Click();
        w.cmdCancel_Click();
        QVERIFY(!w.chkAutostart->isChecked());
    }

    // An autostart folder that cannot be written: the message, the window back with the
    // edits, and nothing saved to the database either.
    void autostartThatCannotBeWrittenSavesNothing()
    {
        TestHome home;
        home.applyToThisProcess();
        TestDb db;
        MockDialogs dialogs;
        QDir().mkpath(home.configHome());
        QFile blocker(home.configHome() + QStringLiteral("/autostart"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        frmSettings w;
        w.ReadAllSettings();
        const int stored = storedHoldTime();
        w.SetDelayTime(stored + 60);
        w.chkAutostart->setChecked(true);
        w.cmdSave_Click();
        QCOMPARE(dialogs.asked.size(), 1);
        QVERIFY(dialogs.asked.first().contains(mdlDB::GetWord("ErrSave")));
        QVERIFY(w.isVisible());
        QVERIFY(w.chkAutostart->isChecked());
        QCOMPARE(w.GetDelayTime(), stored + 60);
        QCOMPARE(storedHoldTime(), stored);
    }

    void failedSaveKeepsTheEdits()
    {
        TestDb db;
        MockDialogs dialogs;
        frmSettings w;
        w.ReadAllSettings();
        w.excludeList->addItem("kept@example.com");
        mdlDB::ExecuteSQL(mdlDB::Sql::InsertExclude("stored@example.com"));
        // Another program holds a write lock on the file.
        QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "other");
        other.setDatabaseName(db.path());
        QVERIFY(other.open());
        QSqlQuery lock(other);
        QVERIFY(lock.exec("BEGIN EXCLUSIVE"));

        w.SetDelayTime(42);
        w.cmdSave_Click();
        QCOMPARE(dialogs.asked.size(), 1);
        QCOMPARE(dialogs.owners.value(0), &w);
        QVERIFY(w.isVisible());
        QVERIFY(w.bChanged);
        QCOMPARE(w.GetDelayTime(), 42);
        QVERIFY(entries(w.excludeList).contains("kept@example.com"));

        lock.exec("ROLLBACK");
        lock = QSqlQuery();
        other.close();
        other = QSqlDatabase();
        QSqlDatabase::removeDatabase("other");
        // Nothing was half written.
        QCOMPARE(storedExclude(), QStringList{"stored@example.com"});
        w.cmdSave_Click();
        QCOMPARE(storedHoldTime(), 42);
        QVERIFY(storedExclude().contains("kept@example.com"));
    }

    // A save the database refuses is told in the display language, with its likely cause;
    // the database's own English words go to the log only.
    void saveFailureSpeaksTheDisplayLanguage_data()
    {
        QTest::addColumn<int>("langId");
        QTest::addColumn<QString>("technical");
        QTest::addColumn<QString>("cause"); // dictionary label, "" for none
        QTest::newRow("Hebrew, locked") << 2 << "database is locked Unable to fetch row"
                                        << "ErrSaveBusy";
        QTest::newRow("German, table locked") << 3 << "database table is locked" << "ErrSaveBusy";
        QTest::newRow("French, read-only")
            << 4 << "attempt to write a readonly database Unable to fetch row"
            << "ErrSaveReadOnly";
        QTest::newRow("Spanish, anything else") << 5 << "disk I/O error" << "";
        QTest::newRow("English, locked") << 1 << "database is locked" << "ErrSaveBusy";
    }
    void saveFailureSpeaksTheDisplayLanguage()
    {
        QFETCH(int, langId);
        QFETCH(QString, technical);
        QFETCH(QString, cause);
        TestDb db;
        mdlDB::ExecuteSQL(mdlDB::Sql::UpdateDefaultLang(langId));
        mdlLang::LoadLanguage();
        QString expected = mdlDB::GetWord("ErrSave");
        if (!cause.isEmpty()) {
            QVERIFY(!mdlDB::GetWord(cause).isEmpty());
            expected += "\n\n" + mdlDB::GetWord(cause);
        }
        const QString text = frmSettings::SaveFailureText(technical);
        QCOMPARE(text, expected);
        QVERIFY(!text.contains(technical));
        mdlDB::ExecuteSQL(mdlDB::Sql::UpdateDefaultLang(1));
        mdlLang::LoadLanguage();
    }

    // The same with a real lock on the file, in Hebrew: the box says it in Hebrew and the
    // log keeps what SQLite said.
    void lockedSaveIsToldInHebrew()
    {
        TestDb db;
        MockDialogs dialogs;
        mdlDB::ExecuteSQL(mdlDB::Sql::UpdateDefaultLang(2));
        frmSettings w;
        w.ReadAllSettings();
        QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "other");
        other.setDatabaseName(db.path());
        QVERIFY(other.open());
        {
            QSqlQuery lock(other);
            QVERIFY(lock.exec("BEGIN EXCLUSIVE"));
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression("saving the settings failed:.*locked"));
            w.SetDelayTime(42);
            w.cmdSave_Click();
            lock.exec("ROLLBACK");
        }
        other.close();
        other = QSqlDatabase();
        QSqlDatabase::removeDatabase("other");
        QCOMPARE(dialogs.asked,
                 QStringList{"Zaft|" + mdlDB::GetWord("ErrSave") + "\n\n" +
                             mdlDB::GetWord("ErrSaveBusy")});
        QVERIFY(!dialogs.asked.first().contains("locked"));
        w.cmdSave_Click();
        mdlDB::ExecuteSQL(mdlDB::Sql::UpdateDefaultLang(1));
        mdlLang::LoadLanguage();
    }

    // The gap in the frame's top edge lies under the heading "Delay settings", on the left
    // in English and on the right in Hebrew: no pixel of the rim runs under the heading.
    void frameGapFollowsTheHeading()
    {
        TestDb db;
        for (int langId : {1, 2, 1}) {
            mdlDB::ExecuteSQL(mdlDB::Sql::UpdateDefaultLang(langId));
            frmSettings w;
            w.ReadAllSettings();
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            const QRect heading(w.RoundedCorners->mapFrom(&w, w.frmDelay->pos()),
                                w.frmDelay->size());
            QVERIFY(heading.width() > 20);
            const QRegion rim = w.RoundedCorners->outline();
            for (int x = heading.left(); x <= heading.right(); ++x) {
                QVERIFY2(!rim.contains(QPoint(x, 0)),
                         qPrintable(QStringLiteral("language %1: rim at %2 under the heading "
                                                   "from %3 to %4")
                                        .arg(langId)
                                        .arg(x)
                                        .arg(heading.left())
                                        .arg(heading.right())));
            }
            // The rest of the top edge is there.
            QVERIFY(rim.contains(QPoint(w.RoundedCorners->width() / 2, 0)));
        }
        mdlDB::ExecuteSQL(mdlDB::Sql::UpdateDefaultLang(1));
        mdlLang::LoadLanguage();
    }

    // A language saved in the settings window reaches every open window of ours at once:
    // the about window and a send-time picker are translated and turned right to left.
    void openWindowsFollowALanguageChange()
    {
        TestDb db;
        frmSettings w;
        w.ReadAllSettings();
        w.show();
        w.mAbout_Click();
        QPointer<frmAbout> about = w.AboutWnd;
        QVERIFY(about);
        auto* picker = new frmSelTime();
        mdlLang::TranslateForm(picker);
        picker->ReDesign();
        picker->show();
        QCOMPARE(picker->windowTitle(), QString("Select Time"));

        w.cmbLangs->setCurrentIndex(1); // Hebrew
        w.cmdSave_Click();
        QCOMPARE(int(mdlLang::DefaultLang), 2);
        QVERIFY(about);
        QCOMPARE(about->windowTitle(), mdlDB::GetWord("About") + " Zaft");
        QCOMPARE(about->cmdOK->text(), mdlDB::GetWord("frmAboutCmdOK"));
        QCOMPARE(about->layoutDirection(), Qt::RightToLeft);
        QCOMPARE(picker->windowTitle(), mdlDB::GetWord("frmSelTime"));
        QCOMPARE(picker->cmdOk->text(), mdlDB::GetWord("frmSelTimeCmdOk"));
        QCOMPARE(picker->datePicker->locale().language(), QLocale::Hebrew);
        QCOMPARE(picker->layoutDirection(), Qt::RightToLeft);

        // And back.
        w.show();
        w.cmbLangs->setCurrentIndex(0);
        w.cmdSave_Click();
        QCOMPARE(about->windowTitle(), QString("About Zaft"));
        QCOMPARE(about->layoutDirection(), Qt::LeftToRight);
        QCOMPARE(picker->windowTitle(), QString("Select Time"));
        picker->UnloadMe();
        delete picker;
        delete about;
    }

    // Tab visits every control that takes the focus once per round, the table's stops in the
    // table's order (a control the table does not know takes its place among them), and
    // round again; Shift+Tab goes back. Every stop shows that it has the focus.
    void tabVisitsEveryControl()
    {
        TestDb db;
        frmSettings w;
        w.ReadAllSettings();
        w.excludeList->addItem("boss@example.com");
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.activateWindow();
        QStringList expected;
        for (const ControlRow& row : Controls) {
            if (row.stop) {
                expected << QString::fromLatin1(row.name);
            }
        }
        QStringList all;
        for (const QWidget* c : w.findChildren<QWidget*>()) {
            if (!c->objectName().isEmpty() && !c->objectName().startsWith("qt_") &&
                c->window() == &w && (c->focusPolicy() & Qt::TabFocus) == Qt::TabFocus) {
                all << c->objectName();
            }
        }
        QTRY_VERIFY(QApplication::focusWidget());
        QStringList visited;
        for (int i = 0; i <= all.size(); ++i) {
            QWidget* focused = QApplication::focusWidget();
            visited << focused->objectName();
            // The same place of the window, with the focus here and with it on the next stop.
            const QRect around =
                QRect(focused->mapTo(&w, QPoint()), focused->size()).adjusted(-2, -2, 2, 2) &
                w.rect();
            const QImage withFocus = w.grab(around).toImage();
            QTest::keyClick(focused, Qt::Key_Tab);
            QVERIFY2(w.grab(around).toImage() != withFocus,
                     qPrintable(focused->objectName() + " shows no focus"));
        }
        QCOMPARE(visited.first(), expected.first());
        QCOMPARE(visited.takeLast(), expected.first());
        QStringList once = visited;
        once.removeDuplicates();
        QCOMPARE(once, visited);
        QStringList sortedVisited = visited;
        sortedVisited.sort();
        all.sort();
        QCOMPARE(sortedVisited, all);
        QStringList known;
        for (const QString& name : visited) {
            if (expected.contains(name)) {
                known << name;
            }
        }
        QCOMPARE(known, expected);
        // The loop ended one past the first stop.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget()->objectName(), visited.first());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget()->objectName(), visited.last());
    }

    // Every control has its role, and its spoken label and description in the display
    // language, and follows a change of language.
    void accessibleInEveryLanguage_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(std::size(Controls)); ++i) {
            QTest::newRow(Controls[i].name) << i;
        }
    }
    void accessibleInEveryLanguage()
    {
        QFETCH(int, index);
        const ControlRow& row = Controls[index];
        TestDb db;
        frmSettings w;
        auto* control = w.findChild<QWidget*>(QString::fromLatin1(row.name));
        QVERIFY(control);
        QCOMPARE(control->focusPolicy() != Qt::NoFocus, row.stop);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(control);
        QVERIFY(iface);
        QCOMPARE(iface->role(), row.role);
        for (int lang : {1, 3, 2, 1}) {
            mdlDB::ExecuteSQL(mdlDB::Sql::UpdateDefaultLang(lang));
            w.ReadAllSettings();
            const QString label = Word(row.label);
            QVERIFY(!label.isEmpty());
            QCOMPARE(SpokenLabel(iface), label);
            if (row.role != QAccessible::ComboBox) {
                QCOMPARE(iface->text(QAccessible::Name), label);
            }
            QCOMPARE(iface->text(QAccessible::Description), Word(row.description));
        }
        QCOMPARE(iface->state().defaultButton, control == w.cmdSave);
    }

    // Where mail programs send, and the fingerprint to compare before accepting the bridge's
    // certificate: shown whole (nothing cut off) and spoken, in a left-to-right and a
    // right-to-left language.
    void bridgeShowsItsFingerprint()
    {
        TestDb db;
        frmSettings w;
        const QString fp = QStringLiteral("0F:3F:99:58:9D:3A:F6:CC:7D:23:67:EA:EE:99:F0:49:77:0F:"
                                          "F4:D1:A8:9F:A2:EF:92:9B:6E:C0:E9:BC:99:1D");
        auto* label = w.findChild<QLabel*>(QStringLiteral("lblBridge"));
        auto* check = w.findChild<QWidget*>(QStringLiteral("chkBridge"));
        QVERIFY(label && check);
        for (int lang : {1, 2}) {
            mdlDB::ExecuteSQL(mdlDB::Sql::UpdateDefaultLang(lang));
            w.ReadAllSettings();
            w.ShowBridge(2, 2640, fp, QString());
            const QString text = label->text();
            QVERIFY2(text.contains(fp.left(47)) && text.contains(fp.mid(48)), qPrintable(text));
            QVERIFY(text.contains(QLatin1String("2640")));
            QVERIFY(text.contains(mdlDB::GetWord(QStringLiteral("BridgeFingerprint")).toHtmlEscaped()));
            QVERIFY2(label->heightForWidth(label->width()) <= label->height(),
                     qPrintable(QStringLiteral("%1 > %2").arg(label->heightForWidth(label->width())).arg(label->height())));
            QVERIFY(label->geometry().bottom() < w.findChild<QWidget*>(QStringLiteral("cmdSave"))->y());
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(check);
            QVERIFY(iface->text(QAccessible::Description).contains(fp));
        }
        // Not running: no fingerprint.
        w.ShowBridge(3, 0, QString(), QStringLiteral("port taken"));
        QVERIFY(!label->text().contains(fp.left(8)));
        QVERIFY(label->text().contains(QLatin1String("port taken")));
    }

    // Return where no control uses it saves, as the default button does; Escape cancels; on a
    // focused button Return is that button's. Each key on a freshly shown window.
    void returnSavesAndEscapeCancels()
    {
        TestDb db;
        auto shownWithFocus = [](frmSettings& w, QWidget* control) {
            w.ReadAllSettings();
            w.show();
            w.activateWindow();
            control->setFocus();
            return QTest::qWaitFor([control] { return control->hasFocus(); });
        };
        {
            frmSettings w;
            QVERIFY(shownWithFocus(w, w.txtDelay[2]));
            w.txtDelay[2]->selectAll();
            QTest::keyClicks(w.txtDelay[2], "7");
            QTest::keyClick(w.txtDelay[2], Qt::Key_Return);
            QVERIFY(!w.isVisible());
            QCOMPARE(storedHoldTime(), 7 * 60);
        }
        {
            frmSettings w;
            QVERIFY(shownWithFocus(w, w.excludeList));
            w.txtDelay[3]->setText("30");
            QTest::keyClick(w.excludeList, Qt::Key_Escape);
            QVERIFY(!w.isVisible());
            QCOMPARE(w.txtDelay[3]->text(), QString("0"));
            QCOMPARE(storedHoldTime(), 7 * 60);
        }
        {
            frmSettings w;
            QVERIFY(shownWithFocus(w, w.cmdCancel));
            w.txtDelay[3]->setText("30");
            QTest::keyClick(w.cmdCancel, Qt::Key_Return);
            QVERIFY(!w.isVisible());
            QCOMPARE(w.txtDelay[3]->text(), QString("0"));
            QCOMPARE(storedHoldTime(), 7 * 60);
        }
    }

    // The tray's menu from the keyboard: the Menu key or Shift+F10 on a control of the window
    // opens it in the display language, and its items are chosen with the arrows and Return
    // (About here); in a text field the keys stay the field's.
    void trayMenuFromTheKeyboard_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("opens");
        QTest::newRow("Menu key on Save") << "cmdSave" << int(Qt::Key_Menu) << 0 << true;
        QTest::newRow("Shift+F10 in the exclude list")
            << "excludeList" << int(Qt::Key_F10) << int(Qt::ShiftModifier) << true;
        QTest::newRow("Menu key in a delay field") << "txtDelay_2" << int(Qt::Key_Menu) << 0 << false;
    }
    void trayMenuFromTheKeyboard()
    {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, opens);
        TestDb db;
        mdlDB::ExecuteSQL(mdlDB::Sql::UpdateDefaultLang(3));
        frmSettings w;
        w.ReadAllSettings();
        w.show();
        w.activateWindow();
        QWidget* control = focus.startsWith("txtDelay") ? w.txtDelay[2]
                                                        : w.findChild<QWidget*>(focus);
        QVERIFY(control);
        control->setFocus();
        QTRY_VERIFY(control->hasFocus());
        QTest::keyClick(control, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        if (!opens) {
            QVERIFY(!w.mPopupSys->isVisible());
            mdlDB::ExecuteSQL(mdlDB::Sql::UpdateDefaultLang(1));
            mdlLang::LoadLanguage();
            return;
        }
        QTRY_VERIFY(w.mPopupSys->isVisible());
        QCOMPARE(w.mAbout->text(), Word("frmSettingsMAbout"));
        // Down to About (the disabled Show All is passed over), then Return.
        QTRY_COMPARE(QApplication::activePopupWidget(), w.mPopupSys);
        for (int i = 0; i < 8 && w.mPopupSys->activeAction() != w.mAbout; ++i) {
            QTest::keyClick(w.mPopupSys, Qt::Key_Down);
        }
        QCOMPARE(w.mPopupSys->activeAction(), w.mAbout);
        QTest::keyClick(w.mPopupSys, Qt::Key_Return);
        QTRY_VERIFY(w.AboutWnd);
        QCOMPARE(w.AboutWnd->windowTitle(), Word("About") + " Zaft");
        delete w.AboutWnd.data();
        mdlDB::ExecuteSQL(mdlDB::Sql::UpdateDefaultLang(1));
        mdlLang::LoadLanguage();
    }
};

QTEST_MAIN(tst_frmSettings)
#include "tst_frmSettings.moc"