// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/HeldMail.h"

#include "util/StandinProcess.h"
#include "util/TestHome.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>

// Subjects of one folder of the store.
QStringList Subjects(const QString& folder)
{
    QStringList subjects;
    const QStringList rows = RunStandin({QStringLiteral("--list"), folder})
                                 .out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& row : rows) {
        subjects << row.section(QLatin1Char('\t'), 1, 1);
    }
    return subjects;
}

// The queue rows of a database the running program has open.
QStringList QueuedSubjects(const QString& dbPath)
{
    QStringList subjects;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "check");
        db.setDatabaseName(dbPath);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        if (db.open()) {
            QSqlQuery q(QStringLiteral("SELECT SUBJ FROM MSGQUEUE ORDER BY rowid"), db);
            while (q.next()) {
                subjects << q.value(0).toString();
            }
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    return subjects;
}

// Sets the hold delay in the user's database (made from the pristine one when missing), as
// the settings window would; Zaft must not be running.
bool SetHoldTime(const TestHome& home, int seconds)
{
    if (!QFile::exists(home.dbPath())) {
        if (!QDir().mkpath(home.zaftFolder()) ||
            !QFile::copy(TestHome::pristineDb(), home.dbPath())) {
            return false;
        }
        QFile::setPermissions(home.dbPath(), QFile::ReadOwner | QFile::WriteOwner);
    }
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "setup");
        db.setDatabaseName(home.dbPath());
        QSqlQuery q(db);
        ok = db.open() && q.exec(QStringLiteral("UPDATE SETTINGS SET holdTime = %1").arg(seconds));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("setup"));
    return ok;
}
