// SPDX-License-Identifier: GPL-3.0-or-later
// The engine with no window at all: the held mails are a model whose news a fake view
// records. The engine holds mails the client sends, takes queued ones up again, counts them
// down and releases them at their time; the user's requests reach a mail through the model.

#include "EngineFixture.h"

#include "data/mdlDB.h"
#include "mock/MockDialogs.h"

#include <QSqlQuery>
#include <QTest>

namespace
{

// What a view of the held mails sees, in order: "held 1", "changed 1", "action 1 2", ...
class FakeView : public QObject
{
public:
    explicit FakeView(clsHeldMails& mails)
    {
        connect(&mails, &clsHeldMails::mailHeld, this,
                [this](quint64 id) { events << QStringLiteral("held %1").arg(id); });
        connect(&mails, &clsHeldMails::mailChanged, this,
                [this](quint64 id) { events << QStringLiteral("changed %1").arg(id); });
        connect(&mails, &clsHeldMails::mailGone, this,
                [this](quint64 id) { events << QStringLiteral("gone %1").arg(id); });
        connect(&mails, &clsHeldMails::actionRequested, this,
                [this](quint64 id, qint32 action, const QDateTime& at) {
                    events << QStringLiteral("action %1 %2").arg(id).arg(action);
                    deliveryTimes << at;
                });
        connect(&mails, &clsHeldMails::ticked, this, [this] { ++ticks; });
        connect(&mails, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex&, int first, int last) { rows += last - first + 1; });
        connect(&mails, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex&, int first, int last) { rows -= last - first + 1; });
    }
    // Only the events of one kind, e.g. "action".
    QStringList Of(const QString& kind) const
    {
        return events.filter(QRegularExpression(QStringLiteral("^") + kind + QStringLiteral(" ")));
    }
    QStringList events;
    QList<QDateTime> deliveryTimes;
    int ticks = 0;
    int rows = 0;
};

OlModel::Draft Mail(const QString& subject)
{
    OlModel::Draft d;
    d.to = {{QStringLiteral("Ann"), QStringLiteral("ann@example.org")}};
    d.subject = subject;
    d.body = QStringLiteral("Hello");
    return d;
}

QStringList QueuedSubjects()
{
    QStringList subjects;
    QSqlQuery q = mdlDB::ExecuteSQL(mdlDB::Sql::SelectQueue());
    while (q.next()) {
        subjects << q.value(QStringLiteral("SUBJ")).toString();
    }
    return subjects;
}

} // namespace

class tst_clsHeldMails : public QObject
{
    Q_OBJECT
private slots:
    void heldCountedDownAndReleased();
    void userRequests_data();
    void userRequests();
    void releaseTimeMoved();
    void queueTakenUpAgainWithTheDelayOfTheSettings();
    void firstDueOutlivesARestart();
    void markedMailsWithoutARowAreHeldAgain_data();
    void markedMailsWithoutARowAreHeldAgain();
};

void tst_clsHeldMails::heldCountedDownAndReleased()
{
    EngineFixture f(QStringLiteral("16.0.0.0"), false);
    FakeView view(f.engine->Mails);
    f.model->openExplorer();
    f.watch.pid = 4242;
    f.pulse();

    // Held: the send is cancelled, the row is on disk, and the view hears of the mail.
    const QDateTime sentAt = f.clock.current;
    QVERIFY(!f.model->pressSend(f.model->compose(Mail(QStringLiteral("Budget")))));
    QCOMPARE(view.events, QStringList{QStringLiteral("held 1")});
    QCOMPARE(view.rows, 1);
    QCOMPARE(QueuedSubjects(), QStringList{QStringLiteral("Budget")});
    const clsHeldMails::Mail* mail = f.engine->Mails.Find(1);
    QVERIFY(mail);
    QCOMPARE(mail->subject, QStringLiteral("Budget"));
    QVERIFY(!mail->recovered);
    QVERIFY(mail->queued);
    QVERIFY(!mail->mark.isEmpty());
    QCOMPARE(mail->state, qint32(clsHeldMails::Preparing));
    QCOMPARE(mail->sendTime, sentAt.addSecs(EngineFixture::DelaySeconds));

    // What carries the mail says it counts down; the engine's ticks count it.
    f.engine->Mails.SetState(1, clsHeldMails::Counting);
    const QModelIndex row = f.engine->Mails.index(0);
    f.pulse(10);
    QCOMPARE(row.data(clsHeldMails::SecondsLeftRole).toLongLong(),
             qint64(EngineFixture::DelaySeconds - 10));
    QCOMPARE(view.ticks, 11);
    // One second before its time it is still held; at its time it is released, once.
    f.pulse(EngineFixture::DelaySeconds - 11);
    QVERIFY(view.Of(QStringLiteral("action")).isEmpty());
    f.pulse();
    QCOMPARE(view.Of(QStringLiteral("action")),
             QStringList{QStringLiteral("action 1 %1").arg(clsHeldMails::ActionSend)});
    QCOMPARE(mail->state, qint32(clsHeldMails::Sending));
    QCOMPARE(row.data(clsHeldMails::SecondsLeftRole).toLongLong(), 0);
    f.pulse(3);
    QCOMPARE(view.Of(QStringLiteral("action")).size(), 1);

    // Its end: the view hears that it has gone.
    f.engine->Mails.Remove(1);
    QCOMPARE(view.events.last(), QStringLiteral("gone 1"));
    QCOMPARE(view.rows, 0);
    QVERIFY(!f.engine->Mails.Find(1));
}

void tst_clsHeldMails::userRequests_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<qint32>("action");
    QTest::addColumn<qint32>("state");
    QTest::addColumn<bool>("withTime");
    QTest::newRow("send now") << "send" << qint32(clsHeldMails::ActionSend)
                              << qint32(clsHeldMails::Sending) << false;
    QTest::newRow("hold") << "hold" << qint32(clsHeldMails::ActionHold)
                          << qint32(clsHeldMails::Parking) << false;
    QTest::newRow("open") << "open" << qint32(clsHeldMails::ActionOpen)
                          << qint32(clsHeldMails::Opening) << false;
    QTest::newRow("a delivery time") << "at" << qint32(clsHeldMails::ActionSend)
                                     << qint32(clsHeldMails::Sending) << true;
    QTest::newRow("delete") << "delete" << qint32(clsHeldMails::ActionDelete)
                            << qint32(clsHeldMails::Deleting) << false;
}

void tst_clsHeldMails::userRequests()
{
    QFETCH(QString, request);
    QFETCH(qint32, action);
    QFETCH(qint32, state);
    QFETCH(bool, withTime);
    clsHeldMails mails;
    FakeView view(mails);
    const QDateTime release(QDate(2024, 3, 1), QTime(10, 0), Qt::UTC);
    const quint64 id = mails.Add(release, QStringLiteral("E1"), false, QStringLiteral("Plan"));
    const quint64 other = mails.Add(release, QStringLiteral("E2"), false, QStringLiteral("Other"));
    mails.SetState(id, clsHeldMails::Counting);
    const QDateTime at = release.addDays(1);

    auto ask = [&](quint64 which) {
        if (request == QLatin1String("send")) {
            mails.SendNow(which);
        } else if (request == QLatin1String("hold")) {
            mails.Hold(which);
        } else if (request == QLatin1String("open")) {
            mails.Open(which);
        } else if (request == QLatin1String("delete")) {
            mails.Delete(which);
        } else {
            mails.SendAt(which, at);
        }
    };
    ask(id);
    QCOMPARE(view.Of(QStringLiteral("action")),
             QStringList{QStringLiteral("action %1 %2").arg(id).arg(action)});
    QCOMPARE(view.deliveryTimes.last(), withTime ? at : QDateTime());
    QCOMPARE(mails.Find(id)->state, state);
    QCOMPARE(mails.Find(id)->deliveryTime, withTime ? at : QDateTime());
    // The other mail is untouched.
    QCOMPARE(mails.Find(other)->state, qint32(clsHeldMails::Preparing));

    // A mail on its way is not turned round, and its time passing releases nothing more.
    mails.Hold(id);
    mails.SendNow(id);
    mails.Tick(release.addSecs(5));
    QCOMPARE(view.Of(QStringLiteral("action")).size(), 1);
    // Nor does a request for a mail that is not held do anything.
    mails.Remove(id);
    ask(id);
    QCOMPARE(view.Of(QStringLiteral("action")).size(), 1);
}

// The user moves a mail's release: a longer hold counts from the release time, or from now
// once that has passed; a chosen time makes the mail scheduled. The tick releases at the new
// time, never at the old one, and a mail on its way keeps its course.
void tst_clsHeldMails::releaseTimeMoved()
{
    clsHeldMails mails;
    FakeView view(mails);
    QList<QList<int>> changedRoles;
    connect(&mails, &QAbstractItemModel::dataChanged, this,
            [&](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
                if (!roles.contains(clsHeldMails::SecondsLeftRole) || roles.size() > 1) {
                    changedRoles << roles;
                }
            });
    const QDateTime start(QDate(2024, 3, 1), QTime(9, 0), Qt::UTC);
    const QDateTime release = start.addSecs(120);
    const quint64 extended = mails.Add(release, QStringLiteral("E1"), false, QStringLiteral("A"));
    const quint64 late = mails.Add(release, QStringLiteral("E2"), false, QStringLiteral("B"));
    const quint64 chosen = mails.Add(release, QStringLiteral("E3"), false, QStringLiteral("C"));
    for (quint64 id : {extended, late, chosen}) {
        mails.SetState(id, clsHeldMails::Counting);
    }
    mails.Tick(start);
    view.events.clear();

    QVERIFY(mails.Extend(extended, 300));
    QCOMPARE(mails.Find(extended)->sendTime, release.addSecs(300));
    QVERIFY(!mails.Find(extended)->scheduled);
    QCOMPARE(view.events, QStringList{QStringLiteral("changed %1").arg(extended)});
    QVERIFY(changedRoles.last().contains(clsHeldMails::SendTimeRole));
    QCOMPARE(mails.data(mails.index(0), clsHeldMails::SecondsLeftRole).toLongLong(), 420);

    const QDateTime at = start.addSecs(3600);
    QVERIFY(mails.SetSendTime(chosen, at));
    QCOMPARE(mails.Find(chosen)->sendTime, at);
    QVERIFY(mails.data(mails.index(2), clsHeldMails::ScheduledRole).toBool());

    // The old release time passes: only the mail whose time stayed is released.
    mails.Tick(release);
    QCOMPARE(view.Of(QStringLiteral("action")),
             QStringList{QStringLiteral("action %1 %2").arg(late).arg(clsHeldMails::ActionSend)});
    // Released and on its way: neither a longer hold nor a new time turns it round.
    QVERIFY(!mails.Extend(late, 300));
    QVERIFY(!mails.SetSendTime(late, at));
    QCOMPARE(mails.Find(late)->sendTime, release);

    // Due between two ticks (the tick has not released it yet): held on from now.
    mails.Tick(release.addSecs(290));
    const quint64 due = mails.Add(release, QStringLiteral("E4"), false, QStringLiteral("D"));
    mails.SetState(due, clsHeldMails::Counting);
    QVERIFY(mails.Extend(due, 60));
    QCOMPARE(mails.Find(due)->sendTime, release.addSecs(290 + 60));

    mails.Tick(release.addSecs(300));
    QCOMPARE(view.Of(QStringLiteral("action")).size(), 2);
    QCOMPARE(view.Of(QStringLiteral("action")).last(),
             QStringLiteral("action %1 %2").arg(extended).arg(clsHeldMails::ActionSend));
    mails.Tick(at);
    QCOMPARE(view.Of(QStringLiteral("action")).size(), 4);

    // A mail that is not held.
    mails.Remove(chosen);
    QVERIFY(!mails.Extend(chosen, 60));
    QVERIFY(!mails.SetSendTime(chosen, at));
}

void tst_clsHeldMails::queueTakenUpAgainWithTheDelayOfTheSettings()
{
    EngineFixture f(QStringLiteral("16.0.0.0"), false);
    // Two mails a previous run held, in Drafts with their rows.
    QStringList ids;
    for (const QString& subject : {QStringLiteral("One"), QStringLiteral("Two")}) {
        f.model->closeWindow(f.model->compose(Mail(subject)), true);
    }
    for (const OlModel::ListEntry& e :
         f.model->list(OlModel::Model::defaultFolderPath(Ol::olFolderDrafts))) {
        mdlDB::ExecuteCommit(mdlDB::Sql::InsertQueued(e.entryId, e.subject));
    }
    // The delay is the settings', whether or not any window shows them.
    f.settings.SetDelayTime(90);
    FakeView view(f.engine->Mails);
    f.pulse();
    QVERIFY(f.engine->recoveryDone());
    QCOMPARE(view.Of(QStringLiteral("held")).size(), 2);
    QStringList subjects;
    for (qsizetype i = 0; i < f.engine->Mails.Count(); ++i) {
        const clsHeldMails::Mail& mail = f.engine->Mails.At(i);
        subjects << mail.subject;
        QVERIFY(mail.recovered);
        QVERIFY(!mail.queued);
        QCOMPARE(mail.sendTime, f.clock.current.addSecs(90));
    }
    subjects.sort();
    QCOMPARE(subjects, (QStringList{QStringLiteral("One"), QStringLiteral("Two")}));
    // Nothing counts down before what carries each mail says it does: not released.
    f.pulse(100);
    QVERIFY(view.Of(QStringLiteral("action")).isEmpty());
}

void tst_clsHeldMails::firstDueOutlivesARestart()
{
    // A mail held, then Zaft ends before its time and starts again ten minutes after it was
    // due: it is held afresh, and says when it was first due.
    EngineFixture f(QStringLiteral("16.0.0.0"), false);
    f.model->openExplorer();
    f.watch.pid = 4242;
    f.pulse();
    QVERIFY(!f.model->pressSend(f.model->compose(Mail(QStringLiteral("Quarterly")))));
    const QDateTime due = f.engine->Mails.At(0).sendTime;
    QVERIFY(!f.engine->Mails.At(0).firstDue.isValid());

    f.engine = std::make_unique<clsMessegeHolding>(&f.settings);
    f.clock.current = due.addSecs(600);
    FakeView view(f.engine->Mails);
    f.pulse();
    QCOMPARE(view.Of(QStringLiteral("held")).size(), 1);
    const clsHeldMails::Mail& again = f.engine->Mails.At(0);
    QVERIFY(again.recovered);
    QCOMPARE(again.firstDue.toMSecsSinceEpoch(), due.toMSecsSinceEpoch());
    QCOMPARE(again.sendTime, f.clock.current.addSecs(EngineFixture::DelaySeconds));
}

void tst_clsHeldMails::markedMailsWithoutARowAreHeldAgain_data()
{
    QTest::addColumn<int>("folder");
    QTest::addColumn<QString>("mark");
    QTest::addColumn<bool>("rowKept");
    QTest::addColumn<bool>("heldAgain");
    QTest::newRow("in Drafts, its row lost") << int(Ol::olFolderDrafts) << "m-1" << false << true;
    QTest::newRow("in the Outbox, its row lost") << int(Ol::olFolderOutbox) << "m-2" << false << true;
    QTest::newRow("its row kept: not doubled") << int(Ol::olFolderDrafts) << "m-3" << true << false;
    QTest::newRow("back in its user's hands") << int(Ol::olFolderDrafts) << "user:m-4" << false
                                              << false;
    QTest::newRow("never held") << int(Ol::olFolderDrafts) << "" << false << false;
}

void tst_clsHeldMails::markedMailsWithoutARowAreHeldAgain()
{
    QFETCH(int, folder);
    QFETCH(QString, mark);
    QFETCH(bool, rowKept);
    QFETCH(bool, heldAgain);
    MockDialogs dialogs;
    EngineFixture f(QStringLiteral("16.0.0.0"), false);
    // A mail a previous run held (its mark is on it), left where a crash or a lost database
    // left it; an ordinary draft beside it.
    f.model->closeWindow(f.model->compose(Mail(QStringLiteral("Offer"))), true);
    f.model->closeWindow(f.model->compose(Mail(QStringLiteral("Plain draft"))), true);
    const Ol::NameSpacePtr ns = f.model->application()->GetNamespace(QStringLiteral("MAPI"));
    Ol::MailItemPtr mail;
    for (const OlModel::ListEntry& e :
         f.model->list(OlModel::Model::defaultFolderPath(Ol::olFolderDrafts))) {
        if (e.subject == QLatin1String("Offer")) {
            mail = ns->GetItemFromID(e.entryId)->asMailItem();
        }
    }
    QVERIFY(mail);
    mail->SetUserProperty(mdlOlap::HoldMarkProperty, mark);
    mail->Save();
    if (folder != Ol::olFolderDrafts) {
        mail = mail->Move(ns->GetDefaultFolder(folder));
    }
    if (rowKept) {
        mdlDB::QueueMail({mail->EntryID(), QStringLiteral("Offer"), mark, 0});
    }
    FakeView view(f.engine->Mails);
    // Nothing is looked for before the client runs for its user: looking never starts it.
    f.pulse(2);
    QCOMPARE(f.factoryCalls, rowKept ? 1 : 0);
    f.model->openExplorer();
    f.watch.pid = 4242;
    f.pulse(2);
    QCoreApplication::processEvents();

    QCOMPARE(view.Of(QStringLiteral("held")).size(), heldAgain || rowKept ? 1 : 0);
    QCOMPARE(QueuedSubjects(), heldAgain || rowKept ? QStringList{QStringLiteral("Offer")}
                                                     : QStringList());
    if (heldAgain) {
        const clsHeldMails::Mail& held = f.engine->Mails.At(0);
        QCOMPARE(held.subject, QStringLiteral("Offer"));
        QCOMPARE(held.mark, mark);
        QVERIFY(held.recovered);
        QCOMPARE(held.sendTime.secsTo(f.clock.current), -EngineFixture::DelaySeconds + 1);
        QCOMPARE(dialogs.asked.size(), 1);
        QVERIFY(dialogs.asked.first().contains(QStringLiteral("Offer")));
    } else {
        QVERIFY(dialogs.asked.isEmpty());
    }
    // Looked for once: later ticks change nothing.
    f.pulse(3);
    QCOMPARE(view.Of(QStringLiteral("held")).size(), heldAgain || rowKept ? 1 : 0);
}

QTEST_MAIN(tst_clsHeldMails)
#include "tst_clsHeldMails.moc"
