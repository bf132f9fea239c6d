// SPDX-License-Identifier: GPL-3.0-or-later
// The store finds and names messages without listing their folder: a held mail's save into
// a Drafts folder of many drafts costs what it costs in an empty one. The test counts every
// directory this process opens for listing (it provides opendir, and passes each call on),
// so a listing anywhere below the store shows, whichever code path makes it.

#include "MaildirStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <dirent.h>
#include <dlfcn.h>

namespace
{
std::atomic<int> g_listings{0};
char g_watched[4096] = {}; // a path prefix; empty: nothing counted
} // namespace

extern "C" DIR* opendir(const char* name)
{
    using Real = DIR* (*)(const char*);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "opendir"));
    if (g_watched[0] && qstrncmp(name, g_watched, qstrlen(g_watched)) == 0)
        ++g_listings;
    return real(name);
}

using OlModel::FolderPath;
using OlModel::MaildirStore;

class TestMaildirLookup : public QObject
{
    Q_OBJECT

    const FolderPath Drafts{QStringLiteral("Drafts")};
    const FolderPath Sent{QStringLiteral("Sent Items")};

    static void watch(const QString& prefix)
    {
        const QByteArray p = QFile::encodeName(prefix);
        qstrncpy(g_watched, p.constData(), sizeof g_watched);
        g_listings = 0;
    }

private slots:
    void cleanup() { g_watched[0] = 0; }

    // The counter itself sees Qt's listings (else every check below would pass for nothing).
    void listingIsCounted()
    {
        QTemporaryDir dir;
        MaildirStore store(dir.path());
        store.add(Drafts, "Subject: a\n\nx\n");
        watch(dir.path());
        QCOMPARE(store.messageKeys(Drafts).size(), 1);
        QVERIFY(g_listings > 0);
    }

    // Each step of a held mail's life in the store, with a thousand drafts beside it.
    void noListing_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<int>("draftsAfter");
        QTest::newRow("save a new draft") << QStringLiteral("add") << 1002;
        QTest::newRow("save it again") << QStringLiteral("replace") << 1001;
        QTest::newRow("read it") << QStringLiteral("read") << 1001;
        QTest::newRow("move it to Sent Items") << QStringLiteral("move") << 1000;
        QTest::newRow("delete it") << QStringLiteral("remove") << 1000;
    }
    void noListing()
    {
        QFETCH(QString, step);
        QFETCH(int, draftsAfter);
        QTemporaryDir dir;
        MaildirStore store(dir.path());
        // Another tool's drafts, written plainly (the store's own writes flush each one).
        for (int i = 0; i < 1000; ++i) {
            QFile old(dir.path() + QStringLiteral("/.Drafts/cur/1700000000.%1_1.other:2,S").arg(i));
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("Subject: old\n\nx\n");
        }
        const QString key = store.add(Drafts, "Subject: mine\n\nx\n");
        watch(dir.path());
        if (step == QLatin1String("add")) {
            const QString added = store.add(Drafts, "Subject: new\n\ny\n");
            QVERIFY(added != key);
        } else if (step == QLatin1String("replace")) {
            store.replace(Drafts, key, "Subject: mine, changed\n\nx\n");
        } else if (step == QLatin1String("read")) {
            QCOMPARE(store.read(Drafts, key), QByteArray("Subject: mine\n\nx\n"));
        } else if (step == QLatin1String("move")) {
            const QString moved = store.move(Drafts, key, Sent);
            QCOMPARE(store.read(Sent, moved), QByteArray("Subject: mine\n\nx\n"));
        } else {
            store.remove(Drafts, key);
        }
        QCOMPARE(g_listings.load(), 0);
        g_watched[0] = 0;
        QCOMPARE(store.messageKeys(Drafts).size(), draftsAfter);
    }

    // Keys made without looking at the folder still list in the order they were made, and
    // a message another tool renamed (its flags changed) is still found by its key.
    void orderAndForeignFlags()
    {
        QTemporaryDir dir;
        MaildirStore store(dir.path());
        QStringList made;
        for (int i = 0; i < 60; ++i)
            made << store.add(Drafts, QByteArray("Subject: ") + QByteArray::number(i) + "\n\n");
        QCOMPARE(store.messageKeys(Drafts), made);
        QCOMPARE(QSet<QString>(made.begin(), made.end()).size(), made.size());

        const QString cur = dir.path() + QStringLiteral("/.Drafts/cur/");
        QVERIFY(QFile::rename(cur + made[7] + QStringLiteral(":2,S"),
                              cur + made[7] + QStringLiteral(":2,FRS")));
        QCOMPARE(store.read(Drafts, made[7]), QByteArray("Subject: 7\n\n"));
        QCOMPARE(store.messageKeys(Drafts), made);
    }
};

QTEST_GUILESS_MAIN(TestMaildirLookup)
#include "tst_maildir_lookup.moc"
