// SPDX-License-Identifier: GPL-3.0-or-later
// A lasting condition is worth a log line when it starts, when it fails differently, and
// when it ends; not on every retry.
#include "platform/LogLatch.h"

#include <QTest>

class tst_LogLatch : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void startsOnceEndsOnce()
    {
        const QString key = QStringLiteral("a");
        QVERIFY(!LogLatch::Ends(key));
        QVERIFY(LogLatch::Starts(key, QStringLiteral("locked")));
        QVERIFY(!LogLatch::Starts(key, QStringLiteral("locked")));
        QVERIFY(LogLatch::IsFailing(key));
        // Another reason is news.
        QVERIFY(LogLatch::Starts(key, QStringLiteral("read-only")));
        QVERIFY(!LogLatch::Starts(key, QStringLiteral("read-only")));
        QVERIFY(LogLatch::Ends(key));
        QVERIFY(!LogLatch::Ends(key));
        // A new spell of the same failure is news again.
        QVERIFY(LogLatch::Starts(key, QStringLiteral("locked")));
        QVERIFY(LogLatch::Ends(key));
    }

    void conditionsAreApart()
    {
        QVERIFY(LogLatch::Starts(QStringLiteral("b"), QStringLiteral("x")));
        QVERIFY(LogLatch::Starts(QStringLiteral("c"), QStringLiteral("x")));
        QVERIFY(LogLatch::Ends(QStringLiteral("b")));
        QVERIFY(LogLatch::IsFailing(QStringLiteral("c")));
        QVERIFY(LogLatch::Ends(QStringLiteral("c")));
    }

    void sitesNameTheirLine()
    {
        const QString here = LogLatch::Site();
        const QString there = LogLatch::Site();
        QVERIFY(here.endsWith(QLatin1String("tst_LogLatch.cpp:") + QString::number(__LINE__ - 2)));
        QVERIFY(here != there);
    }
};

QTEST_MAIN(tst_LogLatch)
#include "tst_LogLatch.moc"
