// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/mdlDB.h"

#include "app/mdlApp.h"
#include "platform/Dialogs.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QSqlError>
#include <QStringList>

Q_LOGGING_CATEGORY(lcDB, "zaft.db")

namespace mdlDB
{

bool bDBOpen = false;
std::optional<QHash<QString, QString>> DictRs;

namespace
{

const QString ConnectionName = QStringLiteral("zaft");

// What makes a file "the program's database": SQLite that reads cleanly and has our tables.
bool IsUsable(QSqlDatabase& db)
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("PRAGMA quick_check")) || !q.next() ||
        q.value(0).toString() != QLatin1String("ok")) {
        return false;
    }
    q.finish();
    if (!q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                               "name IN ('SETTINGS','LANGS','DICT','EXCLUDE','MSGQUEUE')")) ||
        !q.next() || q.value(0).toInt() != 5) {
        return false;
    }
    q.finish();
    // A queue row written is a queue row kept, even across a crash or power loss.
    q.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    q.finish();
    q.exec(QStringLiteral("PRAGMA synchronous=FULL"));
    return true;
}

[[noreturn]] void InstallationCorrupted()
{
    CloseDB();
    Dialogs::MsgBox(nullptr, QStringLiteral("Zaft installation corrupted, please reinstall Zaft"),
                    Dialogs::Icon::None, Dialogs::Buttons::Ok);
    mdlApp::EndProcess(1);
}

} // namespace

QSqlDatabase OpenDB()
{
    if (bDBOpen) {
        return QSqlDatabase::database(ConnectionName, false);
    }
    // The SQLite driver would quietly create a missing file; a missing database is a
    // broken installation here, not an empty one.
    if (!QFileInfo(mdlApp::DBPath).isFile()) {
        InstallationCorrupted();
    }
    QSqlDatabase db = QSqlDatabase::contains(ConnectionName)
                          ? QSqlDatabase::database(ConnectionName, false)
                          : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), ConnectionName);
    db.setDatabaseName(mdlApp::DBPath);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=2000"));
    if (!db.open() || !IsUsable(db)) {
        qCWarning(lcDB) << "cannot open" << mdlApp::DBPath << db.lastError().text();
        InstallationCorrupted();
    }
    bDBOpen = true;
    return db;
}

QSqlQuery ExecuteSQL(const Statement& statement)
{
    QSqlQuery q(OpenDB());
    q.setForwardOnly(true);
    if (!q.prepare(statement.sql)) {
        throw DbError(q.lastError().text().toStdString());
    }
    for (const QVariant& v : statement.values) {
        q.addBindValue(v);
    }
    if (!q.exec()) {
        throw DbError(q.lastError().text().toStdString());
    }
    return q;
}

void CommitTrans()
{
    // Statements run in auto-commit mode, so there is never anything pending; the driver
    // reports that as a failure, which is of no interest.
    if (bDBOpen) {
        QSqlDatabase::database(ConnectionName, false).commit();
    }
}

void ExecuteCommit(const Statement& statement)
{
    ExecuteSQL(statement);
    CommitTrans();
}

void UpdateMsgID(const QString& oldId, const QString& newId)
{
    try {
        ExecuteCommit(Sql::RenameQueued(newId, oldId));
    } catch (const DbError& e) {
        qCWarning(lcDB) << "renaming a queue row failed:" << e.what();
    }
}

void CloseDB()
{
    DictRs.reset();
    if (QSqlDatabase::contains(ConnectionName)) {
        {
            QSqlDatabase db = QSqlDatabase::database(ConnectionName, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(ConnectionName);
    }
    bDBOpen = false;
}

void LoadDict(QSqlQuery& rows)
{
    QHash<QString, QString> dict;
    while (rows.next()) {
        const QString label = rows.value(QStringLiteral("wordLabel")).toString().toLower();
        // The first row of a label wins, as a filtered recordset would show it.
        if (!dict.contains(label)) {
            dict.insert(label, rows.value(QStringLiteral("wordText")).toString());
        }
    }
    DictRs = std::move(dict);
}

std::optional<QString> FindWord(const QString& label)
{
    if (!DictRs) {
        throw DbError("the dictionary is not loaded");
    }
    const auto found = DictRs->constFind(label.toLower());
    if (found == DictRs->constEnd()) {
        return std::nullopt;
    }
    return *found;
}

QString GetWord(const QString& label)
{
    return FindWord(label).value_or(QString());
}

QString WordOrEmpty(const QString& label)
{
    return DictRs ? GetWord(label) : QString();
}

namespace Sql
{
namespace
{
// Text is always stored as text: the driver would bind a null string (a mail without a
// subject) as NULL, which the NOT NULL columns refuse and which no look-up ever matches.
QVariant Text(const QString& value)
{
    return value.isNull() ? QVariant(QStringLiteral("")) : QVariant(value);
}
} // namespace

Statement SelectSettings()
{
    return {QStringLiteral("SELECT * FROM SETTINGS"), {}};
}
Statement SelectLang(int langId)
{
    return {QStringLiteral("SELECT * FROM LANGS WHERE langID = ?"), {langId}};
}
Statement SelectDict(int langId)
{
    return {QStringLiteral("SELECT * FROM DICT WHERE langId = ?"), {langId}};
}
Statement SelectLangs()
{
    return {QStringLiteral("SELECT * FROM LANGS ORDER BY langId"), {}};
}
Statement SelectExclude()
{
    return {QStringLiteral("SELECT * FROM EXCLUDE ORDER BY rowid"), {}};
}
Statement UpdateDefaultLang(int langId)
{
    return {QStringLiteral("UPDATE SETTINGS SET defaultLang = ? WHERE ID = 1"), {langId}};
}
Statement UpdateHoldTime(qint32 seconds)
{
    return {QStringLiteral("UPDATE SETTINGS SET holdTime = ? WHERE ID = 1"), {seconds}};
}
Statement DeleteExclude()
{
    return {QStringLiteral("DELETE FROM EXCLUDE"), {}};
}
Statement InsertExclude(const QString& address)
{
    return {QStringLiteral("INSERT INTO EXCLUDE (email) VALUES (?)"), {Text(address)}};
}
Statement FindExclude(const QString& first, const QString& second)
{
    return {QStringLiteral("SELECT * FROM EXCLUDE WHERE email = ? OR email = ?"),
            {Text(first), Text(second)}};
}
Statement DeleteQueued(const QString& msgId)
{
    return {QStringLiteral("DELETE FROM MSGQUEUE WHERE MSGID = ?"), {Text(msgId)}};
}
Statement InsertQueued(const QString& msgId, const QString& subj)
{
    return {QStringLiteral("INSERT INTO MSGQUEUE (MSGID, SUBJ) VALUES (?, ?)"),
            {Text(msgId), Text(subj)}};
}
Statement RenameQueued(const QString& newId, const QString& oldId)
{
    return {QStringLiteral("UPDATE MSGQUEUE SET MSGID = ? WHERE MSGID = ?"),
            {Text(newId), Text(oldId)}};
}
Statement SelectQueue()
{
    return {QStringLiteral("SELECT * FROM MSGQUEUE ORDER BY rowid"), {}};
}
} // namespace Sql

} // namespace mdlDB
