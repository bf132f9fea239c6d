// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/TestDb.h"

#include "base/mdlApp.h"
#include "data/mdlDB.h"
#include "util/TestHome.h"

#include <QFile>

// Closes any database already open before mdlApp is pointed at the copy. Owner read and write make
// the copy writable whatever the source file's permissions.
TestDb::TestDb()
{
    mdlDB::CloseDB();
    QFile::copy(TestHome::pristineDb(), path());
    QFile::setPermissions(path(), QFile::ReadOwner | QFile::WriteOwner);
    mdlApp::AppDataFolder = m_dir.path() + QLatin1Char('/');
    mdlApp::DBPath = path();
}

// Runs before m_dir is destroyed, so the database is closed before the temporary folder is
// removed.
TestDb::~TestDb()
{
    mdlDB::CloseDB();
}

QString TestDb::path() const
{
    return m_dir.path() + QStringLiteral("/data77.mdb");
}
