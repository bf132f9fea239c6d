// SPDX-License-Identifier: GPL-3.0-or-later
// Which notices the user gets about the mail client's deliveries, with a made-up clock: a
// grace for trouble that may pass by itself, none for trouble only the user can fix, one
// notice per account and cause whose count follows, and word when a mail the user was told
// about goes out after all.
#include "platform/DeliveryWatch.h"

#include <QTest>

namespace
{

OlDeliveries::Mail Waiting(const QString& key, const QString& account, const QString& cause,
                           const QString& subject = {})
{
    OlDeliveries::Mail m;
    m.key = key;
    m.account = account;
    m.cause = cause;
    m.subject = subject.isEmpty() ? QStringLiteral("Subject of ") + key : subject;
    m.detail = QStringLiteral("error of ") + key;
    return m;
}

} // namespace

class tst_DeliveryWatch : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void graceByCause_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<bool>("undeliverable");
        QTest::addColumn<bool>("atOnce");
        QTest::newRow("network") << QStringLiteral("network") << false << false;
        QTest::newRow("4xx") << QStringLiteral("refused") << false << false;
        QTest::newRow("no account") << QStringLiteral("account") << false << false;
        QTest::newRow("auth") << QStringLiteral("auth") << false << true;
        QTest::newRow("certificate") << QStringLiteral("certificate") << false << true;
        QTest::newRow("keyring") << QStringLiteral("password") << false << true;
        QTest::newRow("5xx") << QStringLiteral("refused") << true << true;
    }
    void graceByCause()
    {
        QFETCH(QString, cause);
        QFETCH(bool, undeliverable);
        QFETCH(bool, atOnce);
        DeliveryWatch w;
        OlDeliveries::Mail m = Waiting(QStringLiteral("k1"), QStringLiteral("Work"), cause);
        m.undeliverable = undeliverable;
        w.Observe({m}, 1000);
        if (atOnce) {
            const auto changes = w.Take();
            QCOMPARE(changes.size(), 1);
            QVERIFY(changes[0].shown);
            QCOMPARE(changes[0].notice.account, QStringLiteral("Work"));
            QCOMPARE(changes[0].notice.subject, QStringLiteral("Subject of k1"));
            QCOMPARE(changes[0].notice.key, QStringLiteral("k1"));
            QCOMPARE(w.NextCheckMs(), -1);
            return;
        }
        QVERIFY(w.Take().isEmpty());
        QCOMPARE(w.NextCheckMs(), 1000 + DeliveryWatch::GraceMs);
        // The list read again within the grace: still nothing; the grace is not restarted.
        w.Observe({m}, 1000 + DeliveryWatch::GraceMs - 1);
        w.Check(1000 + DeliveryWatch::GraceMs - 1);
        QVERIFY(w.Take().isEmpty());
        w.Check(1000 + DeliveryWatch::GraceMs);
        const auto changes = w.Take();
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes[0].notice.cause, cause);
        QCOMPARE(changes[0].notice.detail, QStringLiteral("error of k1"));
        QCOMPARE(w.NextCheckMs(), -1);
    }

    // A server back within the grace: nobody is bothered.
    void recoveredWithinGrace()
    {
        DeliveryWatch w;
        w.Observe(
            {Waiting(QStringLiteral("k1"), QStringLiteral("Work"), QStringLiteral("network"))}, 0);
        w.Delivered(QStringLiteral("k1"), 30000);
        w.Observe({}, 30001);
        w.Check(DeliveryWatch::GraceMs * 2);
        QVERIFY(w.Take().isEmpty());
        QVERIFY(w.Shown().empty());
    }

    // Ten mails of one account refused its password make one notice whose count follows;
    // another account, or another cause, makes its own.
    void onePerAccountAndCause()
    {
        DeliveryWatch w;
        QList<OlDeliveries::Mail> list;
        for (int i = 1; i <= 10; ++i) {
            list << Waiting(QStringLiteral("k%1").arg(i), QStringLiteral("Work"),
                            QStringLiteral("auth"));
            w.Observe(list, i * 100);
        }
        auto changes = w.Take();
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes[0].notice.count, 10);
        QCOMPARE(changes[0].notice.key, QStringLiteral("k10")); // the newest
        QCOMPARE(changes[0].notice.subject, QStringLiteral("Subject of k10"));
        const QString id = changes[0].id;

        list << Waiting(QStringLiteral("h1"), QStringLiteral("Home"), QStringLiteral("auth"))
             << Waiting(QStringLiteral("c1"), QStringLiteral("Work"),
                        QStringLiteral("certificate"));
        OlDeliveries::Mail forGood =
            Waiting(QStringLiteral("u1"), QStringLiteral("Work"), QStringLiteral("refused"));
        forGood.undeliverable = true;
        OlDeliveries::Mail forNow =
            Waiting(QStringLiteral("t1"), QStringLiteral("Work"), QStringLiteral("refused"));
        list << forGood;
        w.Observe(list, 2000);
        changes = w.Take();
        QCOMPARE(changes.size(), 3);
        QVERIFY(changes[2].notice.undeliverable);
        list.removeLast();
        w.Observe(list, 2000);
        QCOMPARE(w.Take().size(), 1); // its notice taken back
        // A 4xx of the same account is another notice than a 5xx.
        list << forGood << forNow;
        w.Observe(list, 2000);
        w.Check(2000 + DeliveryWatch::GraceMs);
        changes = w.Take();
        QCOMPARE(changes.size(), 2);
        QVERIFY(changes[0].id != changes[1].id);
        list.removeLast();
        list.removeLast();
        w.Observe(list, 2000 + DeliveryWatch::GraceMs);
        QCOMPARE(w.Take().size(), 2);
        QCOMPARE(w.Shown().size(), size_t(3));
        QVERIFY(changes[0].id != id && changes[1].id != id && changes[0].id != changes[1].id);
        QCOMPARE(w.Shown().size(), size_t(3));

        // The same list again is no news.
        w.Observe(list, 3000);
        QVERIFY(w.Take().isEmpty());

        // Two of Work's mails deleted by the user: the count goes down in place.
        list.removeAt(0);
        list.removeAt(0);
        w.Observe(list, 4000);
        changes = w.Take();
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes[0].id, id);
        QVERIFY(changes[0].shown);
        QCOMPARE(changes[0].notice.count, 8);

        // Every one of them gone: the notice is taken back.
        list.erase(list.begin(), list.begin() + 8);
        w.Observe(list, 5000);
        changes = w.Take();
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes[0].id, id);
        QVERIFY(!changes[0].shown);
    }

    // A mail the user was told about and that then goes out gets word of its own (after its
    // failure notice is taken back); a second one updates it; dismissed, it starts afresh.
    void deliveredAfterFailure()
    {
        DeliveryWatch w;
        const auto a =
            Waiting(QStringLiteral("k1"), QStringLiteral("Work"), QStringLiteral("refused"));
        const auto b =
            Waiting(QStringLiteral("k2"), QStringLiteral("Work"), QStringLiteral("refused"));
        w.Observe({a, b}, 0);
        w.Check(DeliveryWatch::GraceMs);
        QCOMPARE(w.Take().size(), 1);

        // The news of the delivery comes before the list without it.
        w.Delivered(QStringLiteral("k1"), DeliveryWatch::GraceMs + 10);
        auto changes = w.Take();
        QCOMPARE(changes.size(), 2);
        QCOMPARE(changes[0].notice.kind, DeliveryWatch::Notice::Failing);
        QCOMPARE(changes[0].notice.count, 1);
        QCOMPARE(changes[1].notice.kind, DeliveryWatch::Notice::Delivered);
        QCOMPARE(changes[1].notice.subject, QStringLiteral("Subject of k1"));
        QCOMPARE(changes[1].notice.count, 1);
        const QString deliveredId = changes[1].id;
        w.Observe({b}, DeliveryWatch::GraceMs + 20);
        QVERIFY(w.Take().isEmpty());

        // The list may also have been read first.
        w.Observe({}, DeliveryWatch::GraceMs + 30);
        changes = w.Take();
        QCOMPARE(changes.size(), 1);
        QVERIFY(!changes[0].shown);
        w.Delivered(QStringLiteral("k2"), DeliveryWatch::GraceMs + 40);
        changes = w.Take();
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes[0].id, deliveredId);
        QCOMPARE(changes[0].notice.count, 2);

        w.Dismissed(deliveredId);
        const auto c =
            Waiting(QStringLiteral("k3"), QStringLiteral("Work"), QStringLiteral("auth"));
        w.Observe({c}, DeliveryWatch::GraceMs + 50);
        w.Delivered(QStringLiteral("k3"), DeliveryWatch::GraceMs + 60);
        changes = w.Take();
        QCOMPARE(changes.last().notice.count, 1);

        // Delivered without the user ever hearing of it: no word.
        const auto d =
            Waiting(QStringLiteral("k4"), QStringLiteral("Work"), QStringLiteral("network"));
        w.Observe({d}, 100000);
        w.Delivered(QStringLiteral("k4"), 100010);
        QVERIFY(w.Take().isEmpty());
        // Nor for a key never seen.
        w.Delivered(QStringLiteral("nobody"), 100020);
        QVERIFY(w.Take().isEmpty());
    }

    // A failing notice the user closed does not come back with every reading of the list,
    // nor when its count falls; one more mail held up by the same trouble brings it back.
    void dismissedStaysAway()
    {
        DeliveryWatch w;
        QList<OlDeliveries::Mail> list{
            Waiting(QStringLiteral("k1"), QStringLiteral("Work"), QStringLiteral("auth")),
            Waiting(QStringLiteral("k2"), QStringLiteral("Work"), QStringLiteral("auth"))};
        w.Observe(list, 0);
        const auto first = w.Take();
        QCOMPARE(first.size(), 1);
        w.Dismissed(first[0].id);
        w.Observe(list, 100);
        list.removeFirst();
        w.Observe(list, 200);
        QVERIFY(w.Take().isEmpty());
        list << Waiting(QStringLiteral("k3"), QStringLiteral("Work"), QStringLiteral("auth"));
        w.Observe(list, 300);
        const auto back = w.Take();
        QCOMPARE(back.size(), 1);
        QCOMPARE(back[0].id, first[0].id);
        QCOMPARE(back[0].notice.count, 2);
    }

    // A mail whose trouble changes (the network came back, the password is now refused)
    // moves to the notice of its new cause; a grace starts afresh.
    void causeChanges()
    {
        DeliveryWatch w;
        w.Observe({Waiting(QStringLiteral("k1"), QStringLiteral("Work"), QStringLiteral("auth"))},
                  0);
        const auto first = w.Take();
        QCOMPARE(first.size(), 1);
        w.Observe(
            {Waiting(QStringLiteral("k1"), QStringLiteral("Work"), QStringLiteral("network"))},
            500);
        auto changes = w.Take();
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes[0].id, first[0].id);
        QVERIFY(!changes[0].shown);
        QCOMPARE(w.NextCheckMs(), 500 + DeliveryWatch::GraceMs);
    }
};

QTEST_GUILESS_MAIN(tst_DeliveryWatch)
#include "tst_DeliveryWatch.moc"
