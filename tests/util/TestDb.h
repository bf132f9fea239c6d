// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QTemporaryDir>

// A private copy of the pristine database that mdlDB works on for the life of the object.
class TestDb
{
public:
    TestDb();
    ~TestDb();
    QString path() const;

private:
    QTemporaryDir m_dir;
};
