// SPDX-License-Identifier: GPL-3.0-or-later
// What the program ships with is found beside the program (the build folder) or where the
// install rules put it relative to the program (an installed tree, wherever it lies).
#include "base/mdlPaths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class tst_mdlPaths : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void find_data()
    {
        QTest::addColumn<QStringList>("files"); // relative to the tree's top
        QTest::addColumn<QString>("expected");
        QTest::newRow("build folder") << QStringList{"bin/data77.mdb"} << "bin/data77.mdb";
        QTest::newRow("installed")
            << QStringList{"share/zaft/data77.mdb"} << "share/zaft/data77.mdb";
        QTest::newRow("both: beside wins")
            << QStringList{"bin/data77.mdb", "share/zaft/data77.mdb"} << "bin/data77.mdb";
        // Missing: the installed place, so a message names where it belongs.
        QTest::newRow("neither") << QStringList{} << "share/zaft/data77.mdb";
    }

    void find()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, expected);
        QTemporaryDir tree;
        QVERIFY(QDir().mkpath(tree.filePath("bin")));
        for (const QString& f : files) {
            QVERIFY(QDir().mkpath(QFileInfo(tree.filePath(f)).absolutePath()));
            QFile file(tree.filePath(f));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QCOMPARE(mdlPaths::Find(tree.filePath("bin"), "../share/zaft", "data77.mdb"),
                 tree.filePath(expected));
    }

    // This test runs from the build folder: everything lies beside it.
    void theBuildFolder()
    {
        QCOMPARE(mdlPaths::PristineDatabase(), QStringLiteral(ZAFT_BIN_DIR "/data77.mdb"));
        QCOMPARE(mdlPaths::PluginFile(), QStringLiteral(ZAFT_BIN_DIR "/libSafeExt.so"));
        QCOMPARE(mdlPaths::StandinExe(), QStringLiteral(ZAFT_BIN_DIR "/Outlook.exe"));
    }
};

QTEST_MAIN(tst_mdlPaths)
#include "tst_mdlPaths.moc"
