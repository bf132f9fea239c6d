// SPDX-License-Identifier: GPL-3.0-or-later
// A user's database made by an older release gets the shipped languages and texts, and keeps
// its settings, exclude list and hold queue; all or nothing.
#include "base/mdlApp.h"
#include "data/mdlDB.h"
#include "data/mdlUpgrade.h"
#include "util/TestDb.h"
#include "util/TestHome.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

namespace
{

// Runs the query on the app's connection and returns the first column of the first row, or an
// invalid QVariant when the query fails or yields no row, so toInt() then gives 0 and toString()
// an empty string.
QVariant One(const QString& sql)
{
    QSqlQuery q(mdlDB::OpenDB());
    if (!q.exec(sql) || !q.next()) {
        return {};
    }
    return q.value(0);
}

// On a failing statement QVERIFY2 marks the current test failed, with the driver's error and the
// SQL, and returns from Run only, so the caller carries on.
void Run(const QString& sql)
{
    QSqlQuery q(mdlDB::OpenDB());
    QVERIFY2(q.exec(sql), qPrintable(q.lastError().text() + QStringLiteral(": ") + sql));
}

// Values are bound rather than spliced into the SQL; an absent row or a failed query gives
// "<missing>", so a deleted text can be compared like any other.
QString Word(int lang, const QString& label)
{
    QSqlQuery q(mdlDB::OpenDB());
    q.prepare(QStringLiteral("SELECT wordText FROM DICT WHERE langId = ? AND wordLabel = ?"));
    q.addBindValue(lang);
    q.addBindValue(label);
    return q.exec() && q.next() ? q.value(0).toString() : QStringLiteral("<missing>");
}

// What an older release left: no version, a wrong text, a text missing, a language gone,
// and the user's own rows in the tables that are theirs.
void MakeOlder(int version)
{
    // Written into the file header, where the upgrade compares it with the pristine file's
    // version.
    Run(QStringLiteral("PRAGMA user_version = %1").arg(version));
    // A wrong text in an existing row makes the upgrade overwrite rows, not only add missing ones.
    Run(QStringLiteral("UPDATE DICT SET wordText = 'Delay messeges for' "
                       "WHERE langId = 1 AND wordLabel = 'frmSettingsLblDelay'"));
    // This label goes in every language, so the upgrade must add rows back for more than one
    // language.
    Run(QStringLiteral("DELETE FROM DICT WHERE wordLabel = 'frmSettingsCmdSave'"));
    // Language 5 loses its words and then its LANGS row, so the whole language has to come back.
    Run(QStringLiteral("DELETE FROM DICT WHERE langId = 5"));
    Run(QStringLiteral("DELETE FROM LANGS WHERE langId = 5"));
    // These values are what VerifyUserRowsKept expects to find after the upgrade.
    Run(QStringLiteral("UPDATE SETTINGS SET holdTime = 777, defaultLang = 3"));
    Run(QStringLiteral("INSERT INTO EXCLUDE (email) VALUES ('boss@example.org')"));
    Run(QStringLiteral("INSERT INTO MSGQUEUE (MSGID, SUBJ) VALUES ('00AB', 'Held')"));
}

// Checks the exact values MakeOlder wrote; group_concat joins every EXCLUDE row with commas, so an
// added or doubled row would also break the comparison.
void VerifyUserRowsKept()
{
    QCOMPARE(One(QStringLiteral("SELECT holdTime FROM SETTINGS")).toInt(), 777);
    QCOMPARE(One(QStringLiteral("SELECT defaultLang FROM SETTINGS")).toInt(), 3);
    QCOMPARE(One(QStringLiteral("SELECT group_concat(email) FROM EXCLUDE")).toString(),
             QStringLiteral("boss@example.org"));
    QCOMPARE(One(QStringLiteral("SELECT MSGID || '/' || SUBJ FROM MSGQUEUE")).toString(),
             QStringLiteral("00AB/Held"));
}

} // namespace

class tst_mdlUpgrade : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void thePristineDatabaseCarriesAVersion()
    {
        QVERIFY(mdlUpgrade::FileVersion(TestHome::pristineDb()) >= 1);
        // A file that does not exist gives -1, not 0.
        QCOMPARE(mdlUpgrade::FileVersion(QStringLiteral("/nonexistent/data77.mdb")), -1);
    }

    void anOlderDatabaseGetsTheShippedTexts_data()
    {
        QTest::addColumn<int>("userVersion");
        QTest::newRow("made before versions") << 0;
        // Derived from the pristine file so that the row stays one behind it: a pristine version
        // of 4 gives 3.
        QTest::newRow("one version behind") << mdlUpgrade::FileVersion(TestHome::pristineDb()) - 1;
    }

    void anOlderDatabaseGetsTheShippedTexts()
    {
        QFETCH(int, userVersion);
        TestDb db;
        MakeOlder(userVersion);
        // The pristine copy lives only inside the lambda, so it is gone before the upgrade runs.
        const int shippedWords = [] {
            TestDb pristine;
            return One(QStringLiteral("SELECT count(*) FROM DICT")).toInt();
        }();
        // Points the app back at this test's file and closes the connection, so the upgrade and
        // the checks below reopen db's file rather than the one the lambda used.
        mdlApp::DBPath = db.path();
        mdlDB::CloseDB();

        QVERIFY(mdlUpgrade::UpgradeDictionary(TestHome::pristineDb()));
        QCOMPARE(Word(1, QStringLiteral("frmSettingsLblDelay")),
                 QStringLiteral("Delay messages for"));
        QCOMPARE(Word(1, QStringLiteral("frmSettingsCmdSave")), QStringLiteral("Save"));
        QCOMPARE(Word(3, QStringLiteral("frmSettingsCmdSave")), QStringLiteral("Speichern"));
        QCOMPARE(One(QStringLiteral("SELECT langEngName FROM LANGS WHERE langId = 5")).toString(),
                 QStringLiteral("Spanish"));
        // The same count as a fresh copy means nothing from the older file was left over or added
        // twice.
        QCOMPARE(One(QStringLiteral("SELECT count(*) FROM DICT")).toInt(), shippedWords);
        // The version is stamped into the file, and the second call below shows that it then
        // counts as done.
        QCOMPARE(One(QStringLiteral("PRAGMA user_version")).toInt(),
                 mdlUpgrade::FileVersion(TestHome::pristineDb()));
        VerifyUserRowsKept();
        // Done once: the next start finds the same version and leaves everything alone.
        QVERIFY(!mdlUpgrade::UpgradeDictionary(TestHome::pristineDb()));
    }

    // A language the new release no longer ships cannot stay the display language, or no
    // start could load it: English takes its place, and the rest of the settings stay.
    void aLanguageNoLongerShippedFallsBackToEnglish()
    {
        TestDb db;
        MakeOlder(0);
        // Language 6 exists only in the user's file, and the last check shows that the upgrade
        // removes it.
        Run(QStringLiteral("INSERT INTO LANGS (langId, langName, langEngName, isRTL) "
                           "VALUES (6, 'Italiano', 'Italian', 0)"));
        Run(QStringLiteral("INSERT INTO DICT (langId, wordLabel, wordText) "
                           "VALUES (6, 'frmSettingsCmdSave', 'Salva')"));
        Run(QStringLiteral("UPDATE SETTINGS SET defaultLang = 6"));
        QVERIFY(mdlUpgrade::UpgradeDictionary(TestHome::pristineDb()));
        // 1 is the fallback language id, while holdTime keeps the user's 777.
        QCOMPARE(One(QStringLiteral("SELECT defaultLang FROM SETTINGS")).toInt(), 1);
        QCOMPARE(One(QStringLiteral("SELECT holdTime FROM SETTINGS")).toInt(), 777);
        QCOMPARE(One(QStringLiteral("SELECT count(*) FROM LANGS WHERE langId = 6")).toInt(), 0);
    }

    // No upgrade: the user's texts stay as they are.
    void nothingToDo_data()
    {
        QTest::addColumn<int>("versionAhead");
        QTest::addColumn<bool>("pristineMissing");
        QTest::newRow("same version") << 0 << false;
        QTest::newRow("user's is newer (a downgrade)") << 1 << false;
        QTest::newRow("no pristine file") << -1 << true;
    }

    void nothingToDo()
    {
        QFETCH(int, versionAhead);
        QFETCH(bool, pristineMissing);
        TestDb db;
        // versionAhead 0 makes the versions equal and 1 puts the user's file ahead; in the last
        // row the versions are equal too, so only the missing file stops the upgrade.
        MakeOlder(mdlUpgrade::FileVersion(TestHome::pristineDb()) + versionAhead);
        const QString pristine =
            pristineMissing ? db.path() + QStringLiteral(".none") : TestHome::pristineDb();
        QVERIFY(!mdlUpgrade::UpgradeDictionary(pristine));
        QCOMPARE(Word(1, QStringLiteral("frmSettingsLblDelay")),
                 QStringLiteral("Delay messeges for"));
        // Still "<missing>": not even a missing row was added.
        QCOMPARE(Word(1, QStringLiteral("frmSettingsCmdSave")), QStringLiteral("<missing>"));
        VerifyUserRowsKept();
    }

    // A failure half-way leaves the old texts complete and the old version, so the next
    // start tries again.
    void aFailureHalfWayChangesNothing()
    {
        TestDb db;
        MakeOlder(0);
        const int oldWords = One(QStringLiteral("SELECT count(*) FROM DICT")).toInt();
        // The trigger aborts one particular insert part-way through the upgrade, after other rows
        // may already have been written, so the unchanged counts below show that everything was
        // rolled back.
        Run(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON DICT "
                           "WHEN NEW.wordLabel = 'frmSettingsCmdCancel' AND NEW.langId = 4 "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        // The failed upgrade is expected to log this warning; ignoreMessage keeps it out of the
        // test output.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot upgrade the dictionary"));
        QVERIFY(!mdlUpgrade::UpgradeDictionary(TestHome::pristineDb()));
        QCOMPARE(One(QStringLiteral("SELECT count(*) FROM DICT")).toInt(), oldWords);
        // The 4 languages MakeOlder left, so language 5 was not restored.
        QCOMPARE(One(QStringLiteral("SELECT count(*) FROM LANGS")).toInt(), 4);
        QCOMPARE(Word(1, QStringLiteral("frmSettingsLblDelay")),
                 QStringLiteral("Delay messeges for"));
        QCOMPARE(One(QStringLiteral("PRAGMA user_version")).toInt(), 0);
        VerifyUserRowsKept();
    }

    // Another program holding the file's write lock: the program runs on with its old texts.
    void aLockedDatabaseChangesNothing()
    {
        TestDb db;
        MakeOlder(0);
        // A second, separately named connection to the same file, apart from the one mdlDB opens.
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "other");
        other.setDatabaseName(db.path());
        QVERIFY(other.open());
        {
            QSqlQuery q(other);
            // BEGIN IMMEDIATE takes SQLite's reserved lock, so writes from any other connection
            // fail until it is released.
            QVERIFY(q.exec(QStringLiteral("BEGIN IMMEDIATE")));
        }
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot upgrade the dictionary"));
        QVERIFY(!mdlUpgrade::UpgradeDictionary(TestHome::pristineDb()));
        {
            QSqlQuery q(other);
            // Releases the lock before the checks, so the test does not end with it held.
            q.exec(QStringLiteral("ROLLBACK"));
        }
        other.close();
        // The handle is dropped before removeDatabase, which warns while a QSqlDatabase still
        // refers to the connection.
        other = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("other"));
        QCOMPARE(One(QStringLiteral("PRAGMA user_version")).toInt(), 0);
        QCOMPARE(Word(1, QStringLiteral("frmSettingsLblDelay")),
                 QStringLiteral("Delay messeges for"));
        VerifyUserRowsKept();
    }
};

QTEST_MAIN(tst_mdlUpgrade)
#include "tst_mdlUpgrade.moc"
