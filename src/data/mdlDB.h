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
// Another program held the file locked for longer than the open waits.
class DbLocked : public DbError
{
public:
    using DbError::DbError;
};

struct Statement {
    QString sql;
    QVariantList values;
};

// True while the connection is open.
extern bool bDBOpen;

// Opens the connection on first use and returns it; reopens it when the file it had open
// was deleted or replaced meanwhile. A lock held by another program is waited out (up to
// a few seconds) before anything is judged; a file still locked then throws DbError and is
// left as it is. A missing file is made again from the pristine one beside the program, and
// the queue rows this process knows are written into it again. A damaged file is set aside
// as "data77.mdb.damaged-YYYYMMDD-HHMMSS", a fresh one is made from the pristine file, what
// can be read of SETTINGS, EXCLUDE and MSGQUEUE is carried over, and the user is told (in
// the display language, once the dictionary is loaded). Only a pristine file that cannot be
// used shows "Zaft installation corrupted, please reinstall Zaft" and ends the process.
// The database and its -wal/-shm files are made readable by their owner only.
QSqlDatabase OpenDB();
// Runs one statement; a SELECT's rows are read from the returned query. Throws DbError.
// A statement refused because the file became read-only, vanished or went bad closes the
// connection, so that the next statement opens the file afresh.
QSqlQuery ExecuteSQL(const Statement& statement);
// Runs one statement and asks for a commit (auto-commit makes that a formality).
void ExecuteCommit(const Statement& statement);
// Asks the connection for a commit; whatever it reports is ignored.
void CommitTrans();
// Renames a queue row from oldId to newId; every error is ignored.
void UpdateMsgID(const QString& oldId, const QString& newId);

// ---- the hold queue
// One held mail. msgId is where the mail was last seen (its entry id, which changes when it
// moves); mark is the hold mark set on the mail itself, which survives every move, and
// names the row when it is not empty; intent is what the mail is on its way to (an action
// of the balloon: 0 counting down, 1 parking, 2 sending, 3 opening), written before the
// move that carries it out.
struct QueueRow {
    QString msgId;
    QString subj;
    QString mark;
    int intent = 0;
    // When the hold first released the mail (UTC milliseconds; 0 unknown): after a time
    // without Zaft, the user sees when it was first due.
    qint64 due = 0;
    // A release time the user chose or held the mail on to (UTC milliseconds; 0: the hold
    // delay's): a restart does not release the mail before it.
    qint64 release = 0;
    bool operator==(const QueueRow&) const = default;
};
// Every row, oldest first. Throws DbError.
QList<QueueRow> ReadQueue();
// Writes the row of a newly held mail durably (replacing any row of the same mail) in one
// transaction, waiting only briefly for a lock. Throws DbError when it is not written.
void QueueMail(const QueueRow& row);
// The row's intent; throws DbError.
void SetQueuedIntent(const QueueRow& row, int intent);
// The release time the user moved the row's mail to (UTC milliseconds); throws DbError.
void SetQueuedRelease(const QueueRow& row, qint64 release);
// The row's new entry id; throws DbError.
void RenameQueuedMail(const QueueRow& row, const QString& newId);
// Deletes the row; throws DbError.
void UnqueueMail(const QueueRow& row);
// The rows this process has written or read and not deleted, as it last wrote them.
QList<QueueRow> KnownQueueRows();
// Counts the files made afresh since the start (a damaged one rebuilt, a deleted or replaced
// one made again): after each, rows this process never knew may be lost.
int FreshFiles();

// ---- the user's settings, as this process last read or wrote them
// A file deleted or replaced while Zaft runs is made again from the pristine one; these are
// written into it with the known queue rows, so that the user's delay, language and exclude
// list outlive the loss.
void RememberSettings(int langId, qint32 holdTime, const QStringList& exclude,
                      bool holdBridge = true);

// A text for the user that waits until a dictionary is loaded (set when the database had to
// be rebuilt at start); empty when there is none. Taking it clears it.
QString TakeNotice();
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
Statement UpdateHoldBridge(bool on);
Statement UpdateOfferImport(bool on);
Statement DeleteExclude();                                          // 8
Statement InsertExclude(const QString& address);                    // 9
Statement FindExclude(const QString& first, const QString& second); // 10
Statement DeleteQueued(const QString& msgId);                       // 11
Statement InsertQueued(const QString& msgId, const QString& subj);  // 12
Statement RenameQueued(const QString& newId, const QString& oldId); // 13
Statement SelectQueue();                                            // 14
Statement InsertHeld(const QueueRow& row);
Statement SetIntent(const QueueRow& row, int intent);
Statement SetRelease(const QueueRow& row, qint64 release);
Statement RenameHeld(const QueueRow& row, const QString& newId);
Statement DeleteHeld(const QueueRow& row);
} // namespace Sql

} // namespace mdlDB
