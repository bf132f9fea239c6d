// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/clsSettings.h"

#include "data/mdlDB.h"
#include "data/mdlLang.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

// Reads the user's settings from the database into members, writes changed settings back, and
// writes the import offer on its own. Load gathers every value into locals and assigns them only
// at the end. It then hands them to mdlDB's RememberSettings, so that a database file made afresh
// gets them written back. Save changes the file but not the members; the new values reach the
// members only through a later Load.
clsSettings::clsSettings(QObject* parent) : QObject(parent) {}

bool clsSettings::IsInExcludeList(const QString& address) const
{
    return mExclude.contains(address, Qt::CaseInsensitive);
}

void clsSettings::Load()
{
    const qint32 delay = mdlLang::LoadLanguage();
    // Both stay true when there is no settings row or a column is missing.
    bool holdBridge = true;
    bool offerImport = true;
    {
        QSqlQuery row = mdlDB::ExecuteSQL(mdlDB::Sql::SelectSettings());
        if (row.next()) {
            const QSqlRecord r = row.record();
            if (r.contains(QStringLiteral("holdBridge"))) {
                holdBridge = row.value(QStringLiteral("holdBridge")).toInt() != 0;
            }
            if (r.contains(QStringLiteral("offerImport"))) {
                offerImport = row.value(QStringLiteral("offerImport")).toInt() != 0;
            }
        }
    }
    QStringList exclude;
    QSqlQuery rows = mdlDB::ExecuteSQL(mdlDB::Sql::SelectExclude());
    while (rows.next()) {
        exclude << rows.value(QStringLiteral("Email")).toString();
    }
    // Assigned only after every query succeeded, so a throwing read leaves the old values.
    mDelay = delay;
    mExclude = exclude;
    mHoldBridge = holdBridge;
    mOfferImport = offerImport;
    mdlDB::RememberSettings(mdlLang::DefaultLang, mDelay, mExclude, mHoldBridge);
    emit Loaded();
}

void clsSettings::Save(qint16 langId, qint32 delaySeconds, const QStringList& exclude,
                       bool holdBridge)
{
    QSqlDatabase db = mdlDB::OpenDB();
    // All or nothing: a failure half-way must not leave the exclude list emptied on disk.
    db.transaction();
    try {
        mdlDB::ExecuteSQL(mdlDB::Sql::UpdateDefaultLang(langId));
        mdlDB::ExecuteSQL(mdlDB::Sql::UpdateHoldTime(delaySeconds));
        mdlDB::ExecuteSQL(mdlDB::Sql::UpdateHoldBridge(holdBridge));
        mdlDB::ExecuteSQL(mdlDB::Sql::DeleteExclude());
        for (const QString& address : exclude) {
            mdlDB::ExecuteSQL(mdlDB::Sql::InsertExclude(address));
        }
        // A failed commit throws too, so the catch below rolls back.
        if (!db.commit()) {
            throw mdlDB::DbError("the settings could not be committed");
        }
        // Remembered only once committed, so a rolled-back save is never written into a rebuilt
        // file.
        mdlDB::RememberSettings(langId, delaySeconds, exclude, holdBridge);
    } catch (...) {
        db.rollback();
        throw;
    }
}

void clsSettings::SetOfferImport(bool offer)
{
    mdlDB::ExecuteSQL(mdlDB::Sql::UpdateOfferImport(offer));
    // Reached only if the write did not throw.
    mOfferImport = offer;
}
