// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

#include <optional>
#include <stdexcept>

// The single connection to "data77.mdb" and every statement the program sends.
// Values travel as bound parameters; the stored text is exactly what the caller gave.
namespace mdlDB
{

// A statement that failed after the connection was open. Callers decide what to do.
class DbError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct Statement {
    QString sql;
    QVariantList values;
};

// True while the connection is open.
extern bool bDBOpen;

// Opens the connection on first use and returns it. If the file cannot be opened as the
// program's database, shows "Zaft installation corrupted, please reinstall Zaft" and ends
// the process: no caller ever sees a failed open.
QSqlDatabase OpenDB();
// Runs one statement; a SELECT's rows are read from the returned query. Throws DbError.
QSqlQuery ExecuteSQL(const Statement& statement);
// Runs one statement and asks for a commit (auto-commit makes that a formality).
void ExecuteCommit(const Statement& statement);
// Asks the connection for a commit; whatever it reports is ignored.
void CommitTrans();
// Renames a queue row from oldId to newId; every error is ignored.
void UpdateMsgID(const QString& oldId, const QString& newId);
// Closes the connection (errors ignored); a later OpenDB opens the same file again.
void CloseDB();

// The current language's dictionary, keyed by label without regard to case.
// Empty until the first load; GetWord throws before that.
extern std::optional<QHash<QString, QString>> DictRs;
// Loads DictRs from a query with columns wordLabel and wordText.
void LoadDict(QSqlQuery& rows);
// The text of one label in the current language, empty when the label has no row.
QString GetWord(const QString& label);
// The same look-up, telling a missing label apart from an empty text.
std::optional<QString> FindWord(const QString& label);
// For texts a window shows whether or not a dictionary is loaded yet: empty when the label
// is missing or there is no dictionary; never throws.
QString WordOrEmpty(const QString& label);

// The program's statements, in one place.
namespace Sql
{
Statement SelectSettings();                                         // 1
Statement SelectLang(int langId);                                   // 2
Statement SelectDict(int langId);                                   // 3
Statement SelectLangs();                                            // 4
Statement SelectExclude();                                          // 5
Statement UpdateDefaultLang(int langId);                            // 6
Statement UpdateHoldTime(qint32 seconds);                           // 7
Statement DeleteExclude();                                          // 8
Statement InsertExclude(const QString& address);                    // 9
Statement FindExclude(const QString& first, const QString& second); // 10
Statement DeleteQueued(const QString& msgId);                       // 11
Statement InsertQueued(const QString& msgId, const QString& subj);  // 12
Statement RenameQueued(const QString& newId, const QString& oldId); // 13
Statement SelectQueue();                                            // 14
} // namespace Sql

} // namespace mdlDB
