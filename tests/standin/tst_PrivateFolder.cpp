// SPDX-License-Identifier: GPL-3.0-or-later
// Folders no one else can change: real folders, links and owners under a temporary folder.
// Another user's folders are made with chown, so this runs as root (as the tests do).

#include "PrivateFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Items marked "nobody" get this uid and gid, and the refusal texts expected below name this owner
// as nobody.
constexpr uid_t Nobody = 65534;

} // namespace

class TestPrivateFolder : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;

    // Makes a layout from lines "kind path mode [nobody]" (kind: dir or link=TARGET).
    bool make(const QString& base, const QStringList& layout)
    {
        // Each line splits on spaces: kind, path relative to base, then for folders an octal mode.
        // A trailing "nobody" gives the item to Nobody.
        for (const QString& line : layout) {
            const QStringList f = line.split(u' ');
            const QByteArray path = QFile::encodeName(base + u'/' + f.at(1));
            if (f.at(0) == QLatin1String("dir")) {
                // mkdir's mode is cut by the umask and cannot set the sticky bit, so chmod
                // afterwards sets the exact mode, for example 1777.
                if (::mkdir(path.constData(), 0700) != 0 ||
                    ::chmod(path.constData(), f.at(2).toUInt(nullptr, 8)) != 0)
                    return false;
            } else {
                // mid(5) drops "link=". The target is kept as written, so "../a" in s/l resolves
                // from s, reaching the folder a.
                const QByteArray target = QFile::encodeName(f.at(0).mid(5));
                if (::symlink(target.constData(), path.constData()) != 0)
                    return false;
            }
            // lchown changes the owner of a link itself, not of its target. make returns false at
            // the first failure, and items already made stay.
            if (f.contains(QLatin1String("nobody")) && ::lchown(path.constData(), Nobody, Nobody))
                return false;
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        if (geteuid() != 0)
            QSKIP("another user's folders are made with chown, which needs root");
        // The base is where a user's folders usually are: only its owner writes to it.
        QVERIFY(::chmod(QFile::encodeName(m_tmp.path()).constData(), 0755) == 0);
    }

    // refusal is a text the reason must contain. An empty refusal means the check must succeed,
    // and every text contains the empty one.
    void folders_data()
    {
        QTest::addColumn<QStringList>("layout");
        QTest::addColumn<QString>("dir");
        QTest::addColumn<QString>("refusal"); // empty: private
        QTest::newRow("own folder") << QStringList{"dir a 0700"} << "a" << "";
        QTest::newRow("own folder others may read") << QStringList{"dir a 0755"} << "a" << "";
        // Only writing by others counts: 0755 above passes, while group or world write bits fail.
        QTest::newRow("own folder anyone may write")
            << QStringList{"dir a 0777"} << "a" << "by other users (mode 0777)";
        QTest::newRow("own folder the group may write")
            << QStringList{"dir a 0770"} << "a" << "by other users (mode 0770)";
        QTest::newRow("another user's folder")
            << QStringList{"dir a 0700 nobody"} << "a" << "belongs to nobody";
        QTest::newRow("inside another user's folder")
            << QStringList{"dir a 0755 nobody", "dir a/b 0700"} << "a/b" << "belongs to nobody";
        QTest::newRow("below a folder anyone may write")
            << QStringList{"dir a 0777", "dir a/b 0700"} << "a/b" << "can be changed by other";
        // /tmp: others may add names, never take ours away.
        QTest::newRow("own folder in a sticky shared folder")
            << QStringList{"dir a 1777", "dir a/b 0700"} << "a/b" << "";
        // A shared sticky parent is accepted, but an own folder inside another user's folder is
        // refused on that owner, even though that folder is 0777.
        QTest::newRow("another user's folder in a sticky shared folder (runtime-USER made first)")
            << QStringList{"dir a 1777", "dir a/b 0777 nobody", "dir a/b/c 0700"} << "a/b/c"
            << "belongs to nobody";
        QTest::newRow("own link to own folder")
            << QStringList{"dir a 0700", "link=a l"} << "l" << "";
        // The link's own owner is judged, not only its target: a.
        QTest::newRow("another user's link in a sticky folder")
            << QStringList{"dir a 0700", "dir s 1777", "link=../a s/l nobody"} << "s/l"
            << "is a link that belongs to nobody";
        QTest::newRow("own link to another user's folder")
            << QStringList{"dir a 0700 nobody", "link=a l"} << "l" << "belongs to nobody";
        // The link is followed, so its target /dev/null is judged, and it is not a folder.
        QTest::newRow("a file, not a folder") << QStringList{"link=/dev/null l"} << "l"
                                              << "is not a folder";
        QTest::newRow("missing") << QStringList{} << "gone" << "No such file";
    }
    void folders()
    {
        QFETCH(QStringList, layout);
        QFETCH(QString, dir);
        QFETCH(QString, refusal);
        // Each row gets a new folder under m_tmp, so layouts of different rows never share names.
        QTemporaryDir base(m_tmp.filePath(QStringLiteral("XXXXXX")));
        QVERIFY(::chmod(QFile::encodeName(base.path()).constData(), 0755) == 0);
        QVERIFY(make(base.path(), layout));
        QString why;
        const bool ok = PrivateFolder::check(base.filePath(dir), &why);
        QVERIFY2(ok == refusal.isEmpty(), qPrintable(why));
        QVERIFY2(why.contains(refusal), qPrintable(why));
    }

    void ensureMakesPrivateFoldersAndNothingInsideForeignOnes()
    {
        QTemporaryDir base(m_tmp.filePath(QStringLiteral("XXXXXX")));
        QVERIFY(::chmod(QFile::encodeName(base.path()).constData(), 01777) == 0);
        QString why;
        // Missing folders are made, each 0700.
        QVERIFY2(PrivateFolder::ensure(base.filePath(QStringLiteral("mine/OutlookStandin")), &why),
                 qPrintable(why));
        // 0x0077 covers the group and other bits of QFileDevice::Permissions, so an empty result
        // means only the owner has access.
        for (const char* d : {"mine", "mine/OutlookStandin"})
            QCOMPARE(QFileInfo(base.filePath(QLatin1String(d))).permissions() & 0x0077,
                     QFileDevice::Permissions());
        // A reused own folder that others could enter is narrowed.
        QVERIFY(::chmod(QFile::encodeName(base.filePath(QStringLiteral("mine/OutlookStandin")))
                            .constData(),
                        0755) == 0);
        // The folder has just been set to 0755. ensure still succeeds, and the check below shows
        // it took away the group and other bits.
        QVERIFY2(PrivateFolder::ensure(base.filePath(QStringLiteral("mine/OutlookStandin")), &why),
                 qPrintable(why));
        QCOMPARE(QFileInfo(base.filePath(QStringLiteral("mine/OutlookStandin"))).permissions() &
                     0x0077,
                 QFileDevice::Permissions());
        // Another user made the shared name first: refused, and nothing is made in it.
        QVERIFY(make(base.path(), {"dir theirs 0777 nobody"}));
        // The refusal must come before anything is made: the next lines check the reason and that
        // no OutlookStandin exists in nobody's folder.
        QVERIFY(!PrivateFolder::ensure(base.filePath(QStringLiteral("theirs/OutlookStandin")),
                                       &why));
        QVERIFY2(why.contains(QLatin1String("belongs to nobody")), qPrintable(why));
        QVERIFY(!QFileInfo::exists(base.filePath(QStringLiteral("theirs/OutlookStandin"))));
    }

    void runtimeFolderIsNeverAShared_data()
    {
        QTest::addColumn<QStringList>("layout");
        QTest::addColumn<bool>("usable");
        QTest::newRow("own 0700") << QStringList{"dir run 0700"} << true;
        QTest::newRow("another user's") << QStringList{"dir run 0777 nobody"} << false;
    }
    void runtimeFolderIsNeverAShared()
    {
        QFETCH(QStringList, layout);
        QFETCH(bool, usable);
        QTemporaryDir base(m_tmp.filePath(QStringLiteral("XXXXXX")));
        QVERIFY(::chmod(QFile::encodeName(base.path()).constData(), 0755) == 0);
        QVERIFY(make(base.path(), layout));
        // The variable is saved and put back at the end, because runtimeDir and
        // defaultSubmitSocket read it from the environment.
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(base.filePath(QStringLiteral("run"))));
        QString why;
        // An own 0700 runtime folder gives run/OutlookStandin/submit. Another user's gives an
        // empty path, with a reason that names the variable.
        const QString socket = PrivateFolder::defaultSubmitSocket(&why);
        QCOMPARE(socket.isEmpty(), !usable);
        if (usable)
            QCOMPARE(socket, base.filePath(QStringLiteral("run/OutlookStandin/submit")));
        else
            QVERIFY2(why.contains(QLatin1String("XDG_RUNTIME_DIR")), qPrintable(why));
        // Without the variable: the login manager's folder or nothing, never a guessable
        // shared name such as /tmp/runtime-USER.
        qunsetenv("XDG_RUNTIME_DIR");
        // With the variable unset, only /run/user/<euid> or an empty path is accepted.
        const QString fallback = PrivateFolder::runtimeDir(&why);
        QVERIFY2(fallback.isEmpty() || fallback == QStringLiteral("/run/user/%1").arg(geteuid()),
                 qPrintable(fallback));
        qputenv("XDG_RUNTIME_DIR", saved);
    }
};

QTEST_GUILESS_MAIN(TestPrivateFolder)
#include "tst_PrivateFolder.moc"
