// SPDX-License-Identifier: GPL-3.0-or-later
#include "chrome/picClose.h"
#include "data/mdlDB.h"
#include "data/mdlLang.h"
#include "platform/Dialogs.h"
#include "util/TestDb.h"
#include "util/TestHome.h"
#include "windows/frmSettings.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTimeEdit>
#include <QTimer>
#include <QPushButton>
#include <QSqlQuery>
#include <QTest>

using namespace mdlLang;

namespace
{

// A window with absolutely placed controls of every kind TranslateForm meets.
struct SampleWindow {
    QWidget window;
    QLabel* lblPeriod_0;
    QLineEdit* txtName;
    QComboBox* cmbPick;
    QPushButton* cmdGo;
    QLabel* unnamed;
    QAction* mExit;
    SampleWindow()
    {
        // The window's object name is the prefix of every dictionary label for its controls, as
        // the keys "frmSampleCmdGo" and "frmSampleMExit" in the tests show.
        window.setObjectName("frmSample");
        window.setWindowTitle("design caption");
        window.resize(300, 200);
        // Placed at x 10 with width 100 in the 300-wide window, so mirroring moves it to 300 - 10
        // - 100 = 190, as mirroringRoundTrips checks.
        lblPeriod_0 = new QLabel("days", &window);
        lblPeriod_0->setObjectName("lblPeriod_0");
        lblPeriod_0->setGeometry(10, 10, 100, 20);
        txtName = new QLineEdit("typed", &window);
        txtName->setObjectName("txtName");
        txtName->setGeometry(20, 40, 120, 24);
        // An editable combo with typed text: translation must leave "picked" in place even though
        // the dictionary holds a label for it.
        cmbPick = new QComboBox(&window);
        cmbPick->setObjectName("cmbPick");
        cmbPick->setEditable(true);
        cmbPick->setEditText("picked");
        cmbPick->setGeometry(30, 70, 150, 24);
        // At x 200 with width 80 it mirrors to 300 - 200 - 80 = 20, the geometry
        // mirroringRoundTrips expects.
        cmdGo = new QPushButton("go", &window);
        cmdGo->setObjectName("cmdGo");
        cmdGo->setGeometry(200, 160, 80, 30);
        // It has no object name, so its label would be the window's own ("frmSample", given
        // "Sample"); the tests expect it to keep "internal", so nameless controls take no text.
        unnamed = new QLabel("internal", &window);
        unnamed->setGeometry(0, 0, 10, 10);
        // The menu is a child object of the window, and its action is not a widget, yet the tests
        // expect mExit to be translated through "frmSampleMExit".
        auto* menu = new QMenu(&window);
        menu->setObjectName("mPopup");
        mExit = menu->addAction("Exit");
        mExit->setObjectName("mExit");
    }
};

// Puts a dictionary straight into mdlDB::DictRs, so TranslateForm runs without a database. Each
// key is lower-cased; a later row whose label differs only in case replaces the earlier one,
// because QHash::insert overwrites.
void setDict(const QList<std::pair<QString, QString>>& rows)
{
    QHash<QString, QString> dict;
    for (const auto& [label, text] : rows) {
        dict.insert(label.toLower(), text);
    }
    mdlDB::DictRs = dict;
}

} // namespace

class tst_mdlLang : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this after each test function; IsRTL is reset because several tests turn it on,
    // and the database is closed so the next test's first statement opens it afresh.
    void cleanup()
    {
        IsRTL = false;
        mdlDB::CloseDB();
    }

    // The first run's language: the first wanted language that is shipped, else English.
    void systemLanguage_data()
    {
        // The expected ids follow the data rows: 1 English, 2 Hebrew, 3 German, 4 French, 5
        // Spanish. Regional codes match by language, the first shipped entry in the list wins, and
        // "C" or an empty list fall back to 1.
        QTest::addColumn<QStringList>("uiLanguages");
        QTest::addColumn<int>("langId");
        QTest::newRow("German") << QStringList{"de-DE", "de"} << 3;
        QTest::newRow("Austrian German") << QStringList{"de-AT"} << 3;
        QTest::newRow("Hebrew") << QStringList{"he-IL"} << 2;
        QTest::newRow("Hebrew, old code") << QStringList{"iw"} << 2;
        QTest::newRow("Canadian French") << QStringList{"fr-CA", "fr"} << 4;
        QTest::newRow("Mexican Spanish") << QStringList{"es-MX"} << 5;
        QTest::newRow("British English") << QStringList{"en-GB"} << 1;
        QTest::newRow("not shipped") << QStringList{"ja-JP", "ja"} << 1;
        QTest::newRow("not shipped, then French") << QStringList{"ja-JP", "fr-FR"} << 4;
        QTest::newRow("C locale") << QStringList{"C"} << 1;
        QTest::newRow("nothing") << QStringList{} << 1;
    }

    void systemLanguage()
    {
        QFETCH(QStringList, uiLanguages);
        QFETCH(int, langId);
        // A test database is set up because the choice is made among the shipped languages.
        TestDb db;
        QCOMPARE(mdlLang::SystemLanguage(uiLanguages), langId);
    }

    void controlLabels_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("label");
        // The label is the window name plus the control name with its first letter upper-cased:
        // "lblPeriod_0" becomes "LblPeriod_0", the rest keeps its case, and an empty control name
        // leaves only the window name.
        QTest::newRow("digits and underscore") << "frmSettings"
                                               << "lblPeriod_0"
                                               << "frmSettingsLblPeriod_0";
        QTest::newRow("menu item") << "frmSettings"
                                   << "mExit"
                                   << "frmSettingsMExit";
        QTest::newRow("rest keeps its case") << "frmBaloon"
                                             << "cmdSendNow"
                                             << "frmBaloonCmdSendNow";
        QTest::newRow("empty") << "frmAbout"
                               << ""
                               << "frmAbout";
    }
    void controlLabels()
    {
        QFETCH(QString, window);
        QFETCH(QString, control);
        QFETCH(QString, label);
        QCOMPARE(ControlLabel(window, control), label);
    }

    void translatesCaptionsButNotTextEntries()
    {
        SampleWindow s;
        // The key "FRMSAMPLElblperiod_0" differs in case from the label "frmSampleLblPeriod_0",
        // yet "Tage" must appear, so lookups ignore case.
        setDict({{"frmSample", "Sample"},
                 {"FRMSAMPLElblperiod_0", "Tage"},
                 {"frmSampleTxtName", "must not appear"},
                 {"frmSampleCmbPick", "must not appear"},
                 {"frmSampleCmdGo", "Los"},
                 {"frmSampleMExit", "Beenden"}});
        TranslateForm(&s.window);
        QCOMPARE(s.window.windowTitle(), QString("Sample"));
        QCOMPARE(s.lblPeriod_0->text(), QString("Tage"));
        // Text entries have dictionary rows too, but what the user typed is kept.
        QCOMPARE(s.txtName->text(), QString("typed"));
        QCOMPARE(s.cmbPick->currentText(), QString("picked"));
        QCOMPARE(s.cmdGo->text(), QString("Los"));
        QCOMPARE(s.mExit->text(), QString("Beenden"));
        QCOMPARE(s.unnamed->text(), QString("internal"));
    }

    void languageWithoutRowsKeepsCaptionsAndEmptiesTheTitle()
    {
        SampleWindow s;
        // With no rows at all, controls keep their design captions while the window title becomes
        // empty: the title is always replaced by the lookup result.
        setDict({});
        TranslateForm(&s.window);
        QCOMPARE(s.window.windowTitle(), QString());
        QCOMPARE(s.lblPeriod_0->text(), QString("days"));
        QCOMPARE(s.cmdGo->text(), QString("go"));
        QCOMPARE(s.mExit->text(), QString("Exit"));
    }

    // A window parented to another one is a window of its own: translating and mirroring its
    // parent leaves its texts, positions and direction alone.
    void ownedWindowIsLeftAlone()
    {
        SampleWindow s;
        // Parented to the sample window but flagged Qt::Window, so it is a top-level window of its
        // own.
        QWidget owned(&s.window, Qt::Window);
        owned.setObjectName("frmOwned");
        owned.resize(200, 100);
        auto* lblInside = new QLabel("inside", &owned);
        lblInside->setObjectName("lblInside");
        lblInside->setGeometry(10, 10, 50, 20);
        setDict({{"frmSampleLblInside", "must not appear"},
                 {"frmSampleFrmOwned", "must not appear"},
                 {"frmSampleMExit", "Beenden"}});
        // IsRTL makes TranslateForm mirror as well, so the unchanged geometry and direction of
        // lblInside show the owned window is skipped by the mirroring too.
        IsRTL = true;
        TranslateForm(&s.window);
        QCOMPARE(lblInside->text(), QString("inside"));
        QCOMPARE(lblInside->geometry(), QRect(10, 10, 50, 20));
        QCOMPARE(lblInside->layoutDirection(), Qt::LeftToRight);
        // Controls is the list TranslateForm walks; the owned window is not in it.
        QVERIFY(!Controls(&s.window).contains(&owned));
        // The window's own pop-up menu is still part of it.
        QCOMPARE(s.mExit->text(), QString("Beenden"));
    }

    void mirroringRoundTrips()
    {
        SampleWindow s;
        setDict({});
        QList<QRect> before;
        for (QWidget* w : {static_cast<QWidget*>(s.lblPeriod_0), static_cast<QWidget*>(s.txtName),
                           static_cast<QWidget*>(s.cmbPick), static_cast<QWidget*>(s.cmdGo)}) {
            before << w->geometry();
        }
        // Turning on right-to-left makes the next TranslateForm set the layout direction, mirror x
        // positions against the window width and right-align texts.
        IsRTL = true;
        TranslateForm(&s.window);
        QCOMPARE(s.window.layoutDirection(), Qt::RightToLeft);
        QCOMPARE(s.lblPeriod_0->geometry(), QRect(300 - 10 - 100, 10, 100, 20));
        QCOMPARE(s.cmdGo->geometry(), QRect(20, 160, 80, 30));
        QVERIFY(s.lblPeriod_0->alignment() & Qt::AlignRight);
        QVERIFY(s.txtName->alignment() & Qt::AlignRight);
        // Translating again in the same direction does not move anything twice.
        TranslateForm(&s.window);
        QCOMPARE(s.cmdGo->geometry(), QRect(20, 160, 80, 30));
        // SetLeft takes a left-to-right x and places it mirrored while right-to-left is on: 300 -
        // 40 - 100 = 160.
        SetLeft(s.lblPeriod_0, 40);
        QCOMPARE(s.lblPeriod_0->x(), 300 - 40 - 100);

        IsRTL = false;
        // Back to left-to-right, the label returns to the logical x 40 that SetLeft gave it, not
        // its design position 10.
        TranslateForm(&s.window);
        QCOMPARE(s.window.layoutDirection(), Qt::LeftToRight);
        QCOMPARE(s.lblPeriod_0->geometry(), QRect(40, 10, 100, 20));
        // The label is moved back by hand; only the other three controls are compared with their
        // design geometry.
        s.lblPeriod_0->move(10, 10);
        QCOMPARE(s.txtName->geometry(), before[1]);
        QCOMPARE(s.cmbPick->geometry(), before[2]);
        QCOMPARE(s.cmdGo->geometry(), before[3]);
        QVERIFY(s.lblPeriod_0->alignment() & Qt::AlignLeft);
        QVERIFY(!(s.lblPeriod_0->alignment() & Qt::AlignRight));
    }

    // Every language of the shipped database gives every captioned control of the settings
    // window a text of its own, and Hebrew mirrors it.
    void shippedLanguagesTranslateTheSettingsWindow()
    {
        TestDb db;
        QSqlQuery langs = mdlDB::ExecuteSQL(mdlDB::Sql::SelectLangs());
        QList<int> ids;
        while (langs.next()) {
            ids << langs.value("langId").toInt();
        }
        langs = QSqlQuery();
        QVERIFY(ids.size() >= 5);
        for (int id : ids) {
            // Each language is stored as the default before the settings window is built, and
            // ReadAllSettings applies it to that window.
            mdlDB::ExecuteSQL(mdlDB::Sql::UpdateDefaultLang(id));
            frmSettings w;
            w.ReadAllSettings();
            QCOMPARE(int(DefaultLang), id);
            // Qt knows every shipped language by its English name (month and day names).
            QSqlQuery lang = mdlDB::ExecuteSQL(mdlDB::Sql::SelectLang(id));
            QVERIFY(lang.next());
            QCOMPARE(QLocale::languageToString(DisplayLocale.language()),
                     lang.value("langEngName").toString());
            // The language combo lists languages in langId order, so language id maps to row id -
            // 1.
            QCOMPARE(w.cmbLangs->currentIndex(), id - 1);
            QVERIFY(!w.windowTitle().isEmpty());
            int captioned = 0;
            for (QObject* c : Controls(&w)) {
                // Every control that shows a caption of its own gets it from the dictionary.
                const char* property = nullptr;
                // The first of these property names that the control's class declares is the one
                // compared with the dictionary.
                for (const char* name : {"Caption", "text", "title"}) {
                    if (c->metaObject()->indexOfProperty(name) >= 0) {
                        property = name;
                        break;
                    }
                }
                // Controls without a caption property, and text entries whose text belongs to the
                // user, are not counted.
                if (!property || qobject_cast<QLineEdit*>(c) || qobject_cast<QComboBox*>(c)) {
                    continue;
                }
                // Pictures show no text; the close picture's text is its spoken name.
                if (auto* pic = qobject_cast<picClose*>(c); pic && !pic->isCloseButton()) {
                    continue;
                }
                // Labels are built with the window name "frmSettings" and the control's object
                // name, as TranslateForm does.
                const QString label = ControlLabel("frmSettings", c->objectName());
                QVERIFY2(mdlDB::FindWord(label),
                         qPrintable(QString("%1 in %2").arg(label).arg(id)));
                QCOMPARE(c->property(property).toString(), *mdlDB::FindWord(label));
                ++captioned;
            }
            // 12 labels (the bridge's state among them), 8 buttons (Accounts among them), the
            // close picture, the autostart and bridge choices, the menu and its 6 items.
            QCOMPARE(captioned, 29);
            QCOMPARE(w.layoutDirection(), IsRTL ? Qt::RightToLeft : Qt::LeftToRight);
            if (IsRTL) {
                // The delay title sits at the right edge, its text right-aligned.
                QVERIFY(w.frmDelay->geometry().right() > w.width() / 2);
                QVERIFY(w.lblDelay->alignment() & Qt::AlignRight);
            }
            // Setting this variable saves a picture of the window for each language, named
            // settings-lang<id>.png.
            const QString shots = qEnvironmentVariable("ZAFT_SCREENSHOT_DIR");
            if (!shots.isEmpty()) {
                QDir().mkpath(shots);
                w.grab().save(QString("%1/settings-lang%2.png").arg(shots).arg(id));
            }
        }
    }

    // A message box speaks the display language and reads from its side: Yes and No from
    // Qt's catalogues, and its direction (a box without an owner; one with an owner takes
    // its window's). The real box, answered as it shows.
    void messageBoxFollowsTheLanguage_data()
    {
        QTest::addColumn<int>("langId");
        QTest::addColumn<QString>("yes");
        QTest::addColumn<QString>("no");
        QTest::addColumn<bool>("rtl");
        QTest::newRow("English") << 1 << "&Yes" << "&No" << false;
        QTest::newRow("Hebrew") << 2 << "&כן" << "&לא" << true;
        QTest::newRow("German") << 3 << "&Ja" << "&Nein" << false;
        QTest::newRow("French") << 4 << "&Oui" << "&Non" << false;
        QTest::newRow("Spanish") << 5 << "&Sí" << "&No" << false;
        // And back: nothing of the last language stays.
        QTest::newRow("English again") << 1 << "&Yes" << "&No" << false;
    }
    void messageBoxFollowsTheLanguage()
    {
        QFETCH(int, langId);
        QFETCH(QString, yes);
        QFETCH(QString, no);
        QFETCH(bool, rtl);
        TestDb db;
        mdlDB::ExecuteSQL(mdlDB::Sql::UpdateDefaultLang(langId));
        // LoadLanguage reads the stored default language and makes it the display language before
        // the box is shown.
        LoadLanguage();
        QString shownYes, shownNo;
        Qt::LayoutDirection direction = Qt::LayoutDirectionAuto;
        QTimer answer;
        // The timer fires every 10 ms while MsgBox runs its own event loop; ticks before the box
        // is modal, or after it closes, find no box and return.
        connect(&answer, &QTimer::timeout, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) {
                return;
            }
            shownYes = box->button(QMessageBox::Yes)->text();
            shownNo = box->button(QMessageBox::No)->text();
            direction = box->layoutDirection();
            // Clicking No ends the box, so MsgBox returns Answer::No and the test goes on.
            box->button(QMessageBox::No)->click();
        });
        answer.start(10);
        // No owner is given, so the box's direction comes from the language rather than from a
        // window.
        QCOMPARE(Dialogs::MsgBox(nullptr, QStringLiteral("?"), Dialogs::Icon::Question,
                                 Dialogs::Buttons::YesNo),
                 Dialogs::Answer::No);
        QCOMPARE(shownYes, yes);
        QCOMPARE(shownNo, no);
        QCOMPARE(direction, rtl ? Qt::RightToLeft : Qt::LeftToRight);
        // The application itself stays left to right: in a right-to-left one Qt writes the
        // parts of every time field backwards.
        QTimeEdit time(QTime(12, 0, 24));
        time.setDisplayFormat(QStringLiteral("HH:mm:ss"));
        QCOMPARE(time.text(), QStringLiteral("12:00:24"));
    }
};

// QTEST_MAIN makes a QApplication, which the windows, grabs and message boxes here need.
QTEST_MAIN(tst_mdlLang)
#include "tst_mdlLang.moc"
