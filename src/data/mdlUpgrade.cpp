// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/mdlUpgrade.h"

#include "data/mdlDB.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariantList>

Q_LOGGING_CATEGORY(lcUpgrade, "zaft.upgrade")

namespace mdlUpgrade
{

namespace
{

// The name of ReadPristine's own connection, which is added and removed within each call, so the
// user's connection from mdlDB is left alone.
const QString PristineConnection = QStringLiteral("zaft-pristine");

// The statements of the upgrade: it is the one place that writes the program's own tables.
const QString SelectVersion = QStringLiteral("PRAGMA user_version");
const QString SelectLangs =
    QStringLiteral("SELECT langId, langName, langEngName, isRTL FROM LANGS ORDER BY langId");
const QString SelectDict =
    QStringLiteral("SELECT langId, wordLabel, wordText FROM DICT ORDER BY langId, wordLabel");
const QString DeleteDict = QStringLiteral("DELETE FROM DICT");
const QString DeleteLangs = QStringLiteral("DELETE FROM LANGS");
const QString InsertLang =
    QStringLiteral("INSERT INTO LANGS (langId, langName, langEngName, isRTL) VALUES (?, ?, ?, ?)");
const QString InsertWord =
    QStringLiteral("INSERT INTO DICT (langId, wordLabel, wordText) VALUES (?, ?, ?)");
// A display language that the new release no longer ships would stop every start: English
// (else the first shipped language) takes its place. The only change to SETTINGS.
const QString KeepLanguageShipped = QStringLiteral(
    "UPDATE SETTINGS SET defaultLang = coalesce("
    "(SELECT langId FROM LANGS WHERE langEngName = 'English'), (SELECT min(langId) FROM LANGS)) "
    "WHERE defaultLang NOT IN (SELECT langId FROM LANGS)");

// What ReadPristine returns. version stays -1 when the file is missing, cannot be opened or a
// statement fails. langs and words hold rows in the column order of SelectLangs and SelectDict,
// which InsertLang and InsertWord bind in the same order.
struct Shipped {
    int version = -1;
    QList<QVariantList> langs;
    QList<QVariantList> words;
};

// Runs sql and keeps the first columns values of each row in order. A failed statement throws
// DbError, and a statement with no rows gives an empty list.
QList<QVariantList> Rows(QSqlQuery& q, const QString& sql, int columns)
{
    QList<QVariantList> rows;
    if (!q.exec(sql)) {
        throw mdlDB::DbError(q.lastError().text().toStdString());
    }
    while (q.next()) {
        QVariantList row;
        for (int c = 0; c < columns; ++c) {
            row << q.value(c);
        }
        rows << row;
    }
    return rows;
}

// Reads the pristine file on a connection of its own, opened read-only: an installed file
// belongs to the system and is never written.
Shipped ReadPristine(const QString& path, bool withTables)
{
    Shipped shipped;
    // A missing file returns before any connection is added.
    if (!QFileInfo(path).isFile()) {
        return shipped;
    }
    {
        // db lives in this inner block so that no copy of the connection is left when
        // removeDatabase runs after it.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), PristineConnection);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery q(db);
            try {
                // An empty result leaves version at -1.
                const QList<QVariantList> version = Rows(q, SelectVersion, 1);
                if (!version.isEmpty()) {
                    shipped.version = version.first().first().toInt();
                }
                if (withTables) {
                    shipped.langs = Rows(q, SelectLangs, 4);
                    shipped.words = Rows(q, SelectDict, 3);
                }
            } catch (const mdlDB::DbError& e) {
                qCWarning(lcUpgrade) << "cannot read" << path << e.what();
                // A failure in any statement marks the whole read as unusable, even when the
                // version was already read, so UpgradeDictionary never works from partly read
                // tables.
                shipped.version = -1;
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(PristineConnection);
    return shipped;
}

// Prepares sql, binds values by position in their order and runs it. A failed prepare or run
// throws DbError, which UpgradeDictionary answers with a rollback.
void Exec(QSqlQuery& q, const QString& sql, const QVariantList& values = {})
{
    if (!q.prepare(sql)) {
        throw mdlDB::DbError(q.lastError().text().toStdString());
    }
    for (const QVariant& v : values) {
        q.addBindValue(v);
    }
    if (!q.exec()) {
        throw mdlDB::DbError(q.lastError().text().toStdString());
    }
}

} // namespace

int FileVersion(const QString& path)
{
    return ReadPristine(path, false).version;
}

bool UpgradeDictionary(const QString& pristinePath)
{
    QSqlDatabase db = mdlDB::OpenDB();
    int userVersion = 0;
    {
        QSqlQuery q(db);
        // Failing to read the version returns false before anything is written.
        if (!q.exec(SelectVersion) || !q.next()) {
            qCWarning(lcUpgrade) << "cannot read the database's version:" << q.lastError().text();
            return false;
        }
        userVersion = q.value(0).toInt();
    }
    // The cheap check comes first, so the tables are read only for a newer file. Pristine 3
    // against user 2 goes on; pristine 2, or -1 for an unreadable file, returns false.
    if (FileVersion(pristinePath) <= userVersion) {
        return false;
    }
    // The file is read a second time, with its tables. Its version is checked again below because
    // this read can fail on its own.
    const Shipped shipped = ReadPristine(pristinePath, true);
    // A pristine file without texts would leave the user with none: not an upgrade.
    if (shipped.version <= userVersion || shipped.langs.isEmpty() || shipped.words.isEmpty()) {
        return false;
    }
    if (!db.transaction()) {
        qCWarning(lcUpgrade) << "cannot upgrade the dictionary:" << db.lastError().text();
        return false;
    }
    try {
        QSqlQuery q(db);
        // The tables are replaced, not merged, so a word the pristine file no longer has is gone
        // afterwards.
        Exec(q, DeleteDict);
        Exec(q, DeleteLangs);
        for (const QVariantList& row : shipped.langs) {
            Exec(q, InsertLang, row);
        }
        for (const QVariantList& row : shipped.words) {
            Exec(q, InsertWord, row);
        }
        // Runs only after the new LANGS rows are in, so the display language is checked against
        // the new list.
        Exec(q, KeepLanguageShipped);
        // The version is part of the file's header and of this transaction.
        Exec(q, QStringLiteral("PRAGMA user_version = %1").arg(shipped.version));
        // Releases the last statement before the commit.
        q.finish();
        if (!db.commit()) {
            throw mdlDB::DbError(db.lastError().text().toStdString());
        }
    } catch (const mdlDB::DbError& e) {
        // The rollback undoes the deletes and the inserts alike, so the user keeps the old texts
        // and the old version.
        db.rollback();
        qCWarning(lcUpgrade) << "cannot upgrade the dictionary:" << e.what();
        return false;
    }
    qCInfo(lcUpgrade) << "dictionary upgraded from version" << userVersion << "to"
                      << shipped.version;
    return true;
}

} // namespace mdlUpgrade
