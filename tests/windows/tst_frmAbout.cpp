// SPDX-License-Identifier: GPL-3.0-or-later
#include "chrome/GraphicButton.h"
#include "chrome/LinkLabel.h"
#include "chrome/picClose.h"
#include "data/mdlDB.h"
#include "data/mdlLang.h"
#include "util/TestDb.h"
#include "windows/frmAbout.h"

#include <QAccessible>
#include <QApplication>
#include <QPointer>
#include <QTest>

namespace
{

// A shown about window in the display language of the database.
QPointer<frmAbout> ShowAbout()
{
    mdlLang::LoadLanguage();
    QPointer<frmAbout> about = new frmAbout;
    about->show();
    about->activateWindow();
    return about;
}

} // namespace

class tst_frmAbout : public QObject
{
    Q_OBJECT
private slots:
    // The window opens with the focus on OK; Tab goes on to the close picture and the link,
    // and back to OK.
    void tabOrder()
    {
        TestDb db;
        QPointer<frmAbout> about = ShowAbout();
        QTRY_COMPARE(QApplication::focusWidget(), about->cmdOK);
        const QList<QWidget*> expected{about->picClose, about->lblLink, about->cmdOK};
        for (QWidget* next : expected) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
        delete about;
    }

    // OK (the default button), Escape anywhere, and the close picture close the window from
    // the keyboard, and leave nothing behind.
    void closesFromTheKeyboard_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::newRow("Return on OK") << "cmdOK" << int(Qt::Key_Return);
        QTest::newRow("Space on OK") << "cmdOK" << int(Qt::Key_Space);
        QTest::newRow("Escape on OK") << "cmdOK" << int(Qt::Key_Escape);
        QTest::newRow("Escape on the link") << "lblLink" << int(Qt::Key_Escape);
        QTest::newRow("Return on the close picture") << "picClose" << int(Qt::Key_Return);
        QTest::newRow("Space on the close picture") << "picClose" << int(Qt::Key_Space);
    }
    void closesFromTheKeyboard()
    {
        QFETCH(QString, focus);
        QFETCH(int, key);
        TestDb db;
        QPointer<frmAbout> about = ShowAbout();
        QVERIFY(about->cmdOK->isDefault());
        auto* control = about->findChild<QWidget*>(focus);
        control->setFocus();
        QTRY_VERIFY(control->hasFocus());
        QTest::keyClick(control, Qt::Key(key));
        QTRY_VERIFY(!about);
    }

    // Every control has its role and name in the display language, and keeps them in step
    // with a change of language.
    void accessible()
    {
        TestDb db;
        QPointer<frmAbout> about = ShowAbout();
        struct Row {
            QWidget* control;
            QAccessible::Role role;
            const char* name; // a dictionary label, or the program's name
            const char* description;
        };
        const Row rows[] = {
            {about->lblLink, QAccessible::Link, "frmAboutLblLink", "frmAboutLblVisit"},
            {about->cmdOK, QAccessible::Button, "frmAboutCmdOK", ""},
            {about->picClose, QAccessible::Button, "frmAboutPicClose", ""},
            {about->picBigLogo, QAccessible::Graphic, "", ""},
            {about->picLogo, QAccessible::Graphic, "", ""},
            {about->lblDescription, QAccessible::StaticText, "frmAboutLblDescription", ""},
        };
        for (int lang : {1, 4, 2}) {
            mdlDB::ExecuteSQL(mdlDB::Sql::UpdateDefaultLang(lang));
            mdlLang::LoadLanguage();
            about->ReDesign();
            for (const Row& row : rows) {
                QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(row.control);
                QVERIFY(iface);
                const QString what = row.control->objectName() + QStringLiteral(" in %1").arg(lang);
                QVERIFY2(iface->role() == row.role, qPrintable(what));
                const QString name = *row.name ? mdlDB::GetWord(row.name) : QStringLiteral("Zaft");
                QVERIFY2(!name.isEmpty(), qPrintable(what));
                QCOMPARE(iface->text(QAccessible::Name), name);
                QCOMPARE(iface->text(QAccessible::Description),
                         *row.description ? mdlDB::GetWord(row.description) : QString());
            }
        }
        QVERIFY(QAccessible::queryAccessibleInterface(about->cmdOK)->state().defaultButton);
        delete about;
    }
};

QTEST_MAIN(tst_frmAbout)
#include "tst_frmAbout.moc"
