// SPDX-License-Identifier: GPL-3.0-or-later
// The balloon's step machine against the stand-in's in-process model and a fake clock: one
// engine pulse is one tick of the program's timer, and the clock moves one second per tick.

#include "NotifyFixture.h"

#include "chrome/LinkLabel.h"
#include "chrome/Twips.h"
#include "notify/frmSelTime.h"
#include "windows/frmSettings.h"

#include <QCalendarWidget>
#include <QLabel>
#include <QProcess>
#include <QPointer>
#include <QSignalSpy>
#include <QTimeEdit>
#include <QTimer>

#include "mock/MockDialogs.h"

namespace
{

// A SafeExt library that cannot create anything, as when the library is missing.
class BrokenSafeExt : public SafeExt::Factory
{
public:
    std::unique_ptr<SafeExt::SafeMailItem> CreateSafeMailItem() override { return nullptr; }
    std::unique_ptr<SafeExt::MAPIUtils> CreateMAPIUtils() override { return nullptr; }
};

} // namespace

class tst_frmBaloon : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void countdownText_data();
    void countdownText();
    void releasedAtItsTime();
    void userActions_data();
    void userActions();
    void editWithoutImapDraftsOpensTheMail();
    void excludeList_data();
    void excludeList();
    void vanishedMailEndsWithoutSending();
    void heldOffClientDoesNotDropTheMail();
    void requestWaitsWhileTheClientIsHeldOff();
    void refusedQueueRowLeavesTheMailWithItsUser();
    void rowFindsItsMailWhereverACrashLeftIt_data();
    void rowFindsItsMailWhereverACrashLeftIt();
    void sentAgainIsHeldAnew_data();
    void sentAgainIsHeldAnew();
    void closingOnlyHides();
    void delTimeLinkWraps_data();
    void delTimeLinkWraps();
    void safeExtMissingEndsTheProgram_data();
    void safeExtMissingEndsTheProgram();
    void safeExtMissingChild();
};

void tst_frmBaloon::countdownText_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("5") << qint64(5) << "05";
    QTest::newRow("59") << qint64(59) << "59";
    QTest::newRow("61") << qint64(61) << "01:01";
    QTest::newRow("600") << qint64(600) << "10:00";
    QTest::newRow("3600") << qint64(3600) << "01:00:00";
    QTest::newRow("86400") << qint64(86400) << "1:00:00:00";
    QTest::newRow("90061") << qint64(90061) << "1:01:01:01";
    QTest::newRow("12 days") << qint64(12 * 86400 + 5) << "12:00:00:05";
}

void tst_frmBaloon::countdownText()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(frmBaloon::CountdownText(seconds), text);
}

void tst_frmBaloon::releasedAtItsTime()
{
    NotifyFixture f;
    const QDateTime sentAt = f.clock.current;
    frmBaloon* fb = f.send(NotifyFixture::Mail(QStringLiteral("Lunch on Friday?")));
    QVERIFY(fb);
    QCOMPARE(f.QueuedSubjects(), QStringList{"Lunch on Friday?"});
    QCOMPARE(fb->sendTime(), sentAt.addSecs(EngineFixture::DelaySeconds));
    QVERIFY(fb->messageInfo().startsWith(QStringLiteral("To: Ann <ann@example.org>")));
    QVERIFY(fb->messageInfo().endsWith(QStringLiteral(" | Subject: Lunch on Friday?")));
    // Once prepared, the balloon needs the mail client no more while it counts down.
    QVERIFY(!fb->bINeedOlap);

    // Placed on the next tick, then it slides up into its cell and counts down.
    f.pulse();
    QCOMPARE(fb->PosState, qint16(2));
    QVERIFY(fb->isVisible());
    QVERIFY(f.tickUntil([fb] { return fb->MsgState() == frmBaloon::StepDispatch; }));
    QCOMPARE(fb->TopTwips(), fb->TargetTop);
    QVERIFY(fb->view()->lblMsg->text().startsWith(QStringLiteral("Sending in  ")));

    // Held until the release time: nothing has gone out a second before it.
    QVERIFY(f.tickUntil([&] { return f.clock.current >= fb->sendTime().addSecs(-1); }));
    QVERIFY(fb->isVisible());
    QCOMPARE(f.subjectsIn(Ol::olFolderDrafts), QStringList{"Lunch on Friday?"});
    QVERIFY(f.subjectsIn(Ol::olFolderSentMail).isEmpty());

    // Released: moved to the Outbox, sent through SafeExt, delivered; the row goes, and so
    // does the balloon.
    QVERIFY(f.tickUntil([&] { return f.balloons().isEmpty(); }, 5));
    QCOMPARE(f.subjectsIn(Ol::olFolderSentMail), QStringList{"Lunch on Friday?"});
    QVERIFY(f.subjectsIn(Ol::olFolderDrafts).isEmpty());
    QVERIFY(f.subjectsIn(Ol::olFolderOutbox).isEmpty());
    QVERIFY(f.QueuedSubjects().isEmpty());
    QCOMPARE(f.winMng().CellCount(1, 1), qint16(0));
    QVERIFY(f.engine->noOneNeedsOlap());
}

// What the user does while the balloon counts down, and where the mail ends up.
void tst_frmBaloon::userActions_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("folder"); // where the mail is afterwards
    QTest::newRow("send now") << "sendnow"
                              << "sent";
    QTest::newRow("send now while it slides in") << "sliding"
                                                 << "sent";
    QTest::newRow("hold") << "hold"
                          << "hold";
    QTest::newRow("hold when the folder exists") << "hold-again"
                                                 << "hold";
    QTest::newRow("message info opens it") << "info"
                                           << "drafts";
    QTest::newRow("attachment? opens it") << "attach"
                                          << "drafts";
    QTest::newRow("a delivery time") << "time"
                                     << "deferred";
}

void tst_frmBaloon::userActions()
{
    QFETCH(QString, action);
    QFETCH(QString, folder);

    NotifyFixture f;
    MockDialogs dialogs;
    if (action == "hold-again") {
        // A hold folder made earlier is used as it is.
        QVERIFY(mdlOlap::GetHoldFolder());
    }
    frmBaloon* fb = f.send(NotifyFixture::Mail(QStringLiteral("Minutes")));
    QVERIFY(fb);
    if (action == "sliding") {
        f.pulse();
        QCOMPARE(fb->MsgState(), qint32(frmBaloon::StepSlide));
    } else {
        QVERIFY(f.tickUntil([fb] { return fb->MsgState() == frmBaloon::StepDispatch; }));
    }
    QVERIFY(fb->isVisible());

    const QDateTime chosen = f.clock.current.addSecs(3600);
    if (action == "sendnow" || action == "sliding") {
        fb->cmdSendNow_Click();
    } else if (action.startsWith("hold")) {
        fb->cmdHold_Click();
    } else if (action == "info") {
        QTest::mouseClick(fb->view()->lblMsgInfo, Qt::LeftButton);
    } else if (action == "attach") {
        QTest::mouseClick(fb->view()->lblAttach, Qt::LeftButton);
    } else if (action == "time") {
        QTest::mouseClick(fb->view()->lblSetDelTime, Qt::LeftButton);
        frmSelTime* picker = fb->picker();
        QVERIFY(picker);
        QVERIFY(picker->isVisible());
        // While the picker is open the balloon stands still.
        const QString shown = fb->view()->lblMsg->text();
        f.pulse(2);
        QCOMPARE(fb->view()->lblMsg->text(), shown);
        picker->datePicker->setSelectedDate(chosen.toLocalTime().date());
        picker->timePicker->setTime(chosen.toLocalTime().time());
        picker->cmdOk_Click();
        QVERIFY(dialogs.asked.isEmpty());
        QVERIFY(!picker->isVisible());
    }
    // The window goes at once and does not come back; the request is carried out on the
    // next ticks (after the slide-in, when it had not finished).
    QVERIFY(!fb->isVisible());
    bool shownAgain = false;
    QVERIFY(f.tickUntil(
        [&] {
            shownAgain = shownAgain || (!f.balloons().isEmpty() && f.balloons()[0]->isVisible());
            return f.balloons().isEmpty();
        },
        30));
    QVERIFY(!shownAgain);
    QVERIFY(f.QueuedSubjects().isEmpty());
    const QStringList mail{"Minutes"};

    if (folder == "sent") {
        QCOMPARE(f.subjectsIn(Ol::olFolderSentMail), mail);
        QVERIFY(f.subjectsIn(Ol::olFolderDrafts).isEmpty());
    } else if (folder == "hold") {
        QCOMPARE(f.subjectsIn(NotifyFixture::holdFolder()), mail);
        QVERIFY(f.subjectsIn(Ol::olFolderDrafts).isEmpty());
        QVERIFY(f.subjectsIn(Ol::olFolderSentMail).isEmpty());
        QCOMPARE(f.model->queuedCount(), 0);
        // Exactly one hold folder under the Outbox.
        QCOMPARE(f.model->store()
                     .subfolderNames(OlModel::Model::defaultFolderPath(Ol::olFolderOutbox))
                     .count(mdlOlap::HoldFolderName),
                 1);
    } else if (folder == "drafts") {
        QCOMPARE(f.subjectsIn(Ol::olFolderDrafts), mail);
        QVERIFY(f.subjectsIn(Ol::olFolderSentMail).isEmpty());
        // Shown to the user in its own window.
        const Ol::InspectorPtr shown = f.model->application()->ActiveInspector();
        QVERIFY(shown);
        QCOMPARE(OlModel::Model::draftOf(shown->CurrentItem()).subject, QStringLiteral("Minutes"));
    } else if (folder == "deferred") {
        // Sent at once, delivered at the chosen time.
        QCOMPARE(f.model->queuedCount(), 1);
        QVERIFY(f.subjectsIn(Ol::olFolderSentMail).isEmpty());
        f.clock.current = chosen.addSecs(1);
        f.model->deliverDue();
        QCOMPARE(f.subjectsIn(Ol::olFolderSentMail), mail);
        QCOMPARE(f.model->list(OlModel::Model::defaultFolderPath(Ol::olFolderSentMail))
                     .at(0)
                     .deferredDelivery.toSecsSinceEpoch(),
                 chosen.toSecsSinceEpoch());
    }
}

void tst_frmBaloon::editWithoutImapDraftsOpensTheMail()
{
    // Edit asks the running mail client to put the mail into its user's IMAP Drafts. The
    // in-process model is no mail client on the bus, so the request finds nobody to answer.
    // The mail is then parked (a user of another mail program never looks into the mail
    // client's Drafts, but Waiting mail lists what is parked and sends it) and opened there,
    // and the user is told where it is.
    NotifyFixture f;
    MockDialogs dialogs;
    frmBaloon* fb = f.send(NotifyFixture::Mail(QStringLiteral("Draft me")));
    QVERIFY(fb);
    QVERIFY(f.tickUntil([fb] { return fb->MsgState() == frmBaloon::StepDispatch; }));
    clsHeldMails& mails = f.engine->Mails;
    const quint64 id = fb->mailId();
    const QString mark = fb->holdMark();
    QVERIFY(!mark.isEmpty());
    QSignalSpy gone(&mails, &clsHeldMails::mailGone);
    clsParkedMails& parked = f.engine->Parked;
    parked.Watch();
    parked.SetClientAvailable(true);

    mails.Edit(id);
    QCOMPARE(mails.Find(id)->state, qint32(clsHeldMails::Opening));
    QVERIFY(!fb->isVisible());
    // The intent is written before the mail client is asked.
    QVERIFY(f.tickUntil([fb] { return fb->MsgState() == frmBaloon::StepToDrafts; }, 5));
    QSqlQuery row = mdlDB::ExecuteSQL(mdlDB::Sql::SelectQueue());
    QVERIFY(row.next());
    QCOMPARE(row.value(QStringLiteral("INTENT")).toInt(), int(clsHeldMails::ActionEdit));
    // The answer comes through the event loop; the balloon waits for it on its pulses.
    QVERIFY(QTest::qWaitFor([&] {
        f.pulse();
        return f.balloons().isEmpty();
    }));

    QCOMPARE(gone.size(), 1);
    QVERIFY(!mails.Find(id));
    QVERIFY(f.QueuedSubjects().isEmpty());
    QCOMPARE(f.subjectsIn(NotifyFixture::holdFolder()), QStringList{"Draft me"});
    QVERIFY(f.subjectsIn(Ol::olFolderDrafts).isEmpty());
    QVERIFY(f.subjectsIn(Ol::olFolderDeletedItems).isEmpty());
    QVERIFY(f.subjectsIn(Ol::olFolderSentMail).isEmpty());
    const Ol::InspectorPtr shown = f.model->application()->ActiveInspector();
    QVERIFY(shown);
    const Ol::MailItemPtr item = shown->CurrentItem()->asMailItem();
    QCOMPARE(item->Subject(), QStringLiteral("Draft me"));
    QCOMPARE(item->UserProperty(mdlOlap::HoldMarkProperty), mdlOlap::HandedBackMark(mark));
    QCOMPARE(item->Parent()->Name(), mdlOlap::HoldFolderName);
    // Listed as parked, with the time it was parked, so Waiting mail can send it.
    QTRY_COMPARE(parked.Count(), 1);
    QCOMPARE(parked.At(0).subject, QStringLiteral("Draft me"));
    QVERIFY(parked.At(0).parkedAt.isValid());
    // Told once, by subject, where it is.
    QTRY_COMPARE(dialogs.asked.size(), 1);
    QVERIFY2(dialogs.asked.first().contains(QStringLiteral("\"Draft me\"")) &&
                 dialogs.asked.first().contains(QStringLiteral("Waiting mail")),
             qPrintable(dialogs.asked.first()));
    parked.Unwatch();

    // Sent from Waiting mail, it is held anew and goes out once.
    QVERIFY(parked.SendNow(parked.At(0).entryId));
    QVERIFY(QTest::qWaitFor([&] {
        f.pulse();
        f.model->deliverDue();
        return f.balloons().isEmpty() && f.model->queuedCount() == 0;
    }));
    QCOMPARE(f.subjectsIn(Ol::olFolderSentMail), QStringList{"Draft me"});
    QVERIFY(f.subjectsIn(NotifyFixture::holdFolder()).isEmpty());
    QVERIFY(f.QueuedSubjects().isEmpty());
}

void tst_frmBaloon::excludeList_data()
{
    QTest::addColumn<QStringList>("excluded");
    QTest::addColumn<QStringList>("recipients"); // "name|address"
    QTest::addColumn<bool>("atOnce");
    QTest::newRow("the only recipient is excluded")
        << QStringList{"ann@example.org"} << QStringList{"Ann|ann@example.org"} << true;
    QTest::newRow("excluded by display name")
        << QStringList{"Ann"} << QStringList{"Ann|ann@example.org"} << true;
    QTest::newRow("the apostrophe is removed before the look-up")
        << QStringList{"obrien@example.org"} << QStringList{"Pat|o'brien@example.org"} << true;
    QTest::newRow("one of two excluded: held")
        << QStringList{"ann@example.org"}
        << QStringList{"Ann|ann@example.org", "Bob|bob@example.org"} << false;
    QTest::newRow("nobody excluded: held")
        << QStringList{} << QStringList{"Ann|ann@example.org"} << false;
}

void tst_frmBaloon::excludeList()
{
    QFETCH(QStringList, excluded);
    QFETCH(QStringList, recipients);
    QFETCH(bool, atOnce);

    NotifyFixture f;
    for (const QString& address : excluded) {
        mdlDB::ExecuteCommit(mdlDB::Sql::InsertExclude(address));
    }
    QList<OlModel::Address> to;
    for (const QString& r : recipients) {
        to.append({r.section('|', 0, 0), r.section('|', 1)});
    }
    frmBaloon* fb = f.send(NotifyFixture::Mail(QStringLiteral("Report"), to));
    QVERIFY(fb);
    if (atOnce) {
        // Sent without a place or a window; its queue row was written and is gone again.
        QVERIFY(QTest::qWaitFor([fb] { return fb->bClose(); }));
        QCOMPARE(fb->PosState, qint16(0));
        QVERIFY(!fb->isVisible());
        QCOMPARE(f.subjectsIn(Ol::olFolderSentMail), QStringList{"Report"});
        QVERIFY(f.QueuedSubjects().isEmpty());
        f.pulse();
        QVERIFY(f.balloons().isEmpty());
    } else {
        QCOMPARE(fb->MsgState(), qint32(frmBaloon::StepWaitPlace));
        QCOMPARE(fb->recipients().size(), recipients.size());
        QVERIFY(f.tickUntil([fb] { return fb->MsgState() == frmBaloon::StepDispatch; }));
        QVERIFY(fb->isVisible());
        QVERIFY(f.subjectsIn(Ol::olFolderSentMail).isEmpty());
        QCOMPARE(f.QueuedSubjects(), QStringList{"Report"});
    }
}

void tst_frmBaloon::vanishedMailEndsWithoutSending()
{
    // A mail of the queue that someone deleted from the store in the meantime (a row of an
    // older version, without a hold mark: the entry id is all there is to look for).
    MockDialogs dialogs;
    NotifyFixture f;
    const QString id = f.queuedMail(QStringLiteral("Gone"));
    f.model->itemFromId(id)->asMailItem()->Delete();

    f.winMng().Add_Window(f.clock.current.addSecs(30), id, true, QStringLiteral("Gone"));
    frmBaloon* fb = f.balloons().last();
    QSignalSpy passes(f.winMng().tmrLoad, &QTimer::timeout);
    QVERIFY(QTest::qWaitFor([fb] { return fb->bClose(); }));
    // The first pass asks for the facts of the mails taken up (answered as the pass ends);
    // then six looks in a row, one a pass of the manager's timer 20 ms apart; the pass after
    // the sixth deletes the row and ends the balloon.
    QCOMPARE(passes.size(), 8);
    QVERIFY(!fb->isVisible());
    QVERIFY(f.QueuedSubjects().isEmpty());
    f.pulse();
    QVERIFY(f.balloons().isEmpty());
    QVERIFY(f.subjectsIn(Ol::olFolderSentMail).isEmpty());
    // Never dropped silently: the user hears which mail could not be found.
    QTRY_COMPARE(dialogs.asked.size(), 1);
    QVERIFY(dialogs.asked.first().contains(QStringLiteral("\"Gone\"")));
}

void tst_frmBaloon::heldOffClientDoesNotDropTheMail()
{
    // While the engine lets go of the mail client, a balloon that cannot look its mail up
    // waits; the mail is not taken for gone.
    NotifyFixture f;
    const QString id = f.queuedMail(QStringLiteral("Later"));

    mdlOlap::OlapWaitCount = 9;
    f.winMng().Add_Window(f.clock.current.addSecs(30), id, true, QStringLiteral("Later"));
    frmBaloon* fb = f.balloons().last();
    QSignalSpy passes(f.winMng().tmrLoad, &QTimer::timeout);
    QVERIFY(QTest::qWaitFor([&] { return passes.size() >= 12; }));
    QCOMPARE(fb->MsgState(), qint32(5));
    QVERIFY(!fb->bClose());
    QVERIFY(!fb->bINeedOlap);
    QCOMPARE(f.QueuedSubjects(), QStringList{"Later"});

    mdlOlap::OlapWaitCount = 0;
    QVERIFY(QTest::qWaitFor([fb] { return fb->MsgState() == frmBaloon::StepWaitPlace; }));
    QCOMPARE(fb->recipients().size(), 1);
}

void tst_frmBaloon::requestWaitsWhileTheClientIsHeldOff()
{
    NotifyFixture f;
    frmBaloon* fb = f.send(NotifyFixture::Mail(QStringLiteral("Patience")));
    QVERIFY(fb);
    QVERIFY(f.tickUntil([fb] { return fb->MsgState() == frmBaloon::StepDispatch; }));
    fb->cmdSendNow_Click();
    f.pulse();
    QVERIFY(fb->bINeedOlap);

    // A release of the mail client begins before the send gets under way: the request goes
    // back to wait, and the balloon does not hold the release up meanwhile.
    mdlOlap::OlapWaitCount = 9;
    f.pulse(3);
    QCOMPARE(fb->MsgState(), qint32(frmBaloon::StepDispatch));
    QVERIFY(!fb->bINeedOlap);
    QVERIFY(f.engine->noOneNeedsOlap());
    QCOMPARE(f.subjectsIn(Ol::olFolderDrafts), QStringList{"Patience"});
    QCOMPARE(f.QueuedSubjects(), QStringList{"Patience"});

    mdlOlap::OlapWaitCount = 0;
    QVERIFY(f.tickUntil([&] { return f.balloons().isEmpty(); }, 5));
    QCOMPARE(f.subjectsIn(Ol::olFolderSentMail), QStringList{"Patience"});
    QVERIFY(f.QueuedSubjects().isEmpty());
}

void tst_frmBaloon::refusedQueueRowLeavesTheMailWithItsUser()
{
    // The database refuses new queue rows, as a read-only or locked file does. A mail is
    // answered "held" only with its row on disk: without one it stays unsent where its user
    // sees it, and the user hears at once which mail it is.
    NotifyFixture f;
    MockDialogs dialogs;
    mdlDB::ExecuteSQL({QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON MSGQUEUE "
                                      "BEGIN SELECT RAISE(ABORT, 'refused'); END"),
                       {}});
    QList<Ol::InspectorPtr> windows;
    for (const char* subject : {"first", "second"}) {
        windows << f.model->compose(NotifyFixture::Mail(QString::fromLatin1(subject)));
        QVERIFY(!f.model->pressSend(windows.last()));
    }
    QVERIFY(f.balloons().isEmpty());
    QTRY_COMPARE(dialogs.asked.size(), 2);
    QVERIFY(dialogs.asked[0].contains(QStringLiteral("\"first\"")));
    QVERIFY(dialogs.asked[1].contains(QStringLiteral("\"second\"")));
    QCOMPARE(f.subjectsIn(Ol::olFolderDrafts).size(), 2);
    QVERIFY(f.subjectsIn(Ol::olFolderSentMail).isEmpty());
    QVERIFY(f.QueuedSubjects().isEmpty());

    // Its window is still open: once the database takes rows, sending again holds it.
    mdlDB::ExecuteSQL({QStringLiteral("DROP TRIGGER refuse"), {}});
    QVERIFY(!f.model->pressSend(windows.first()));
    QCOMPARE(f.balloons().size(), 1);
    QCOMPARE(f.QueuedSubjects(), QStringList{"first"});
}

void tst_frmBaloon::rowFindsItsMailWhereverACrashLeftIt_data()
{
    // Where the mail was when the program stopped, with the row as it was left: the row names
    // the mail by the entry id it had before (a stale one once the mail moved) and by its hold
    // mark; intent is what it was on its way to.
    QTest::addColumn<QString>("where");
    QTest::addColumn<int>("intent");
    QTest::addColumn<QString>("outcome"); // sent, parked, handed back, reported
    QTest::newRow("moved to the Outbox, row not renamed") << "outbox" << 2 << "sent";
    QTest::newRow("sent, row not deleted") << "submitted" << 2 << "sent";
    QTest::newRow("parked, row not deleted") << "hold" << 1 << "parked";
    QTest::newRow("parking intended, not moved yet") << "drafts" << 1 << "parked";
    QTest::newRow("opened for its user, row not deleted") << "drafts" << 3 << "handed back";
    // An edit cut short never reached the IMAP Drafts: parked, Waiting mail lists it.
    QTest::newRow("edit asked, no answer yet") << "drafts" << 5 << "parked";
    QTest::newRow("release begun, not moved yet") << "drafts" << 2 << "sent";
    QTest::newRow("gone from every folder") << "nowhere" << 0 << "reported";
}

void tst_frmBaloon::rowFindsItsMailWhereverACrashLeftIt()
{
    QFETCH(QString, where);
    QFETCH(int, intent);
    QFETCH(QString, outcome);
    MockDialogs dialogs;
    NotifyFixture f;
    const QString subject = QStringLiteral("Journey");
    const QString mark = QStringLiteral("mark-1");
    const Ol::InspectorPtr window = f.model->compose(NotifyFixture::Mail(subject));
    const Ol::MailItemPtr mail = window->CurrentItem()->asMailItem();
    mail->SetUserProperty(mdlOlap::HoldMarkProperty, mark);
    mail->Save();
    f.model->closeWindow(window, true);
    const QString draftId = mail->EntryID();
    const Ol::NameSpacePtr ns = f.model->application()->GetNamespace(QStringLiteral("MAPI"));
    if (where == QLatin1String("outbox")) {
        mail->Move(ns->GetDefaultFolder(Ol::olFolderOutbox));
    } else if (where == QLatin1String("submitted")) {
        mail->Move(ns->GetDefaultFolder(Ol::olFolderOutbox));
        OlModel::Model::submitItem(mail);
    } else if (where == QLatin1String("hold")) {
        mail->Move(mdlOlap::GetHoldFolder());
    } else if (where == QLatin1String("nowhere")) {
        mail->Delete();
        ns->GetItemFromID(ns->GetDefaultFolder(Ol::olFolderDeletedItems)
                              ->FindItem(mdlOlap::HoldMarkProperty, mark)
                              ->EntryID())
            ->asMailItem()
            ->Delete();
    }
    QVERIFY(mdlOlap::GetHoldFolder());
    mdlDB::QueueMail({draftId, subject, mark, intent});
    f.winMng().Add_Window(f.clock.current.addSecs(3600), draftId, true, subject, mark, intent);

    // Each ends at once (no countdown): what was under way goes on, what was done is done.
    QVERIFY(f.tickUntil([&] { return f.balloons().isEmpty(); }, 12));
    QVERIFY(f.QueuedSubjects().isEmpty());
    const QStringList sent = f.subjectsIn(Ol::olFolderSentMail);
    QCOMPARE(sent, outcome == QLatin1String("sent") ? QStringList{subject} : QStringList{});
    QCOMPARE(f.subjectsIn(NotifyFixture::holdFolder()),
             outcome == QLatin1String("parked") ? QStringList{subject} : QStringList{});
    QCOMPARE(f.subjectsIn(Ol::olFolderDrafts),
             outcome == QLatin1String("handed back") ? QStringList{subject} : QStringList{});
    QTRY_COMPARE(dialogs.asked.size(), outcome == QLatin1String("reported") ? 1 : 0);
    if (outcome == QLatin1String("reported")) {
        QVERIFY(dialogs.asked.first().contains(QStringLiteral("\"Journey\"")));
    }
}

void tst_frmBaloon::sentAgainIsHeldAnew_data()
{
    // A mail its user sends again from where an earlier hold (or the user) left it. Each
    // send is a new hold: a fresh mark, a fresh row, a balloon that counts down, and the
    // mail released once. "recovered" is a row of such a send that the program took up
    // again at start before it had looked at the mail (intent none).
    QTest::addColumn<QString>("from");
    QTest::newRow("parked, opened from MailOnHold and sent") << "parked";
    QTest::newRow("parked, dragged to Drafts and sent") << "dragged";
    QTest::newRow("waiting in the Outbox, opened and sent") << "outbox";
    QTest::newRow("thrown away, opened from Deleted Items and sent") << "deleted";
    QTest::newRow("caught in MailOnHold, taken up again at start") << "recovered";
}

void tst_frmBaloon::sentAgainIsHeldAnew()
{
    QFETCH(QString, from);
    MockDialogs dialogs;
    NotifyFixture f;
    const QString subject = QStringLiteral("Second thoughts");
    QVERIFY(mdlOlap::GetHoldFolder());
    const Ol::NameSpacePtr ns = f.model->application()->GetNamespace(QStringLiteral("MAPI"));
    const auto idIn = [&](const OlModel::FolderPath& folder) {
        const QList<OlModel::ListEntry> entries = f.model->list(folder);
        return entries.size() == 1 ? entries.first().entryId : QString();
    };

    QString id;
    QString oldMark;
    if (from == QLatin1String("parked") || from == QLatin1String("dragged") ||
        from == QLatin1String("recovered")) {
        // Held, then parked with the balloon's Hold.
        frmBaloon* first = f.send(NotifyFixture::Mail(subject));
        QVERIFY(first);
        oldMark = first->holdMark();
        QVERIFY(f.tickUntil([first] { return first->MsgState() == frmBaloon::StepDispatch; }));
        first->cmdHold_Click();
        QVERIFY(f.tickUntil([&] { return f.balloons().isEmpty(); }, 30));
        id = idIn(NotifyFixture::holdFolder());
        QVERIFY(!id.isEmpty());
    } else {
        const Ol::InspectorPtr window = f.model->compose(NotifyFixture::Mail(subject));
        const Ol::MailItemPtr mail = window->CurrentItem()->asMailItem();
        f.model->closeWindow(window, true);
        const int folder =
            from == QLatin1String("outbox") ? Ol::olFolderOutbox : Ol::olFolderDeletedItems;
        if (folder == Ol::olFolderOutbox) {
            mail->Move(ns->GetDefaultFolder(folder));
        } else {
            mail->Delete();
        }
        id = idIn(OlModel::Model::defaultFolderPath(folder));
        QVERIFY(!id.isEmpty());
    }
    if (from == QLatin1String("dragged")) {
        f.model->itemFromId(id)->asMailItem()->Move(ns->GetDefaultFolder(Ol::olFolderDrafts));
        id = idIn(OlModel::Model::defaultFolderPath(Ol::olFolderDrafts));
        QVERIFY(!id.isEmpty());
    }
    QVERIFY(f.QueuedSubjects().isEmpty());

    frmBaloon* fb = nullptr;
    if (from == QLatin1String("recovered")) {
        // The catch wrote its row and marked the mail; the program stopped before the
        // balloon had looked.
        const QString mark = QStringLiteral("mark-again");
        const Ol::MailItemPtr mail = f.model->itemFromId(id)->asMailItem();
        mail->SetUserProperty(mdlOlap::HoldMarkProperty, mark);
        mail->Save();
        mdlDB::QueueMail({id, subject, mark, 0});
        f.winMng().Add_Window(f.clock.current.addSecs(EngineFixture::DelaySeconds), id, true,
                              subject, mark, 0);
        fb = f.balloons().last();
    } else {
        // Opened in its own window, and Send pressed there: the send is taken into the hold.
        f.model->itemFromId(id)->asMailItem()->Display();
        const Ol::InspectorPtr window = f.model->application()->ActiveInspector();
        QVERIFY(window);
        QVERIFY(!f.model->pressSend(window));
        QCOMPARE(f.balloons().size(), 1);
        fb = f.balloons().last();
        QVERIFY(!fb->holdMark().isEmpty());
        QVERIFY(fb->holdMark() != oldMark);
    }
    QCOMPARE(f.QueuedSubjects(), QStringList{subject});

    // It counts down like any held mail, on the screen.
    QVERIFY(f.tickUntil([fb] { return fb->MsgState() == frmBaloon::StepDispatch; }));
    QVERIFY(fb->isVisible());
    QCOMPARE(f.balloons().size(), 1);
    QCOMPARE(f.QueuedSubjects(), QStringList{subject});
    QVERIFY(f.subjectsIn(Ol::olFolderSentMail).isEmpty());

    // Released at its time, once; nothing is left behind anywhere.
    QVERIFY(f.tickUntil([&] { return f.balloons().isEmpty(); }));
    QCOMPARE(f.subjectsIn(Ol::olFolderSentMail), QStringList{subject});
    QCOMPARE(f.model->queuedCount(), 0);
    QVERIFY(f.subjectsIn(NotifyFixture::holdFolder()).isEmpty());
    QVERIFY(f.subjectsIn(Ol::olFolderDrafts).isEmpty());
    QVERIFY(f.subjectsIn(Ol::olFolderOutbox).isEmpty());
    QVERIFY(f.subjectsIn(Ol::olFolderDeletedItems).isEmpty());
    QVERIFY(f.QueuedSubjects().isEmpty());
    QVERIFY(dialogs.asked.isEmpty());
}

void tst_frmBaloon::closingOnlyHides()
{
    NotifyFixture f;
    frmBaloon* fb = f.send(NotifyFixture::Mail(QStringLiteral("Kept")));
    QVERIFY(fb);
    QVERIFY(f.tickUntil([fb] { return fb->MsgState() == frmBaloon::StepDispatch; }));

    // The close picture: the balloon hides, the tray's Show All comes on at once.
    f.showAllEnabled = false;
    fb->fd_Quit();
    QVERIFY(!fb->isVisible());
    QVERIFY(fb->bManualHide);
    QVERIFY(f.showAllEnabled);
    QCOMPARE(f.balloons().size(), 1);

    // It counts down and sends invisibly (never shown again before the manager frees it).
    const QPointer<frmBaloon> watched = fb;
    bool shownAgain = false;
    QVERIFY(f.tickUntil([&] {
        shownAgain = shownAgain || (watched && watched->isVisible());
        return f.balloons().isEmpty();
    }));
    QCOMPARE(f.subjectsIn(Ol::olFolderSentMail), QStringList{"Kept"});
    QVERIFY(!shownAgain);
}

void tst_frmBaloon::delTimeLinkWraps_data()
{
    QTest::addColumn<int>("langId");
    QTest::addColumn<QString>("text"); // in place of the shipped one, when given
    QTest::addColumn<bool>("wraps");
    QTest::newRow("Hebrew: one line") << 2 << QString() << false;
    QTest::newRow("French: one line") << 4 << QString() << false;
    QTest::newRow("German: one line") << 3 << QString() << false;
    QTest::newRow("longer than the room: two lines") << 4 << "Choisir l'heure d'envoi" << true;
}

void tst_frmBaloon::delTimeLinkWraps()
{
    QFETCH(int, langId);
    QFETCH(QString, text);
    QFETCH(bool, wraps);
    TestDb db;
    mdlDB::ExecuteCommit(mdlDB::Sql::UpdateDefaultLang(langId));
    mdlLang::LoadLanguage();
    if (!text.isEmpty()) {
        mdlDB::DictRs->insert(QStringLiteral("frmbaloonlblsetdeltime"), text);
    }
    BaloonView fb;
    fb.ReDesign();
    QCOMPARE(fb.lblSetDelTime->wordWrap(), wraps);
    if (wraps) {
        // Two lines at least as high as the design's, and as high as the text needs, or
        // the second line's underline is cut off.
        QCOMPARE(fb.lblSetDelTime->width(), Twips::toPixels(1540));
        QVERIFY(fb.lblSetDelTime->height() >= Twips::toPixels(440));
        QVERIFY2(fb.lblSetDelTime->height() >=
                     fb.lblSetDelTime->heightForWidth(fb.lblSetDelTime->width()),
                 qPrintable(QString::number(fb.lblSetDelTime->height())));
        QVERIFY(fb.rect().contains(fb.lblSetDelTime->geometry()));
    } else {
        // One line as high as the design's, or as the text needs.
        QCOMPARE(fb.lblSetDelTime->height(), std::max(Twips::toPixels(210),
                                                      fb.lblSetDelTime->sizeHint().height()));
        QVERIFY(fb.lblSetDelTime->width() <= Twips::toPixels(1540));
    }
    mdlLang::IsRTL = false;
}

void tst_frmBaloon::safeExtMissingEndsTheProgram_data()
{
    QTest::addColumn<int>("langId");
    QTest::addColumn<QString>("said");
    QTest::newRow("English") << 1 << "Your machine is blocking Zaft! activity";
    QTest::newRow("German") << 3 << "Ihr Rechner blockiert die Aktivität von Zaft!";
}

void tst_frmBaloon::safeExtMissingEndsTheProgram()
{
    QFETCH(int, langId);
    QFETCH(QString, said);
    // The program ends, so the case runs in a process of its own.
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("dialogs.log"));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZAFT_BALLOON_CHILD"), QString::number(langId));
    env.insert(QStringLiteral("ZAFT_DIALOG_LOG"), log);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("safeExtMissingChild")});
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QFile logFile(log);
    QVERIFY(logFile.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(logFile.readAll()).trimmed(),
             QStringLiteral("msgbox|critical|Zaft|") + said);
    // A requested exit: code 0.
    QCOMPARE(child.exitCode(), 0);
}

void tst_frmBaloon::safeExtMissingChild()
{
    if (!qEnvironmentVariableIsSet("ZAFT_BALLOON_CHILD")) {
        QSKIP("runs only as the process of safeExtMissingEndsTheProgram");
    }
    NotifyFixture f;
    mdlDB::ExecuteCommit(
        mdlDB::Sql::UpdateDefaultLang(qEnvironmentVariableIntValue("ZAFT_BALLOON_CHILD")));
    mdlLang::LoadLanguage();
    // The program's exit path, wired as the program wires it.
    frmSettings window;
    QObject::connect(&f.winMng(), &clsWinMngr::ExitRequested, &window, &frmSettings::ManualExit,
                     Qt::QueuedConnection);
    BrokenSafeExt broken;
    SafeExtLoader::SetFactory(&broken);
    f.model->pressSend(f.model->compose(NotifyFixture::Mail(QStringLiteral("Blocked"))));
    // The program ends from within this loop; returning from it is the failure.
    QEventLoop loop;
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    QFAIL("the program did not end");
}

QTEST_MAIN(tst_frmBaloon)
#include "tst_frmBaloon.moc"
