// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/mdlDB.h"

#include "base/mdlApp.h"
#include "platform/Dialogs.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlRecord>
#include <QStringList>

#include <map>

#include <sys/stat.h>

Q_LOGGING_CATEGORY(lcDB, "zaft.db")

namespace mdlDB
{

bool bDBOpen = false;
std::optional<QHash<QString, QString>> DictRs;

namespace
{

const QString ConnectionName = QStringLiteral("zaft");
const QString CarryName = QStringLiteral("zaft-carry-over");

// How long a statement waits for another program's lock while Zaft runs: long enough for a
// passing reader, short enough never to hold up the mail client's send or the balloons.
constexpr int RunningBusyMs = 250;
// At open a lock is waited out this long before anything is judged.
constexpr int OpeningBusyMs = 5000;

// The file the connection has open, to notice when it is deleted or replaced.
dev_t openDev = 0;
ino_t openIno = 0;
// The write-ahead log and the shared-memory index of the open file, once they exist: rows
// written since the last checkpoint live only in the log, so its loss is the loss of rows.
struct SideFile {
    const char* suffix;
    dev_t dev = 0;
    ino_t ino = 0;
};
SideFile sideFiles[] = {{"-wal"}, {"-shm"}};

// The hold queue's statements, prepared once on the open connection and kept with it (the
// ItemSend answer waits for QueueMail; preparing anew each time costs as much as the insert).
// They go when the connection closes, and the next use prepares them on the new one.
std::map<QString, QSqlQuery> prepared;

QString KeyOf(const QueueRow& row)
{
    return row.mark.isEmpty() ? QStringLiteral("id:") + row.msgId : row.mark;
}

// The queue rows this process knows, in the order it first knew them, found by key (mark,
// or entry id for a row without one) and by entry id without a search: recovery remembers
// every row of a long queue, and every held mail's answer forgets the rows it replaces.
class KnownRows
{
public:
    void remember(const QueueRow& row)
    {
        const auto found = m_byKey.constFind(KeyOf(row));
        if (found != m_byKey.constEnd()) {
            QueueRow& known = m_rows[*found];
            m_byId.remove(known.msgId.toLower(), *found);
            known = row;
            m_byId.insert(row.msgId.toLower(), *found);
            return;
        }
        const quint64 seq = ++m_next;
        m_rows.emplace(seq, row);
        m_byKey.insert(KeyOf(row), seq);
        m_byId.insert(row.msgId.toLower(), seq);
    }
    void forget(const QueueRow& row)
    {
        const auto found = m_byKey.constFind(KeyOf(row));
        if (found != m_byKey.constEnd()) {
            drop(*found);
        }
    }
    // Every row of that entry id (compared without regard to case, as the column is).
    void forgetId(const QString& msgId)
    {
        for (const quint64 seq : m_byId.values(msgId.toLower())) {
            drop(seq);
        }
    }
    QList<QueueRow> all() const
    {
        QList<QueueRow> rows;
        rows.reserve(qsizetype(m_rows.size()));
        for (const auto& [seq, row] : m_rows) {
            rows.append(row);
        }
        return rows;
    }

private:
    void drop(quint64 seq)
    {
        const auto it = m_rows.find(seq);
        if (it == m_rows.end()) {
            return;
        }
        m_byKey.remove(KeyOf(it->second));
        m_byId.remove(it->second.msgId.toLower(), seq);
        m_rows.erase(it);
    }
    std::map<quint64, QueueRow> m_rows;
    QHash<QString, quint64> m_byKey;
    QMultiHash<QString, quint64> m_byId;
    quint64 m_next = 0;
};
KnownRows knownRows;

struct KnownSettings {
    int langId = 0;
    qint32 holdTime = 0;
    QStringList exclude;
    bool holdBridge = true;
};
std::optional<KnownSettings> knownSettings;
int freshFiles = 0;
QString pendingNotice;

void Remember(const QueueRow& row)
{
    knownRows.remember(row);
}

void Forget(const QueueRow& row)
{
    knownRows.forget(row);
}

enum class Health { Usable, Locked, Damaged };

bool IsBusy(const QSqlError& error)
{
    const int code = error.nativeErrorCode().toInt() & 0xff;
    return code == 5 /* SQLITE_BUSY */ || code == 6 /* SQLITE_LOCKED */;
}

// What makes a file "the program's database": SQLite that reads cleanly and has our tables.
Health Check(QSqlDatabase& db)
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("PRAGMA quick_check")) || !q.next()) {
        return IsBusy(q.lastError()) ? Health::Locked : Health::Damaged;
    }
    if (q.value(0).toString() != QLatin1String("ok")) {
        return Health::Damaged;
    }
    q.finish();
    if (!q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                               "name IN ('SETTINGS','LANGS','DICT','EXCLUDE','MSGQUEUE')")) ||
        !q.next()) {
        return IsBusy(q.lastError()) ? Health::Locked : Health::Damaged;
    }
    if (q.value(0).toInt() != 5) {
        return Health::Damaged;
    }
    return Health::Usable;
}

// A queue written by an earlier version lacks the hold mark and the intent.
void UpgradeQueue(QSqlDatabase& db)
{
    const QSqlRecord columns = db.record(QStringLiteral("MSGQUEUE"));
    QSqlQuery q(db);
    if (!columns.contains(QStringLiteral("HOLDMARK"))) {
        q.exec(QStringLiteral(
            "ALTER TABLE MSGQUEUE ADD COLUMN HOLDMARK TEXT COLLATE NOCASE NOT NULL DEFAULT ''"));
    }
    if (!columns.contains(QStringLiteral("INTENT"))) {
        q.exec(QStringLiteral("ALTER TABLE MSGQUEUE ADD COLUMN INTENT INTEGER NOT NULL DEFAULT 0"));
    }
    if (!columns.contains(QStringLiteral("DUE"))) {
        q.exec(QStringLiteral("ALTER TABLE MSGQUEUE ADD COLUMN DUE INTEGER NOT NULL DEFAULT 0"));
    }
    if (!columns.contains(QStringLiteral("RELEASE"))) {
        q.exec(
            QStringLiteral("ALTER TABLE MSGQUEUE ADD COLUMN RELEASE INTEGER NOT NULL DEFAULT 0"));
    }
    // Whether Zaft runs the bridge for the user's other mail programs: on unless turned off.
    if (!db.record(QStringLiteral("SETTINGS")).contains(QStringLiteral("holdBridge"))) {
        q.exec(QStringLiteral(
            "ALTER TABLE SETTINGS ADD COLUMN holdBridge INTEGER NOT NULL DEFAULT 1"));
    }
    // Whether Zaft may still offer, at start, to import a mail program's outgoing server.
    if (!db.record(QStringLiteral("SETTINGS")).contains(QStringLiteral("offerImport"))) {
        q.exec(QStringLiteral(
            "ALTER TABLE SETTINGS ADD COLUMN offerImport INTEGER NOT NULL DEFAULT 1"));
    }
}

void Tune(QSqlDatabase& db)
{
    QSqlQuery q(db);
    // A queue row written is a queue row kept, even across a crash or power loss.
    q.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    q.finish();
    q.exec(QStringLiteral("PRAGMA synchronous=FULL"));
    q.finish();
    q.exec(QStringLiteral("PRAGMA busy_timeout=%1").arg(RunningBusyMs));
}

// Owner only, whatever the umask made them.
void Restrict()
{
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        const QByteArray path = QFile::encodeName(mdlApp::DBPath + suffix);
        ::chmod(path.constData(), 0600);
    }
}

[[noreturn]] void InstallationCorrupted()
{
    CloseDB();
    Dialogs::MsgBox(nullptr, QStringLiteral("Zaft installation corrupted, please reinstall Zaft"),
                    Dialogs::Icon::None, Dialogs::Buttons::Ok);
    mdlApp::EndProcess(1);
}

// Closes the connection and keeps the dictionary.
void Disconnect()
{
    prepared.clear();
    if (QSqlDatabase::contains(ConnectionName)) {
        {
            QSqlDatabase db = QSqlDatabase::database(ConnectionName, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(ConnectionName);
    }
    bDBOpen = false;
}

QString PristinePath()
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + mdlApp::DBFileName;
}

// The pristine file must itself be a usable database, else the installation is broken.
void RequirePristine()
{
    bool usable = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"),
                                                    QStringLiteral("zaft-pristine"));
        db.setDatabaseName(PristinePath());
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        usable = QFileInfo(PristinePath()).isFile() && db.open() && Check(db) == Health::Usable;
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("zaft-pristine"));
    if (!usable) {
        InstallationCorrupted();
    }
}

// Rows of one table of the damaged file, as far as they can be read.
QList<QSqlRecord> Salvage(const QString& path, const QString& table)
{
    QList<QSqlRecord> rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), CarryName);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery q(db);
            q.setForwardOnly(true);
            if (q.exec(QStringLiteral("SELECT * FROM ") + table)) {
                while (q.next()) {
                    rows.append(q.record());
                }
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(CarryName);
    return rows;
}

// A regular file of the user's own, not a link: a link or another user's file by that name
// would show that user's mails and settings and refuse every hold of this user's.
bool OwnRegularFile(const QString& path)
{
    struct stat st = {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
           st.st_uid == ::geteuid();
}

// Sets the damaged file aside, makes a fresh one and carries over what can be read (nothing
// from a file that is not the user's own).
void Rebuild(bool salvage = true)
{
    RequirePristine();
    const QString aside = mdlApp::DBPath + QStringLiteral(".damaged-") +
                          QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        if (QFileInfo::exists(mdlApp::DBPath + suffix) &&
            !QFile::rename(mdlApp::DBPath + suffix, aside + suffix)) {
            throw DbError("the damaged database cannot be set aside");
        }
    }
    ::chmod(QFile::encodeName(aside).constData(), 0600);
    qCWarning(lcDB) << "the database was damaged; set aside as" << aside;
    const QList<QSqlRecord> settings =
        salvage ? Salvage(aside, QStringLiteral("SETTINGS")) : QList<QSqlRecord>();
    const QList<QSqlRecord> exclude =
        salvage ? Salvage(aside, QStringLiteral("EXCLUDE")) : QList<QSqlRecord>();
    const QList<QSqlRecord> queue =
        salvage ? Salvage(aside, QStringLiteral("MSGQUEUE")) : QList<QSqlRecord>();
    try {
        mdlApp::CopyPristineDatabase(QCoreApplication::applicationDirPath());
    } catch (const std::exception& e) {
        throw DbError(e.what());
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), CarryName);
        db.setDatabaseName(mdlApp::DBPath);
        if (db.open()) {
            UpgradeQueue(db);
            QSqlQuery q(db);
            db.transaction();
            for (const QSqlRecord& r : settings) {
                if (r.value(QStringLiteral("ID")).toInt() != 1) {
                    continue;
                }
                q.prepare(QStringLiteral("UPDATE SETTINGS SET defaultLang = ?, holdTime = ?, "
                                         "holdBridge = ? WHERE ID = 1"));
                q.addBindValue(r.value(QStringLiteral("defaultLang")).toInt());
                q.addBindValue(r.value(QStringLiteral("holdTime")).toInt());
                q.addBindValue(r.contains(QStringLiteral("holdBridge"))
                                   ? r.value(QStringLiteral("holdBridge")).toInt()
                                   : 1);
                q.exec();
            }
            for (const QSqlRecord& r : exclude) {
                q.prepare(QStringLiteral("INSERT INTO EXCLUDE (email) VALUES (?)"));
                q.addBindValue(r.value(QStringLiteral("email")).toString());
                q.exec();
            }
            for (const QSqlRecord& r : queue) {
                q.prepare(QStringLiteral("INSERT INTO MSGQUEUE (MSGID, SUBJ, HOLDMARK, INTENT, "
                                         "DUE, RELEASE) VALUES (?, ?, ?, ?, ?, ?)"));
                q.addBindValue(r.value(QStringLiteral("MSGID")).toString());
                q.addBindValue(r.value(QStringLiteral("SUBJ")).toString());
                q.addBindValue(r.value(QStringLiteral("HOLDMARK")).toString());
                q.addBindValue(r.value(QStringLiteral("INTENT")).toInt());
                q.addBindValue(r.value(QStringLiteral("DUE")).toLongLong());
                q.addBindValue(r.value(QStringLiteral("RELEASE")).toLongLong());
                q.exec();
            }
            db.commit();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(CarryName);
    pendingNotice = QFileInfo(aside).fileName();
    ++freshFiles;
}

// Writes the rows this process knows into a file made afresh: the user's settings and the
// hold queue, in one transaction.
void WriteKnownRows(QSqlDatabase& db)
{
    QSqlQuery q(db);
    db.transaction();
    if (knownSettings) {
        const QList<Statement> statements = [] {
            QList<Statement> list{Sql::UpdateDefaultLang(knownSettings->langId),
                                  Sql::UpdateHoldTime(knownSettings->holdTime),
                                  Sql::UpdateHoldBridge(knownSettings->holdBridge),
                                  Sql::DeleteExclude()};
            for (const QString& address : std::as_const(knownSettings->exclude)) {
                list << Sql::InsertExclude(address);
            }
            return list;
        }();
        for (const Statement& st : statements) {
            q.prepare(st.sql);
            for (const QVariant& v : st.values) {
                q.addBindValue(v);
            }
            if (!q.exec()) {
                qCWarning(lcDB) << "writing the settings again failed:" << q.lastError().text();
            }
        }
    }
    for (const QueueRow& row : knownRows.all()) {
        const Statement st = Sql::InsertHeld(row);
        q.prepare(st.sql);
        for (const QVariant& v : st.values) {
            q.addBindValue(v);
        }
        if (!q.exec()) {
            qCWarning(lcDB) << "writing a queue row again failed:" << q.lastError().text();
        }
    }
    q.finish();
    db.commit();
}

bool SameFileStillThere()
{
    struct stat st = {};
    return ::stat(QFile::encodeName(mdlApp::DBPath).constData(), &st) == 0 &&
           st.st_dev == openDev && st.st_ino == openIno;
}

// The log and the index are the ones the connection has open (or not made yet).
bool SameSideFilesStillThere()
{
    for (SideFile& side : sideFiles) {
        struct stat st = {};
        const bool exists =
            ::stat(QFile::encodeName(mdlApp::DBPath + QLatin1String(side.suffix)).constData(),
                   &st) == 0;
        if (side.ino == 0) {
            if (exists) {
                side.dev = st.st_dev;
                side.ino = st.st_ino;
            }
            continue;
        }
        if (!exists || st.st_dev != side.dev || st.st_ino != side.ino) {
            return false;
        }
    }
    return true;
}

// A failure that says the open file cannot serve any more (read-only, gone, damaged).
bool CallsForReopen(const QSqlError& error)
{
    switch (error.nativeErrorCode().toInt() & 0xff) {
    case 8:  // SQLITE_READONLY
    case 10: // SQLITE_IOERR
    case 11: // SQLITE_CORRUPT
    case 14: // SQLITE_CANTOPEN
    case 26: // SQLITE_NOTADB
        return true;
    default:
        return false;
    }
}

} // namespace

QSqlDatabase OpenDB()
{
    if (bDBOpen) {
        const bool sameFile = SameFileStillThere();
        if (sameFile && SameSideFilesStillThere()) {
            return QSqlDatabase::database(ConnectionName, false);
        }
        if (sameFile) {
            // The log (or its index) was deleted or replaced under the open file: the rows in
            // it survive only while this connection holds it open. They go into the main file
            // now, and the file is opened afresh with a new log.
            qCWarning(lcDB) << "the write-ahead log of" << mdlApp::DBPath
                            << "was deleted or replaced; its rows go into the file";
            QSqlQuery checkpoint(QSqlDatabase::database(ConnectionName, false));
            if (!checkpoint.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"))) {
                qCWarning(lcDB) << "the checkpoint failed:" << checkpoint.lastError().text();
            }
            checkpoint.finish();
            Disconnect();
            return OpenDB();
        }
        // Deleted or replaced under us: writing on into the old file would lose every row.
        qCWarning(lcDB) << mdlApp::DBPath << "was deleted or replaced; opening it afresh";
        Disconnect();
    }
    bool recreated = false;
    if (!QFileInfo::exists(mdlApp::DBPath)) {
        // The SQLite driver would quietly create an empty file: the pristine one is copied.
        // A write-ahead log left by a file deleted before a crash is kept: its pages go into
        // the fresh copy, which may bring queue rows back; should that give a damaged file,
        // it is set aside and rebuilt below like any other.
        RequirePristine();
        try {
            mdlApp::CopyPristineDatabase(QCoreApplication::applicationDirPath());
        } catch (const std::exception& e) {
            throw DbError(e.what());
        }
        recreated = true;
        ++freshFiles;
    }
    for (int attempt = 0;; ++attempt) {
        QSqlDatabase db = QSqlDatabase::contains(ConnectionName)
                              ? QSqlDatabase::database(ConnectionName, false)
                              : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), ConnectionName);
        db.setDatabaseName(mdlApp::DBPath);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(OpeningBusyMs));
        Health health = Health::Damaged;
        bool foreign = false;
        if (!QFileInfo(mdlApp::DBPath).isFile()) {
            // Something else by that name (a folder): no database of ours.
        } else if (!OwnRegularFile(mdlApp::DBPath)) {
            foreign = true;
        } else if (db.open()) {
            health = Check(db);
        } else if (IsBusy(db.lastError())) {
            health = Health::Locked;
        }
        const QString openError = db.lastError().text();
        if (health != Health::Usable) {
            db.close();
            db = QSqlDatabase();
        }
        if (health == Health::Locked) {
            Disconnect();
            qCWarning(lcDB) << mdlApp::DBPath << "is locked by another program";
            throw DbLocked("the database is locked by another program");
        }
        if (health == Health::Damaged) {
            qCWarning(lcDB) << "cannot use" << mdlApp::DBPath << openError;
            Disconnect();
            if (attempt > 0) {
                InstallationCorrupted();
            }
            if (foreign) {
                qCWarning(lcDB) << mdlApp::DBPath << "is a link or not the user's own file";
            }
            Rebuild(!foreign);
            continue;
        }
        UpgradeQueue(db);
        Tune(db);
        if (recreated) {
            WriteKnownRows(db);
        }
        Restrict();
        struct stat st = {};
        if (::stat(QFile::encodeName(mdlApp::DBPath).constData(), &st) == 0) {
            openDev = st.st_dev;
            openIno = st.st_ino;
        }
        for (SideFile& side : sideFiles) {
            side.ino = 0;
        }
        SameSideFilesStillThere(); // notes the log and index this connection made
        bDBOpen = true;
        return db;
    }
}

QSqlQuery ExecuteSQL(const Statement& statement)
{
    QSqlQuery q(OpenDB());
    q.setForwardOnly(true);
    if (!q.prepare(statement.sql)) {
        if (CallsForReopen(q.lastError())) {
            Disconnect();
        }
        throw DbError(q.lastError().text().toStdString());
    }
    for (const QVariant& v : statement.values) {
        q.addBindValue(v);
    }
    if (!q.exec()) {
        const QSqlError error = q.lastError();
        q.finish();
        if (CallsForReopen(error)) {
            Disconnect();
        }
        throw DbError(error.text().toStdString());
    }
    return q;
}

namespace
{

// Binds and runs a prepared statement, then resets it.
void ExecuteOn(QSqlQuery& q, const Statement& statement)
{
    for (int i = 0; i < statement.values.size(); ++i) {
        q.bindValue(i, statement.values.at(i));
    }
    const bool done = q.exec();
    const QSqlError error = q.lastError();
    // Reset at once: a statement left active would keep its transaction from ending.
    q.finish();
    if (!done) {
        if (CallsForReopen(error)) {
            Disconnect();
        }
        throw DbError(error.text().toStdString());
    }
}

// Runs one statement through its prepared form on the open connection. Throws DbError; a
// failure that calls for a reopen closes the connection, as ExecuteSQL does.
void ExecutePrepared(const Statement& statement)
{
    QSqlQuery* q = nullptr;
    QSqlError error;
    {
        // Opened first: a file replaced meanwhile closes the connection and its statements.
        const QSqlDatabase db = OpenDB();
        auto it = prepared.find(statement.sql);
        if (it == prepared.end()) {
            QSqlQuery fresh(db);
            fresh.setForwardOnly(true);
            if (fresh.prepare(statement.sql)) {
                it = prepared.emplace(statement.sql, std::move(fresh)).first;
            } else {
                error = fresh.lastError();
            }
        }
        if (it != prepared.end()) {
            q = &it->second;
        }
    }
    if (!q) {
        if (CallsForReopen(error)) {
            Disconnect();
        }
        throw DbError(error.text().toStdString());
    }
    ExecuteOn(*q, statement);
}

const Statement Begin{QStringLiteral("BEGIN"), {}};
const Statement Commit{QStringLiteral("COMMIT"), {}};

} // namespace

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
    Disconnect();
}

QList<QueueRow> ReadQueue()
{
    QList<QueueRow> rows;
    QSqlQuery q = ExecuteSQL(Sql::SelectQueue());
    while (q.next()) {
        rows.append({q.value(QStringLiteral("MSGID")).toString(),
                     q.value(QStringLiteral("SUBJ")).toString(),
                     q.value(QStringLiteral("HOLDMARK")).toString(),
                     q.value(QStringLiteral("INTENT")).toInt(),
                     q.value(QStringLiteral("DUE")).toLongLong(),
                     q.value(QStringLiteral("RELEASE")).toLongLong()});
    }
    for (const QueueRow& row : std::as_const(rows)) {
        Remember(row);
    }
    return rows;
}

void QueueMail(const QueueRow& row)
{
    // MSGQUEUE has no key that INSERT OR REPLACE or an upsert could act on (and files of
    // earlier versions may hold rows of the same entry id twice), so a row left by an
    // earlier hold of this mail goes by its own statement, in the same transaction: one
    // commit, one flush of the log, as for a lone insert.
    ExecutePrepared(Begin);
    try {
        ExecutePrepared(Sql::DeleteQueued(row.msgId));
        ExecutePrepared(Sql::InsertHeld(row));
        ExecutePrepared(Commit);
    } catch (...) {
        if (bDBOpen) {
            QSqlDatabase::database(ConnectionName, false).rollback();
        }
        throw;
    }
    // The rows it replaced are gone from the file: a file made again must not bring them back.
    knownRows.forgetId(row.msgId);
    Remember(row);
}

void SetQueuedIntent(const QueueRow& row, int intent)
{
    ExecutePrepared(Sql::SetIntent(row, intent));
    QueueRow changed = row;
    changed.intent = intent;
    Remember(changed);
}

void SetQueuedRelease(const QueueRow& row, qint64 release)
{
    ExecutePrepared(Sql::SetRelease(row, release));
    QueueRow changed = row;
    changed.release = release;
    Remember(changed);
}

void RenameQueuedMail(const QueueRow& row, const QString& newId)
{
    ExecutePrepared(Sql::RenameHeld(row, newId));
    QueueRow changed = row;
    changed.msgId = newId;
    Remember(changed);
}

void UnqueueMail(const QueueRow& row)
{
    ExecutePrepared(Sql::DeleteHeld(row));
    Forget(row);
}

int FreshFiles()
{
    return freshFiles;
}

void RememberSettings(int langId, qint32 holdTime, const QStringList& exclude, bool holdBridge)
{
    knownSettings = KnownSettings{langId, holdTime, exclude, holdBridge};
}

QList<QueueRow> KnownQueueRows()
{
    return knownRows.all();
}

QString TakeNotice()
{
    const QString aside = std::exchange(pendingNotice, QString());
    if (aside.isEmpty()) {
        return {};
    }
    QString text = WordOrEmpty(QStringLiteral("ErrDbRebuilt"));
    if (text.isEmpty()) {
        text = QStringLiteral("Zaft's database was damaged. It was set aside as \"%1\" and a "
                              "new one was made; your settings, exclude list and held mails "
                              "were carried over as far as they could be read.");
    }
    return text.replace(QStringLiteral("%1"), aside);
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
Statement UpdateHoldBridge(bool on)
{
    return {QStringLiteral("UPDATE SETTINGS SET holdBridge = ? WHERE ID = 1"), {on ? 1 : 0}};
}
Statement UpdateOfferImport(bool on)
{
    return {QStringLiteral("UPDATE SETTINGS SET offerImport = ? WHERE ID = 1"), {on ? 1 : 0}};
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
// A row is named by its hold mark when it has one, else by its entry id.
static const QString RowIs = QStringLiteral(
    " WHERE CASE WHEN ? <> '' THEN HOLDMARK = ? ELSE HOLDMARK = '' AND MSGID = ? END");
static QVariantList RowKey(const QueueRow& row)
{
    return {Text(row.mark), Text(row.mark), Text(row.msgId)};
}
Statement InsertHeld(const QueueRow& row)
{
    return {QStringLiteral("INSERT INTO MSGQUEUE (MSGID, SUBJ, HOLDMARK, INTENT, DUE, RELEASE) "
                           "VALUES (?, ?, ?, ?, ?, ?)"),
            {Text(row.msgId), Text(row.subj), Text(row.mark), row.intent, row.due, row.release}};
}
Statement SetIntent(const QueueRow& row, int intent)
{
    return {QStringLiteral("UPDATE MSGQUEUE SET INTENT = ?") + RowIs,
            QVariantList{intent} + RowKey(row)};
}
Statement SetRelease(const QueueRow& row, qint64 release)
{
    return {QStringLiteral("UPDATE MSGQUEUE SET RELEASE = ?") + RowIs,
            QVariantList{release} + RowKey(row)};
}
Statement RenameHeld(const QueueRow& row, const QString& newId)
{
    return {QStringLiteral("UPDATE MSGQUEUE SET MSGID = ?") + RowIs,
            QVariantList{Text(newId)} + RowKey(row)};
}
Statement DeleteHeld(const QueueRow& row)
{
    return {QStringLiteral("DELETE FROM MSGQUEUE") + RowIs, RowKey(row)};
}
} // namespace Sql

} // namespace mdlDB
