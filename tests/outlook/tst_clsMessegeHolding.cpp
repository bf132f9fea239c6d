// SPDX-License-Identifier: GPL-3.0-or-later
// The holding engine against the stand-in's in-process model, with a process watch and a
// clock that the test drives. One engine pulse is one tick of the program's timer.

#include "EngineFixture.h"

#include "data/mdlDB.h"

#include <QSignalBlocker>
#include <QSqlQuery>
#include <QTest>

namespace
{

QList<QPair<QString, QString>> QueueRows()
{
    QList<QPair<QString, QString>> rows;
    QSqlQuery q = mdlDB::ExecuteSQL(mdlDB::Sql::SelectQueue());
    while (q.next()) {
        rows.append({q.value(QStringLiteral("MSGID")).toString(),
                     q.value(QStringLiteral("SUBJ")).toString()});
    }
    return rows;
}

OlModel::Draft Mail(const QString& subject)
{
    OlModel::Draft d;
    d.to = {{QStringLiteral("Ann"), QStringLiteral("ann@example.org")}};
    d.subject = subject;
    d.body = QStringLiteral("Hello");
    return d;
}

// A mail saved in Drafts, as a held mail is; returns its identifier.
QString StoredMail(EngineFixture& f, const QString& subject)
{
    f.model->closeWindow(f.model->compose(Mail(subject)), true);
    for (const OlModel::ListEntry& e :
         f.model->list(OlModel::Model::defaultFolderPath(Ol::olFolderDrafts))) {
        if (e.subject == subject) {
            return e.entryId;
        }
    }
    return {};
}

// The mail client's application whose Version cannot be read; the rest is the model's.
class UnreadableVersion : public Ol::Application
{
public:
    explicit UnreadableVersion(Ol::ApplicationPtr app) : inner(std::move(app)) {}
    Ol::NameSpacePtr GetNamespace(const QString& type) override
    {
        return inner->GetNamespace(type);
    }
    QString Version() override { throw Ol::OlError("the version cannot be read"); }
    int ExplorersCount() override { return inner->ExplorersCount(); }
    Ol::InspectorsPtr GetInspectors() override { return inner->GetInspectors(); }
    Ol::InspectorPtr ActiveInspector() override { return inner->ActiveInspector(); }
    bool HasActiveWindow() override { return inner->HasActiveWindow(); }

private:
    Ol::ApplicationPtr inner;
};

} // namespace

class tst_clsMessegeHolding : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void stateTable_data();
    void stateTable();
    void ticksInStateWraps();
    void recoveryWithEmptyQueue();
    void recoveryGivesEveryRowABalloon();
    void recoveryWaitsForTheMailClient();
    void recoveryKeepsAMovedRelease_data();
    void recoveryKeepsAMovedRelease();
    void itemSendHoldsTheMail();
    void itemSendOfANonMailItemGoesOutUnheld();
    void itemSendFailureSendsUnheld();
    void composeOnlyRunTracksItsWindows();
    void terminationLetsGo();
};

// Each row is a script of steps run against one engine:
//   up / up2 / down / fail  the mail client's process runs (id 4242 / 4343) / is gone /
//                           the search fails
//   started                 the client has started up without a window (Startup)
//   explorer                the main window opens (Startup when it is the client's first
//                           window)
//   compose / closeall      a compose window opens / every compose window closes (closing
//                           the client's last window raises Quit)
//   quiet:STEP              STEP without the client's application events
//   activewin / noactivewin the client reports a window in front / none
//   quit                    the user quits the client (Quit)
//   send                    a mail is composed and sent (held by the engine)
//   busy / idle             the held mail needs the mail client / no longer
//   unavailable             the mail client cannot be attached
//   dead                    the mail client's objects stop answering (every call fails)
//   restart                 a new instance of the client (a new model on the same store) runs,
//                           main window open
//   appear:X / vanish       the client watch reports instance X appearing / the current one
//                           gone (news that the engine acts on at once, between ticks)
//   owner:X                 instance X runs, its news not delivered yet
//   olapp                   a balloon attaches on its own (the process-wide reference)
//   w10                     someone requests a release (OlapWaitCount = 10)
//   badversion              from the next attachment on, Version cannot be read
//   p / pN                  one engine pulse / N pulses
//   =S/W                    expect OlsState S and OlapWaitCount W
//   +att / -att             expect the engine attached / not attached
//   +new                    expect the engine attached to the newest instance
//   track=N                 expect N tracked compose windows
void tst_clsMessegeHolding::stateTable_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("script");

    const QString v16 = QStringLiteral("16.0.0.0");
    QTest::newRow("off while the process is not running") << v16 << "p =0/0 p =0/0 -att";
    QTest::newRow("user start: off, attach, explorer in one tick")
        << v16 << "explorer up p =6/0 +att";
    // The process ending is first seen as a vanish (cleanup again), then as gone.
    QTest::newRow("quit acts on the next tick, then waits for the process to end")
        << v16 << "explorer up p =6/0 quit =6/10 p =8/9 -att p =8/8 down p =8/9 p =0/0 p =0/0";
    QTest::newRow("quit, then opened again before the release: kept")
        << v16 << "explorer up p =6/0 quit =6/10 explorer p =6/0 +att p =6/0 quit p =8/9 -att";
    QTest::newRow("quit, then a compose window before the release: kept, tracked")
        << v16 << "explorer up p =6/0 quit compose p =3/0 track=1 +att";
    QTest::newRow("nine ticks of waiting, re-attach on the tenth")
        << v16 << "up p =2/0 w10 p =8/9 p8 =8/1 p =8/0 explorer p =6/0 +att";
    // A release requested while the client shows a window would let the mails sent from it
    // out unheld until the wait ends: the client is looked at afresh instead.
    QTest::newRow("a release requested while the main window shows: kept")
        << v16 << "explorer up p =6/0 w10 p =6/0 +att";
    QTest::newRow("a release requested while a compose window shows: kept, tracked")
        << v16 << "up p =2/0 compose w10 p =3/0 track=1 +att";
    QTest::newRow("startup requests a release too; the window it shows keeps the client")
        << v16 << "up p =2/0 explorer =2/10 p =6/0 +att";
    QTest::newRow("every tenth tick in state 2 requests a cleanup")
        << v16 << "up p =2/0 p7 =2/0 p =2/10 p =8/9 -att";
    QTest::newRow("every tenth tick in state 1 requests a cleanup")
        << v16 << "unavailable up p =1/0 p7 =1/0 p =1/10 p =8/9";
    QTest::newRow("compose only, version 16: mail-to, tracked")
        << v16 << "up compose p =3/0 track=1 +att";
    QTest::newRow("mail-to: the window closes, released in the same tick")
        << v16 << "up compose p =3/0 quiet:closeall p =8/9 track=0 -att";
    QTest::newRow("mail-to: the client quits with its last window")
        << v16 << "up compose p =3/0 closeall =3/10 p =8/9 -att";
    QTest::newRow("mail-to: a main window opens")
        << v16 << "up compose p =3/0 quiet:explorer p =6/0 track=0 +att";
    QTest::newRow("mail-to: the user opens the main window, no new start")
        << v16 << "up compose p =3/0 explorer =3/0 p =6/0 +att";
    QTest::newRow("no window in front yet: stays in 2")
        << v16 << "started up p =2/0 compose p =3/0";
    QTest::newRow("version 11, no active window: mail-to") << "11.0.0.0"
                                                           << "noactivewin up compose p =3/0";
    QTest::newRow("version 11, active window: send-to") << "11.0.0.0"
                                                        << "activewin up compose p =4/0 track=1";
    QTest::newRow("version 12, active window: mail-to") << "12.0.0.0"
                                                        << "activewin up compose p =3/0";
    QTest::newRow("an unreadable version counts as below 12") << "x.y"
                                                              << "activewin up compose p =4/0";
    QTest::newRow("a version unreadable at a later attachment counts as below 12")
        << v16 << "activewin up p =2/0 w10 p =8/9 p8 =8/1 p =8/0 compose badversion p =4/0 +att";
    QTest::newRow("send-to is left only through a release request: the last window closed")
        << "11.0.0.0"
        << "activewin up compose p =4/0 quiet:closeall p =4/10 p =8/9 -att";
    QTest::newRow("a busy balloon keeps the engine in cleanup")
        << v16 << "explorer up p send busy quit p =7/10 p =7/10 +att idle p =8/9 -att";
    QTest::newRow("a vanished process forces the release even when a balloon needs it")
        << v16 << "explorer up p send busy down p =8/9 -att p =0/0";
    QTest::newRow("a release request while waiting goes back to cleanup")
        << v16 << "explorer up p send busy quit p =7/10 idle p =8/9 busy w10 p =7/10";
    QTest::newRow("restarted under a new process id between two ticks: no vanish")
        << v16 << "explorer up p =6/0 up2 p =6/0 +att";
    QTest::newRow("a failing process search counts as not running")
        << v16 << "explorer up p =6/0 fail p =8/9 p =0/0";
    // The client watch: a new instance is attached as soon as it appears, a vanished one is
    // let go at once, whatever the tick and the hands-off counter say.
    QTest::newRow("quit and started again at once: the new instance is attached at once")
        << v16
        << "appear:A explorer up p =6/0 quit p =8/9 -att down vanish =8/9 restart up2 appear:B "
           "=6/0 +new p =6/0 +new";
    QTest::newRow("killed and started again within a tick: let go and attached again at once")
        << v16 << "appear:A explorer up p =6/0 dead restart up2 vanish =8/9 -att appear:B =6/0 +new";
    QTest::newRow("killed while a balloon needs it: released at once, the new one attached")
        << v16
        << "appear:A explorer up p send busy dead vanish =8/9 -att restart up2 appear:B =6/0 +new";
    QTest::newRow("a new instance while a release waits for a busy balloon")
        << v16
        << "appear:A explorer up p send busy quit p =7/10 down vanish =8/9 restart up2 appear:B "
           "=6/0 +new";
    QTest::newRow("a vanished instance the balloons attached to is not handed to the engine")
        << v16
        << "owner:A explorer up p =6/0 quit p =8/9 down vanish p =0/0 appear:B olapp dead restart "
           "up2 vanish appear:C =6/0 +new";
    QTest::newRow("the instance attached to, announced late, changes nothing")
        << v16 << "owner:A explorer up p =6/0 appear:A =6/0 +att p =6/0 quit p =8/9 p =8/8";
    QTest::newRow("news before the first tick: recovered and attached at once")
        << v16 << "explorer up appear:A =6/0 +att p =6/0";
    QTest::newRow("dead client in mail-to: the failing check requests the cleanup")
        << v16 << "up compose p =3/0 dead p =8/9";
    QTest::newRow("dead client in state 2: the failing check stays in 2")
        << v16 << "up p =2/0 dead p =2/0 p =2/0";
}

void tst_clsMessegeHolding::stateTable()
{
    QFETCH(QString, version);
    QFETCH(QString, script);

    EngineFixture f(version);
    QList<Ol::InspectorPtr> windows;
    const QStringList steps = script.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (int i = 0; i < steps.size(); ++i) {
        QString step = steps.at(i);
        const QByteArray where =
            QStringLiteral("step %1 \"%2\"").arg(i + 1).arg(steps.at(i)).toUtf8();
        std::optional<QSignalBlocker> quiet;
        const Ol::ApplicationPtr app = f.model ? f.model->application() : nullptr;
        if (step.startsWith(QStringLiteral("quiet:"))) {
            step = step.mid(6);
            quiet.emplace(app.get());
        }
        if (step == "up") {
            f.watch = {4242, false, f.watch.calls};
        } else if (step == "up2") {
            f.watch = {4343, false, f.watch.calls};
        } else if (step == "down") {
            f.watch = {0, false, f.watch.calls};
        } else if (step == "fail") {
            f.watch.fails = true;
        } else if (step == "started") {
            f.model->startedUp();
        } else if (step == "explorer") {
            f.model->openExplorer();
        } else if (step == "compose") {
            windows << f.model->compose(Mail(QStringLiteral("window %1").arg(windows.size())));
        } else if (step == "closeall") {
            for (const Ol::InspectorPtr& w : std::as_const(windows)) {
                f.model->closeWindow(w, true);
            }
            windows.clear();
        } else if (step == "activewin") {
            f.model->setHasActiveWindow(true);
        } else if (step == "noactivewin") {
            f.model->setHasActiveWindow(false);
        } else if (step == "quit") {
            windows.clear();
            f.model->userQuit();
        } else if (step == "send") {
            const Ol::InspectorPtr w = f.model->compose(Mail(QStringLiteral("held")));
            QVERIFY2(!f.model->pressSend(w), where);
            QVERIFY2(!f.balloons().isEmpty(), where);
            // The balloon prepares itself on its own timer and then waits to be placed; from
            // there on it counts down without the mail client, so busy/idle below stay as set.
            QTRY_VERIFY2(f.balloons().first()->MsgState() == frmBaloon::StepWaitPlace, where);
        } else if (step == "busy" || step == "idle") {
            QVERIFY2(!f.balloons().isEmpty(), where);
            f.balloons().first()->bINeedOlap = step == "busy";
        } else if (step == "unavailable") {
            f.available = false;
        } else if (step == "dead") {
            windows.clear();
            quiet.reset();
            f.model.reset();
        } else if (step == "restart") {
            f.model = OlModel::Model::create({.storeDir = f.storeDir.path(), .version = version});
            f.model->userStart();
        } else if (step.startsWith("owner:")) {
            f.clientWatch->current = step.mid(6);
        } else if (step.startsWith("appear:")) {
            f.clientWatch->appear(step.mid(7));
        } else if (step == "vanish") {
            f.clientWatch->vanish();
        } else if (step == "olapp") {
            bool ok = false;
            QVERIFY2(mdlOlap::GetOutlook(ok) && ok, where);
        } else if (step == "+new") {
            QVERIFY2(f.engine->olap && f.engine->olap == f.model->application(), where);
        } else if (step == "badversion") {
            mdlOlap::SetOutlookFactory([&f]() -> Ol::ApplicationPtr {
                return std::make_shared<UnreadableVersion>(f.model->application());
            });
        } else if (step == "w10") {
            mdlOlap::OlapWaitCount = 10;
        } else if (step == "p") {
            f.pulse();
        } else if (step.startsWith('p')) {
            f.pulse(step.mid(1).toInt());
        } else if (step.startsWith('=')) {
            const QStringList sw = step.mid(1).split('/');
            QVERIFY2(f.state() == sw[0].toInt() && f.waitCount() == sw[1].toInt(),
                     where + QByteArray(": state/wait count is ") + QByteArray::number(f.state()) +
                         '/' + QByteArray::number(f.waitCount()));
        } else if (step == "+att" || step == "-att") {
            QVERIFY2((f.engine->olap != nullptr) == (step == "+att"), where);
        } else if (step.startsWith("track=")) {
            QVERIFY2(f.insMng().clientCount() == step.mid(6).toInt(),
                     where + QByteArray(": tracking ") +
                         QByteArray::number(f.insMng().clientCount()));
        } else {
            QFAIL(where + ": unknown step");
        }
    }
    QCOMPARE(f.lastSearched, QStringLiteral("Outlook.exe"));
}

void tst_clsMessegeHolding::ticksInStateWraps()
{
    EngineFixture f;
    f.pulse(32767);
    QCOMPARE(f.state(), int(clsMessegeHolding::OLSOff));
    QCOMPARE(f.engine->ticksInState(), qint16(32767));
    f.pulse();
    QCOMPARE(f.engine->ticksInState(), qint16(1));
}

void tst_clsMessegeHolding::recoveryWithEmptyQueue()
{
    EngineFixture f;
    f.model->openExplorer();
    f.watch.pid = 4242;
    f.pulse();
    QVERIFY(f.engine->recoveryDone());
    // Nothing to recover needs no mail client; the rest of the pulse ran.
    QCOMPARE(f.state(), int(clsMessegeHolding::OLSExplor));
    QVERIFY(f.balloons().isEmpty());
}

void tst_clsMessegeHolding::recoveryGivesEveryRowABalloon()
{
    EngineFixture f;
    const QString id1 = StoredMail(f, QStringLiteral("one"));
    const QString id2 = StoredMail(f, QStringLiteral("two"));
    mdlDB::ExecuteCommit(mdlDB::Sql::InsertQueued(id1, QStringLiteral("one")));
    mdlDB::ExecuteCommit(mdlDB::Sql::InsertQueued(id2, QStringLiteral("two")));

    f.pulse();
    QVERIFY(f.engine->recoveryDone());
    const QDateTime expected = f.clock.current.addSecs(EngineFixture::DelaySeconds);
    const auto& held = f.balloons();
    QCOMPARE(held.size(), 2);
    QCOMPARE(held[0]->msgId(), id1);
    QCOMPARE(held[0]->subject(), QStringLiteral("one"));
    QCOMPARE(held[1]->msgId(), id2);
    QCOMPARE(held[1]->subject(), QStringLiteral("two"));
    for (const frmBaloon* mail : held) {
        QVERIFY(mail->bRecovery);
        QCOMPARE(mail->sendTime(), expected);
    }
    // Unattached before, unattached after; the queue keeps exactly its rows.
    QVERIFY(mdlOlap::IsOutlookUnattached());
    QCOMPARE(f.model->references(), 0);
    QCOMPARE(QueueRows().size(), 2);

    f.pulse(3);
    QCOMPARE(f.balloons().size(), 2);
}

void tst_clsMessegeHolding::recoveryWaitsForTheMailClient()
{
    EngineFixture f;
    mdlDB::ExecuteCommit(
        mdlDB::Sql::InsertQueued(StoredMail(f, QStringLiteral("one")), QStringLiteral("one")));
    f.available = false;
    f.watch.pid = 4242;

    for (int tick = 1; tick <= 3; ++tick) {
        f.pulse();
        QVERIFY(!f.engine->recoveryDone());
        QCOMPARE(f.factoryCalls, tick);
    }
    // Nothing else ran: no look at the process, no state change, no balloon.
    QCOMPARE(f.watch.calls, 0);
    QCOMPARE(f.state(), int(clsMessegeHolding::OLSOff));
    QVERIFY(f.balloons().isEmpty());

    f.available = true;
    f.model->openExplorer();
    f.pulse();
    QVERIFY(f.engine->recoveryDone());
    QCOMPARE(f.balloons().size(), 1);
    QCOMPARE(f.state(), int(clsMessegeHolding::OLSExplor));
}

void tst_clsMessegeHolding::recoveryKeepsAMovedRelease_data()
{
    // How the user moved the release of a mail held at T (hold delay 30 s): "at" a time
    // T + seconds, "extend" by seconds, or "none"; then Zaft is away for offSeconds.
    QTest::addColumn<QString>("how");
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<qint64>("offSeconds");
    QTest::addColumn<bool>("keepsItsTime");
    QTest::newRow("a time three hours on") << "at" << qint64(3 * 3600) << qint64(60) << true;
    QTest::newRow("held an hour longer") << "extend" << qint64(3600) << qint64(60) << true;
    // Due while Zaft was away, or sooner than a fresh delay: the user sees it before it goes.
    QTest::newRow("a time passed meanwhile") << "at" << qint64(120) << qint64(600) << false;
    QTest::newRow("a time within a fresh delay") << "at" << qint64(45) << qint64(20) << false;
    QTest::newRow("not moved") << "none" << qint64(0) << qint64(10) << false;
}

void tst_clsMessegeHolding::recoveryKeepsAMovedRelease()
{
    QFETCH(QString, how);
    QFETCH(qint64, seconds);
    QFETCH(qint64, offSeconds);
    QFETCH(bool, keepsItsTime);

    EngineFixture f;
    f.model->openExplorer();
    f.watch.pid = 4242;
    f.pulse();
    const QDateTime heldAt = f.clock.current;
    QVERIFY(!f.model->pressSend(f.model->compose(Mail(QStringLiteral("Moved")))));
    QCOMPARE(f.engine->Mails.Count(), 1);
    const quint64 id = f.engine->Mails.At(0).id;
    if (how == QLatin1String("at")) {
        QVERIFY(f.engine->Mails.SetSendTime(id, heldAt.addSecs(seconds)));
    } else if (how == QLatin1String("extend")) {
        QVERIFY(f.engine->Mails.Extend(id, seconds));
    }
    const QDateTime moved = f.engine->Mails.At(0).sendTime;

    // Killed: nothing of the engine's ends; a new one starts over the same queue.
    f.clock.current = f.clock.current.addSecs(offSeconds);
    f.restart();
    f.pulse();
    QVERIFY(f.engine->recoveryDone());
    QCOMPARE(f.engine->Mails.Count(), 1);
    const clsHeldMails::Mail& back = f.engine->Mails.At(0);
    QVERIFY(back.recovered);
    const QDateTime fresh = f.clock.current.addSecs(EngineFixture::DelaySeconds);
    QCOMPARE(back.sendTime, keepsItsTime ? moved : fresh);
    QCOMPARE(back.scheduled, keepsItsTime);
    // Late or not, the list says when it was due; a kept time needs no such word.
    QCOMPARE(back.firstDue.isValid(), !keepsItsTime);
    if (!keepsItsTime) {
        QCOMPARE(back.firstDue, moved);
    }
}

void tst_clsMessegeHolding::itemSendHoldsTheMail()
{
    EngineFixture f;
    f.model->openExplorer();
    f.watch.pid = 4242;
    f.pulse();
    QCOMPARE(f.state(), int(clsMessegeHolding::OLSExplor));

    const QDateTime sentAt = f.clock.current;
    const Ol::InspectorPtr w = f.model->compose(Mail(QStringLiteral("Quarterly report")));
    QVERIFY(!f.model->pressSend(w));
    // When the client has its answer the row is written, and nothing else has been done yet:
    // the balloon is data; its work and its window come after the answer, so the client never
    // waits for them.
    const QList<QPair<QString, QString>> rows = QueueRows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].second, QStringLiteral("Quarterly report"));
    const auto& held = f.balloons();
    QCOMPARE(held.size(), 1);
    QCOMPARE(held[0]->MsgState(), 0);
    QVERIFY(!held[0]->view());
    QCOMPARE(held[0]->subject(), QStringLiteral("Quarterly report"));
    QVERIFY(!held[0]->bRecovery);
    QCOMPARE(held[0]->sendTime(), sentAt.addSecs(EngineFixture::DelaySeconds));
    // Saved in Drafts under the identifier the balloon will look it up by; nothing went out.
    QCOMPARE(f.subjectsIn(Ol::olFolderDrafts), QStringList{"Quarterly report"});
    QCOMPARE(f.model->list(OlModel::Model::defaultFolderPath(Ol::olFolderDrafts))[0].entryId,
             held[0]->msgId());
    QCOMPARE(f.model->queuedCount(), 0);
    QVERIFY(f.subjectsIn(Ol::olFolderSentMail).isEmpty());
    // The queue row makes it survive a restart.
    QCOMPARE(QueueRows(), (QList<QPair<QString, QString>>{{held[0]->msgId(), "Quarterly report"}}));
}

void tst_clsMessegeHolding::itemSendOfANonMailItemGoesOutUnheld()
{
    EngineFixture f;
    f.model->openExplorer();
    f.watch.pid = 4242;
    f.pulse();

    OlModel::Draft meeting = Mail(QStringLiteral("Planning"));
    meeting.messageClass = OlModel::Message::MeetingRequestClass;
    QVERIFY(f.model->sendNonMailItem(meeting));
    QVERIFY(f.balloons().isEmpty());
    QVERIFY(QueueRows().isEmpty());
    f.model->deliverDue();
    QCOMPARE(f.subjectsIn(Ol::olFolderSentMail), QStringList{"Planning"});
}

void tst_clsMessegeHolding::itemSendFailureSendsUnheld()
{
    // Without settings there is no hold delay: the interception fails half-way, and the
    // mail must go out as if Zaft were not there rather than vanish.
    EngineFixture f;
    f.winMngr.reset();
    f.engine = std::make_unique<clsMessegeHolding>(nullptr);
    f.winMngr = std::make_unique<clsWinMngr>();
    f.winMngr->set_opener(f.engine.get());
    f.model->openExplorer();
    f.watch.pid = 4242;
    f.pulse();

    const Ol::InspectorPtr w = f.model->compose(Mail(QStringLiteral("Urgent")));
    QVERIFY(f.model->pressSend(w));
    QVERIFY(f.balloons().isEmpty());
    f.model->deliverDue();
    QCOMPARE(f.subjectsIn(Ol::olFolderSentMail), QStringList{"Urgent"});
}

void tst_clsMessegeHolding::composeOnlyRunTracksItsWindows()
{
    // A client started for two compose windows only: the first is sent (held through its own
    // Send event), the second closed; then the engine lets go.
    EngineFixture f;
    f.watch.pid = 4242;
    Ol::InspectorPtr first = f.model->compose(Mail(QStringLiteral("first")));
    Ol::InspectorPtr second = f.model->compose(Mail(QStringLiteral("second")));
    f.pulse();
    QCOMPARE(f.state(), int(clsMessegeHolding::OLSMailTo));
    QCOMPARE(f.insMng().clientCount(), 2);

    QVERIFY(!f.model->pressSend(first));
    QCOMPARE(f.balloons().size(), 1);
    QCOMPARE(f.balloons()[0]->subject(), QStringLiteral("first"));
    f.pulse();
    QCOMPARE(f.insMng().clientCount(), 1);
    QCOMPARE(f.waitCount(), qint16(0));

    f.model->closeWindow(second, false);
    f.pulse();
    QCOMPARE(f.state(), int(clsMessegeHolding::OLSWaitClose));
    QCOMPARE(f.insMng().clientCount(), 0);
    QVERIFY(f.engine->olap == nullptr);
    // Zaft holds nothing of the client any more (what the sent window's client held is given
    // back once its Send event has returned).
    first.reset();
    second.reset();
    QTRY_COMPARE(f.model->references(), 0);
    QCOMPARE(f.subjectsIn(Ol::olFolderDrafts), QStringList{"first"});
    QCOMPARE(f.model->queuedCount(), 0);
}

void tst_clsMessegeHolding::terminationLetsGo()
{
    EngineFixture f;
    f.watch.pid = 4242;
    f.model->compose(Mail(QStringLiteral("draft")));
    f.pulse();
    QCOMPARE(f.state(), int(clsMessegeHolding::OLSMailTo));
    QVERIFY(f.model->references() > 0);
    f.engine.reset();
    QVERIFY(mdlOlap::IsOutlookUnattached());
    QCOMPARE(f.model->references(), 0);
}

QTEST_MAIN(tst_clsMessegeHolding)
#include "tst_clsMessegeHolding.moc"
