// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/clsSettings.h"
#include "data/mdlDB.h"
#include "data/mdlLang.h"
#include "util/TestDb.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace mdlDB;

namespace
{
QStringList column(Statement statement, const char* name)
{
    QSqlQuery q = ExecuteSQL(statement);
    QStringList values;
    while (q.next()) {
        values << q.value(QString::fromLatin1(name)).toString();
    }
    return values;
}
} // namespace

class tst_mdlDB : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void firstStatementOpensAndReopensAfterClose()
    {
        TestDb db;
        QVERIFY(!bDBOpen);
        QSqlQuery q = ExecuteSQL(Sql::SelectSettings());
        QVERIFY(bDBOpen);
        QVERIFY(q.next());
        QCOMPARE(q.value("ID").toInt(), 1);
        QVERIFY(q.value("holdTime").toInt() > 0);
        q = QSqlQuery();

        ExecuteCommit(Sql::UpdateHoldTime(4242));
        CloseDB();
        QVERIFY(!bDBOpen);
        QCOMPARE(column(Sql::SelectSettings(), "holdTime"), QStringList{"4242"});
        QVERIFY(bDBOpen);
    }

    void valuesAreStoredUnchanged_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("quote") << QStringLiteral("O'Brien's plan");
        QTest::newRow("two quotes") << QStringLiteral("''");
        QTest::newRow("sql") << QStringLiteral("x'); DELETE FROM MSGQUEUE; --");
        QTest::newRow("unicode") << QStringLiteral("שלום – Grüße");
        // A mail without a subject: null text is stored as empty text.
        QTest::newRow("null") << QString();
    }
    void valuesAreStoredUnchanged()
    {
        QFETCH(QString, text);
        TestDb db;
        ExecuteSQL(Sql::InsertQueued(QStringLiteral("id-1"), text));
        ExecuteSQL(Sql::InsertExclude(text));
        QCOMPARE(column(Sql::SelectQueue(), "Subj"), QStringList{text});
        QCOMPARE(column(Sql::SelectExclude(), "Email"), QStringList{text});
    }

    void excludeLookUpIgnoresCase()
    {
        TestDb db;
        ExecuteSQL(Sql::InsertExclude(QStringLiteral("Boss@Example.COM")));
        QVERIFY(
            ExecuteSQL(Sql::FindExclude(QStringLiteral("boss@example.com"), QStringLiteral("x")))
                .next());
        QVERIFY(ExecuteSQL(
                    Sql::FindExclude(QStringLiteral("nobody"), QStringLiteral("BOSS@example.com")))
                    .next());
        QVERIFY(!ExecuteSQL(
                     Sql::FindExclude(QStringLiteral("boss@example.org"), QStringLiteral("Boss")))
                     .next());
    }

    void updateMsgIdRenamesOnlyKnownRows()
    {
        TestDb db;
        ExecuteSQL(Sql::InsertQueued(QStringLiteral("old"), QStringLiteral("s")));
        UpdateMsgID(QStringLiteral("unknown"), QStringLiteral("new"));
        QCOMPARE(column(Sql::SelectQueue(), "MSGID"), QStringList{"old"});
        UpdateMsgID(QStringLiteral("old"), QStringLiteral("new"));
        QCOMPARE(column(Sql::SelectQueue(), "MSGID"), QStringList{"new"});
        ExecuteSQL(Sql::DeleteQueued(QStringLiteral("new")));
        QVERIFY(column(Sql::SelectQueue(), "MSGID").isEmpty());
    }

    void failedStatementReachesTheCaller()
    {
        TestDb db;
        QVERIFY_THROWS_EXCEPTION(DbError, ExecuteSQL({QStringLiteral("SELECT * FROM NOSUCH"), {}}));
        // The connection stays usable.
        QCOMPARE(column(Sql::SelectLang(1), "langId"), QStringList{"1"});

        // A connection that refuses writes (read-only): the write reaches its sender, and the
        // connection is opened afresh, so a file that has become writable is written again
        // at once instead of failing for as long as the program runs.
        ExecuteSQL(Sql::InsertQueued(QStringLiteral("old"), QStringLiteral("s")));
        ExecuteSQL({QStringLiteral("PRAGMA query_only = 1"), {}});
        QVERIFY_THROWS_EXCEPTION(DbError, ExecuteCommit(Sql::DeleteQueued(QStringLiteral("old"))));
        QVERIFY(!bDBOpen);
        UpdateMsgID(QStringLiteral("old"), QStringLiteral("new"));
        QCOMPARE(column(Sql::SelectQueue(), "MSGID"), QStringList{"new"});
    }

    void queueRowsAreNamedByTheirMark()
    {
        TestDb db;
        const QueueRow a{QStringLiteral("ID-A"), QStringLiteral("a"), QStringLiteral("mark-a"), 0};
        const QueueRow b{QStringLiteral("ID-B"), QStringLiteral("b"), QStringLiteral("mark-b"), 0};
        QueueMail(a);
        QueueMail(b);
        // The row follows its mail and its intent; the other row is left alone.
        RenameQueuedMail(a, QStringLiteral("ID-A2"));
        SetQueuedIntent(a, 2);
        QCOMPARE(ReadQueue(), (QList<QueueRow>{{"ID-A2", "a", "mark-a", 2}, b}));
        // A stale entry id still names the row through its mark.
        UnqueueMail(a);
        QCOMPARE(ReadQueue(), QList<QueueRow>{b});
        // The same mail held again replaces its row.
        QueueMail({QStringLiteral("ID-B"), QStringLiteral("b again"), QStringLiteral("mark-c"), 0});
        QCOMPARE(ReadQueue().size(), 1);
        QCOMPARE(ReadQueue().first().subj, QStringLiteral("b again"));
    }

    void queueWritesAfterAFaultUseTheNewConnection()
    {
        TestDb db;
        const QueueRow a{QStringLiteral("ID-A"), QStringLiteral("a"), QStringLiteral("mark-a"), 0};
        const QueueRow b{QStringLiteral("ID-B"), QStringLiteral("b"), QStringLiteral("mark-b"), 0};
        QueueMail(a);
        SetQueuedIntent(a, 1);
        // A refused write closes the connection; the statements prepared on it go with it, and
        // the next writes are prepared on the connection opened afresh.
        ExecuteSQL({QStringLiteral("PRAGMA query_only = 1"), {}});
        QVERIFY_THROWS_EXCEPTION(DbError, QueueMail(b));
        QVERIFY(!bDBOpen);
        QueueMail(b);
        SetQueuedIntent(a, 2);
        QCOMPARE(ReadQueue(), (QList<QueueRow>{{"ID-A", "a", "mark-a", 2}, b}));
        // Rows of one entry id (whatever the case; an older file may hold two) all give way to
        // the new hold of that mail.
        QueueMail({QStringLiteral("ID-C"), QStringLiteral("c0"), QStringLiteral("mark-c0"), 0});
        ExecuteSQL(Sql::InsertQueued(QStringLiteral("ID-C"), QStringLiteral("c1")));
        ExecuteSQL(Sql::InsertQueued(QStringLiteral("id-c"), QStringLiteral("c2")));
        const QueueRow c{QStringLiteral("ID-C"), QStringLiteral("c3"), QStringLiteral("mark-c"), 0};
        QueueMail(c);
        QCOMPARE(ReadQueue(), (QList<QueueRow>{{"ID-A", "a", "mark-a", 2}, b, c}));
        // A file made again holds what remains, not the rows replaced.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            QFile::remove(db.path() + QLatin1String(suffix));
        }
        QCOMPARE(ReadQueue(), (QList<QueueRow>{{"ID-A", "a", "mark-a", 2}, b, c}));
        // The rows this process knows outlive the file: none is left to the next test.
        for (const QueueRow& row : ReadQueue()) {
            UnqueueMail(row);
        }
    }

    void deletedFileIsMadeAgainWithTheKnownRows()
    {
        TestDb db;
        const QueueRow a{QStringLiteral("ID-A"), QStringLiteral("a"), QStringLiteral("mark-a"), 2};
        QueueMail(a);
        for (const char* suffix : {"", "-wal", "-shm"}) {
            QFile::remove(db.path() + QLatin1String(suffix));
        }
        // Writing on into the deleted file would lose every row with the next crash.
        const QueueRow b{QStringLiteral("ID-B"), QStringLiteral("b"), QStringLiteral("mark-b"), 0};
        QueueMail(b);
        QVERIFY(QFileInfo::exists(db.path()));
        QCOMPARE(ReadQueue(), (QList<QueueRow>{a, b}));
        CloseDB();
        QCOMPARE(ReadQueue(), (QList<QueueRow>{a, b}));
        for (const QueueRow& row : ReadQueue()) {
            UnqueueMail(row);
        }
    }

    // A deleted write-ahead log (and index) loses no row: what a crash now would leave on
    // disk (the file and whatever log is there) holds every row written before and after.
    void deletedLogLosesNoRow_data()
    {
        QTest::addColumn<QStringList>("deleted");
        QTest::newRow("the log") << QStringList{"-wal"};
        QTest::newRow("the log and its index") << QStringList{"-wal", "-shm"};
        QTest::newRow("the index") << QStringList{"-shm"};
    }
    void deletedLogLosesNoRow()
    {
        QFETCH(QStringList, deleted);
        TestDb db;
        const QueueRow a{QStringLiteral("ID-A"), QStringLiteral("a"), QStringLiteral("mark-a"), 0};
        const QueueRow b{QStringLiteral("ID-B"), QStringLiteral("b"), QStringLiteral("mark-b"), 0};
        QueueMail(a);
        for (const QString& suffix : deleted) {
            QVERIFY(QFile::remove(db.path() + suffix));
        }
        QueueMail(b);
        // What is on disk now, as a crash would leave it.
        QTemporaryDir crash;
        const QString copy = crash.filePath(QStringLiteral("data77.mdb"));
        for (const char* suffix : {"", "-wal"}) {
            if (QFileInfo::exists(db.path() + QLatin1String(suffix))) {
                QVERIFY(QFile::copy(db.path() + QLatin1String(suffix), copy + QLatin1String(suffix)));
            }
        }
        QStringList ids;
        {
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "crash");
            other.setDatabaseName(copy);
            QVERIFY(other.open());
            QSqlQuery q(other);
            QVERIFY(q.exec(QStringLiteral("SELECT MSGID FROM MSGQUEUE ORDER BY MSGID")));
            while (q.next()) {
                ids << q.value(0).toString();
            }
            q.finish();
            other.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("crash"));
        QCOMPARE(ids, (QStringList{QStringLiteral("ID-A"), QStringLiteral("ID-B")}));
        UnqueueMail(a);
        UnqueueMail(b);
    }

    // A database of a release before the import offer: opening it adds the choice, which
    // starts as "offer", and "not now" written then is read back after a restart.
    void olderFileGetsTheImportChoice()
    {
        TestDb db;
        CloseDB();
        {
            QSqlDatabase old =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("older"));
            old.setDatabaseName(db.path());
            QVERIFY(old.open());
            QSqlQuery q(old);
            QVERIFY2(q.exec(QStringLiteral("ALTER TABLE SETTINGS DROP COLUMN offerImport")),
                     qPrintable(q.lastError().text()));
            q.finish();
            old.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("older"));
        clsSettings settings;
        settings.Load();
        QVERIFY(settings.OfferImport());
        settings.SetOfferImport(false);
        CloseDB();
        clsSettings afterRestart;
        afterRestart.Load();
        QVERIFY(!afterRestart.OfferImport());
    }

    // The user's settings outlive a deleted file as the queue rows do: a restart finds the
    // user's delay, language and exclude list, not the pristine ones.
    void deletedFileKeepsTheUsersSettings()
    {
        TestDb db;
        clsSettings settings;
        settings.Save(3, 4500, {QStringLiteral("boss@example.org"), QStringLiteral("Ann")}, false);
        for (const char* suffix : {"", "-wal", "-shm"}) {
            QFile::remove(db.path() + QLatin1String(suffix));
        }
        settings.Load(); // the next statement finds the file gone and makes it again
        CloseDB();
        clsSettings afterRestart;
        afterRestart.Load();
        QCOMPARE(afterRestart.DelayTime(), 4500);
        QCOMPARE(mdlLang::DefaultLang, qint16(3));
        QCOMPARE(afterRestart.ExcludeList(),
                 (QStringList{QStringLiteral("boss@example.org"), QStringLiteral("Ann")}));
        QVERIFY(!afterRestart.HoldBridge());
        settings.Save(1, 120, {}, true);
    }

    // The database is opened only as a regular file of the user's own: a link (even to a
    // file of the user's) or another user's file by that name is set aside unread, and a
    // fresh file takes its place, so nobody else's mails are shown or taken up.
    void onlyTheUsersOwnRegularFileIsOpened_data()
    {
        QTest::addColumn<bool>("link");
        QTest::addColumn<bool>("otherOwner");
        QTest::newRow("a link to another user's file") << true << true;
        QTest::newRow("another user's file") << false << true;
        QTest::newRow("a link to a file of the user's own") << true << false;
    }
    void onlyTheUsersOwnRegularFileIsOpened()
    {
        QFETCH(bool, link);
        QFETCH(bool, otherOwner);
        if (otherOwner && ::geteuid() != 0) {
            QSKIP("giving a file to another user needs root");
        }
        TestDb db;
        QTemporaryDir elsewhere;
        const QString theirs = elsewhere.filePath(QStringLiteral("data77.mdb"));
        QVERIFY(QFile::copy(db.path(), theirs));
        CloseDB();
        // Their queue, which this user must never see.
        {
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "theirs");
            other.setDatabaseName(theirs);
            QVERIFY(other.open());
            QSqlQuery q(other);
            QVERIFY(q.exec(QStringLiteral("INSERT INTO MSGQUEUE (MSGID, SUBJ) "
                                          "VALUES ('THEIRS', 'their secret')")));
            other.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("theirs"));
        if (otherOwner) {
            QCOMPARE(::chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
        }
        QVERIFY(QFile::remove(db.path()));
        if (link) {
            QVERIFY(QFile::link(theirs, db.path()));
        } else {
            QVERIFY(QFile::rename(theirs, db.path()));
        }

        QVERIFY(ReadQueue().isEmpty());
        QVERIFY(!QFileInfo(db.path()).isSymLink());
        QCOMPARE(QFileInfo(db.path()).ownerId(), ::geteuid());
        QCOMPARE(QDir(QFileInfo(db.path()).path())
                     .entryList({QStringLiteral("data77.mdb.damaged-*")})
                     .size(),
                 1);
        QVERIFY(!TakeNotice().isEmpty());
        if (link) {
            // Their file is left as it was.
            QVERIFY(QFileInfo(theirs).isFile());
        }
    }

    void lockedFileIsNeitherDamagedNorWaitedForLong()
    {
        TestDb db;
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "other");
        other.setDatabaseName(db.path());
        QVERIFY(other.open());
        QSqlQuery lock(other);
        QVERIFY(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        // At open the lock is waited out for a while, then reported, and the file is kept.
        QVERIFY_THROWS_EXCEPTION(DbError, ExecuteSQL(Sql::SelectSettings()));
        QVERIFY(QDir(QFileInfo(db.path()).path())
                    .entryList({QStringLiteral("*.damaged-*")})
                    .isEmpty());
        lock.exec(QStringLiteral("ROLLBACK"));
        QVERIFY(ExecuteSQL(Sql::SelectSettings()).next());
        // While running, a held mail's row waits only briefly for a lock.
        QVERIFY(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        QElapsedTimer t;
        t.start();
        QVERIFY_THROWS_EXCEPTION(
            DbError, QueueMail({QStringLiteral("ID"), QStringLiteral("s"), QStringLiteral("m"), 0}));
        qInfo() << "a held mail's row gave up on a lock after" << t.elapsed() << "ms";
        lock.exec(QStringLiteral("ROLLBACK"));
        lock = QSqlQuery();
        other.close();
        other = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("other"));
    }

    void getWordIgnoresLabelCase()
    {
        TestDb db;
        CloseDB();
        QVERIFY_THROWS_EXCEPTION(DbError, GetWord(QStringLiteral("ZaftMenu")));
        QSqlQuery rows = ExecuteSQL(Sql::SelectDict(1));
        LoadDict(rows);
        QCOMPARE(GetWord(QStringLiteral("frmBaloonLblMsgTxt")),
                 GetWord(QStringLiteral("frmBaloonlblMsgTxt")));
        QVERIFY(!GetWord(QStringLiteral("frmBaloonlblMsgTxt")).isEmpty());
        QCOMPARE(GetWord(QStringLiteral("noSuchLabel")), QString());
    }

    // The shipped database: languages numbered without gaps, every language complete.
    void shippedLanguagesAreComplete()
    {
        TestDb db;
        const QStringList ids = column(Sql::SelectLangs(), "langId");
        QVERIFY(ids.size() >= 5);
        for (int i = 0; i < ids.size(); ++i) {
            QCOMPARE(ids[i].toInt(), i + 1);
        }
        QSet<QString> all;
        QHash<int, QSet<QString>> byLang;
        for (const QString& id : ids) {
            QSqlQuery q = ExecuteSQL(Sql::SelectDict(id.toInt()));
            while (q.next()) {
                const QString label = q.value("wordLabel").toString();
                QVERIFY2(!q.value("wordText").toString().isEmpty(), qPrintable(label));
                byLang[id.toInt()].insert(label);
                all.insert(label);
            }
        }
        for (const QString& id : ids) {
            const QSet<QString> missing = all - byLang[id.toInt()];
            QVERIFY2(missing.isEmpty(),
                     qPrintable(QStringLiteral("language %1 lacks %2")
                                    .arg(id, QStringList(missing.values()).join(", "))));
        }
        QCOMPARE(column(Sql::SelectLang(2), "isRTL"), QStringList{"1"});
    }
};

QTEST_GUILESS_MAIN(tst_mdlDB)
#include "tst_mdlDB.moc"
