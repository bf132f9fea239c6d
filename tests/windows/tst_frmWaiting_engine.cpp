// SPDX-License-Identifier: GPL-3.0-or-later
// The waiting mail window over the engine's held mails with their balloons, the stand-in's
// in-process model as the mail client: what the window asks is carried out in the mail
// client by the mail's balloon.

#include "notify/NotifyFixture.h"

#include "chrome/GraphicButton.h"
#include "mock/MockDialogs.h"
#include "notify/BaloonView.h"
#include "notify/frmBaloon.h"
#include "windows/clsWaitingRows.h"
#include "windows/frmWaiting.h"

#include "data/mdlDB.h"

#include <QDateTimeEdit>
#include <QLabel>
#include <QTest>

namespace
{

// Sends a mail and parks it with the balloon's Hold; true once it lies in "MailOnHold".
bool Park(NotifyFixture& f, const QString& subject)
{
    frmBaloon* fb = f.send(NotifyFixture::Mail(subject));
    if (!fb || !f.tickUntil([fb] { return fb->MsgState() == frmBaloon::StepDispatch; })) {
        return false;
    }
    f.engine->Mails.Hold(fb->mailId());
    return f.tickUntil([&] { return f.balloons().isEmpty(); }) &&
           f.subjectsIn(NotifyFixture::holdFolder()).contains(subject);
}

QString Cell(const frmWaiting& window, int row, int column)
{
    return window.Rows->index(row, column).data().toString();
}

} // namespace

class tst_frmWaiting_engine : public QObject
{
    Q_OBJECT
private slots:
    // A parked mail is listed below the held ones, as parked since the moment it was parked,
    // with its recipients; a held mail's Hold while the window is open adds its row without
    // the window being opened again.
    void parkedListed()
    {
        NotifyFixture f;
        QVERIFY(Park(f, "Parked first"));
        const QDateTime parkedAt = f.clock.current;
        frmWaiting window(&f.engine->Mails);
        window.SetParked(&f.engine->Parked);
        window.show();
        QCOMPARE(window.Rows->rowCount(), 1);
        QCOMPARE(Cell(window, 0, clsWaitingRows::ColSubject), QString("Parked first"));
        QCOMPARE(Cell(window, 0, clsWaitingRows::ColRecipients),
                 QString("Ann <ann@example.org>"));
        const QString since = mdlDB::WordOrEmpty("WaitParkedSince")
                                  .arg(clsWaitingRows::MomentText(parkedAt, f.clock.current));
        QVERIFY(since.startsWith("Parked since "));
        // Parked within the ticks of the hold: the minute matches the moment it went.
        QVERIFY2(Cell(window, 0, clsWaitingRows::ColState) == since ||
                     Cell(window, 0, clsWaitingRows::ColState) ==
                         mdlDB::WordOrEmpty("WaitParkedSince")
                             .arg(clsWaitingRows::MomentText(parkedAt.addSecs(-60),
                                                             f.clock.current)),
                 qPrintable(Cell(window, 0, clsWaitingRows::ColState)));

        // One more held mail on top; then parked too, it joins the parked rows.
        frmBaloon* fb = f.send(NotifyFixture::Mail("Parked second"));
        QVERIFY(fb);
        QCOMPARE(window.Rows->rowCount(), 2);
        QCOMPARE(Cell(window, 0, clsWaitingRows::ColSubject), QString("Parked second"));
        QVERIFY(window.Rows->MailAt(0));
        QVERIFY(window.Rows->ParkedAt(1));
        QVERIFY(f.tickUntil([fb] { return fb->MsgState() == frmBaloon::StepDispatch; }));
        window.Select(fb->mailId());
        window.cmdHold->click();
        QVERIFY(f.tickUntil([&] { return f.balloons().isEmpty(); }));
        QTRY_COMPARE(window.Rows->rowCount(), 2);
        QVERIFY(window.Rows->ParkedAt(0) && window.Rows->ParkedAt(1));
        QStringList subjects{Cell(window, 0, 0), Cell(window, 1, 0)};
        subjects.sort();
        QCOMPARE(subjects, (QStringList{"Parked first", "Parked second"}));
        // A parked mail can be sent, given a time, opened or deleted; held on it cannot be.
        window.SelectParked(window.Rows->ParkedAt(0)->entryId);
        QVERIFY(window.cmdSendNow->isEnabled());
        QVERIFY(window.cmdChangeTime->isEnabled());
        QVERIFY(window.cmdEdit->isEnabled());
        QVERIFY(window.cmdDelete->isEnabled());
        QVERIFY(!window.cmdHold->isEnabled());
        QVERIFY(!window.cmdPlus5->isEnabled());
        QVERIFY(!window.cmdPlus60->isEnabled());
    }

    // The mail client is not running when the window opens (the bridge between two starts,
    // or run by nobody): a parked mail lies only there, so the window's first look reads it
    // all the same, rather than saying that nothing waits; Send Now sends it once.
    void parkedListedWhileTheClientIsAway()
    {
        NotifyFixture f;
        QVERIFY(Park(f, "Parked away"));
        f.watch.pid = 0;
        QVERIFY(f.tickUntil([&] {
            return f.state() == clsMessegeHolding::OLSOff && mdlOlap::IsOutlookUnattached();
        }));
        frmWaiting window(&f.engine->Mails);
        window.SetParked(&f.engine->Parked);
        window.show();
        QTRY_COMPARE(window.Rows->rowCount(), 1);
        QCOMPARE(Cell(window, 0, clsWaitingRows::ColSubject), QString("Parked away"));
        QVERIFY(window.lblEmpty->isHidden());
        // Read, then let go: nothing of the client is kept for the list.
        QVERIFY(mdlOlap::IsOutlookUnattached());

        window.SelectParked(window.Rows->ParkedAt(0)->entryId);
        window.cmdSendNow->click();
        QVERIFY(f.tickUntil([&] {
            f.model->deliverDue();
            return f.balloons().isEmpty() && f.subjectsIn(Ol::olFolderSentMail).size() == 1;
        }));
        QCOMPARE(f.subjectsIn(Ol::olFolderSentMail), QStringList{"Parked away"});
        QVERIFY(f.subjectsIn(NotifyFixture::holdFolder()).isEmpty());
        QVERIFY(NotifyFixture::QueuedSubjects().isEmpty());
    }

    // Send now on a parked mail sends it at once (no second countdown), through a queue row
    // like any held mail's; it is delivered once and leaves "MailOnHold" and the list.
    void parkedSentNow()
    {
        NotifyFixture f;
        QVERIFY(Park(f, "Go now"));
        frmWaiting window(&f.engine->Mails);
        window.SetParked(&f.engine->Parked);
        window.show();
        QCOMPARE(window.Rows->rowCount(), 1);
        window.SelectParked(window.Rows->ParkedAt(0)->entryId);
        window.cmdSendNow->click();
        // Held again, on its way out, shown at the top as such.
        QCOMPARE(f.engine->Mails.Count(), 1);
        QVERIFY(window.Rows->MailAt(0));
        QCOMPARE(NotifyFixture::QueuedSubjects(), QStringList{"Go now"});
        bool counted = false;
        connect(&f.engine->Mails, &clsHeldMails::mailChanged, this, [&](quint64 id) {
            const clsHeldMails::Mail* mail = f.engine->Mails.Find(id);
            counted = counted || (mail && mail->state == clsHeldMails::Counting);
        });
        QVERIFY(f.tickUntil([&] { return f.balloons().isEmpty(); },
                            NotifyFixture::DelaySeconds / 2));
        QVERIFY(!counted);
        QCOMPARE(f.subjectsIn(Ol::olFolderSentMail), QStringList{"Go now"});
        QVERIFY(f.subjectsIn(NotifyFixture::holdFolder()).isEmpty());
        QVERIFY(NotifyFixture::QueuedSubjects().isEmpty());
        QCOMPARE(window.Rows->rowCount(), 0);
    }

    // Change time on a parked mail holds it again until then, scheduled: it counts down
    // in the window and goes out at that time, not before.
    void parkedHeldAgainUntil()
    {
        NotifyFixture f;
        QVERIFY(Park(f, "At ten"));
        frmWaiting window(&f.engine->Mails);
        window.SetParked(&f.engine->Parked);
        window.show();
        window.SelectParked(window.Rows->ParkedAt(0)->entryId);
        const QDateTime when = f.clock.current.addSecs(120);
        window.dtNewTime->setDateTime(when.toLocalTime());
        window.cmdChangeTime->click();
        QCOMPARE(window.Rows->rowCount(), 1);
        const clsHeldMails::Mail* mail = window.Rows->MailAt(0);
        QVERIFY(mail);
        QVERIFY(mail->scheduled);
        const quint64 id = mail->id;
        QVERIFY(f.tickUntil([&] {
            const clsHeldMails::Mail* m = f.engine->Mails.Find(id);
            return m && m->state == clsHeldMails::Counting;
        }));
        QVERIFY(Cell(window, 0, clsWaitingRows::ColState)
                    .startsWith(mdlDB::WordOrEmpty("WaitScheduled").section('%', 0, 0)));
        // Out of "MailOnHold" while it is held (Hold would park it there again).
        QVERIFY(f.subjectsIn(NotifyFixture::holdFolder()).isEmpty());
        f.pulse(NotifyFixture::DelaySeconds + 30);
        QVERIFY(f.subjectsIn(Ol::olFolderSentMail).isEmpty());
        QVERIFY(f.tickUntil([&] { return f.balloons().isEmpty(); }, 120));
        QVERIFY(f.clock.current >= when);
        QCOMPARE(f.subjectsIn(Ol::olFolderSentMail), QStringList{"At ten"});
    }

    // Edit asks the running mail client to put the parked mail into the user's IMAP Drafts;
    // the in-process model is no mail client on the bus, so nobody answers and the mail opens
    // in the mail client where it lies, still parked, and the user is told so. Delete
    // (confirmed) moves it to Deleted Items unsent and takes its row away.
    void parkedEditedAndDeleted()
    {
        NotifyFixture f;
        MockDialogs dialogs;
        dialogs.nextAnswer = Dialogs::Answer::Yes;
        QVERIFY(Park(f, "Look again"));
        QVERIFY(Park(f, "Throw away"));
        frmWaiting window(&f.engine->Mails);
        window.SetParked(&f.engine->Parked);
        window.show();
        QCOMPARE(window.Rows->rowCount(), 2);
        auto rowOf = [&](const QString& subject) {
            for (int r = 0; r < window.Rows->rowCount(); ++r) {
                if (Cell(window, r, 0) == subject) {
                    return window.Rows->ParkedAt(r)->entryId;
                }
            }
            return QString();
        };

        const size_t before = f.model->openInspectors().size();
        window.SelectParked(rowOf("Look again"));
        window.cmdEdit->click();
        QTRY_COMPARE(f.model->openInspectors().size(), before + 1);
        QCOMPARE(OlModel::Model::draftOf(f.model->application()->ActiveInspector()->CurrentItem())
                     .subject,
                 QString("Look again"));
        QCOMPARE(f.subjectsIn(NotifyFixture::holdFolder()),
                 (QStringList{"Look again", "Throw away"}));
        QTRY_COMPARE(dialogs.asked.size(), 1);
        QVERIFY2(dialogs.asked.first().contains(QStringLiteral("\"Look again\"")) &&
                     dialogs.asked.first().contains(QStringLiteral("Waiting mail")),
                 qPrintable(dialogs.asked.first()));
        QCOMPARE(window.Rows->rowCount(), 2);

        window.SelectParked(rowOf("Throw away"));
        window.cmdDelete->click();
        QCOMPARE(dialogs.asked.size(), 2);
        QCOMPARE(f.subjectsIn(Ol::olFolderDeletedItems), QStringList{"Throw away"});
        QCOMPARE(f.subjectsIn(NotifyFixture::holdFolder()), QStringList{"Look again"});
        QCOMPARE(window.Rows->rowCount(), 1);
        QCOMPARE(Cell(window, 0, 0), QString("Look again"));
        QVERIFY(f.subjectsIn(Ol::olFolderSentMail).isEmpty());
    }

    // "+5 min" holds the mail past its first release: the balloon counts down to the new
    // time and the mail goes out only then.
    void longerHold()
    {
        NotifyFixture f;
        frmBaloon* fb = f.send(NotifyFixture::Mail("Minutes"));
        QVERIFY(fb);
        QVERIFY(f.tickUntil([fb] { return fb->MsgState() == frmBaloon::StepDispatch; }));
        frmWaiting window(&f.engine->Mails);
        window.show();
        QCOMPARE(window.SelectedIds(), QList<quint64>{fb->mailId()});
        window.cmdPlus5->click();

        f.pulse(NotifyFixture::DelaySeconds + 5);
        QCOMPARE(f.balloons().size(), 1);
        QVERIFY(f.subjectsIn(Ol::olFolderSentMail).isEmpty());
        const clsHeldMails::Mail* mail = f.engine->Mails.Find(fb->mailId());
        QVERIFY(mail);
        const qint64 left = f.engine->Mails.SecondsLeft(*mail);
        QVERIFY(left > 200);
        // The balloon shows the same countdown as the window.
        QVERIFY(fb->view());
        QVERIFY2(fb->view()->lblMsg->text().endsWith(frmBaloon::CountdownText(left)),
                 qPrintable(fb->view()->lblMsg->text()));
        QVERIFY(window.Rows->index(0, clsWaitingRows::ColState)
                    .data()
                    .toString()
                    .endsWith(frmBaloon::CountdownText(left)));

        QVERIFY(f.tickUntil([&] { return f.balloons().isEmpty(); }, int(left) + 10));
        QCOMPARE(f.subjectsIn(Ol::olFolderSentMail), QStringList{"Minutes"});
        QCOMPARE(window.Rows->rowCount(), 0);
    }

    // Delete, confirmed: the mail goes to Deleted Items unsent, its queue row and its row
    // in the window go.
    void deleteConfirmed()
    {
        NotifyFixture f;
        MockDialogs dialogs;
        dialogs.nextAnswer = Dialogs::Answer::Yes;
        frmBaloon* keep = f.send(NotifyFixture::Mail("Keep"));
        frmBaloon* gone = f.send(NotifyFixture::Mail("Gone"));
        QVERIFY(keep && gone);
        QVERIFY(f.tickUntil([gone] { return gone->MsgState() == frmBaloon::StepDispatch; }));
        frmWaiting window(&f.engine->Mails);
        window.show();
        window.Select(gone->mailId());
        window.cmdDelete->click();
        QCOMPARE(dialogs.asked.size(), 1);

        QVERIFY(f.tickUntil([&] { return f.balloons().size() == 1; }));
        QCOMPARE(f.subjectsIn(Ol::olFolderDeletedItems), QStringList{"Gone"});
        QVERIFY(f.subjectsIn(Ol::olFolderSentMail).isEmpty());
        QCOMPARE(NotifyFixture::QueuedSubjects(), QStringList{"Keep"});
        QCOMPARE(window.Rows->rowCount(), 1);
        QCOMPARE(window.Rows->index(0, 0).data().toString(), QString("Keep"));
    }

    // A delete that was under way when Zaft stopped (its row says so) is finished at the
    // next start, not turned into a countdown.
    void deleteFinishedAfterRestart()
    {
        NotifyFixture f;
        const QString id = f.queuedMail("Old");
        mdlDB::SetQueuedIntent({id, "Old", {}, 0}, clsHeldMails::ActionDelete);
        // As the engine takes the row up again at start.
        f.winMng().Add_Window(f.clock.current.addSecs(NotifyFixture::DelaySeconds), id, true,
                              "Old", {}, clsHeldMails::ActionDelete);
        QCOMPARE(f.balloons().size(), 1);
        // Never counted down: straight on to Deleted Items.
        bool counted = false;
        connect(&f.engine->Mails, &clsHeldMails::mailChanged, this, [&](quint64 mail) {
            counted = counted || f.engine->Mails.Find(mail)->state == clsHeldMails::Counting;
        });
        QVERIFY(f.tickUntil([&] { return f.balloons().isEmpty(); }, 10));
        QVERIFY(!counted);
        QCOMPARE(f.subjectsIn(Ol::olFolderDeletedItems), QStringList{"Old"});
        QVERIFY(f.subjectsIn(Ol::olFolderSentMail).isEmpty());
        QVERIFY(NotifyFixture::QueuedSubjects().isEmpty());
    }
};

QTEST_MAIN(tst_frmWaiting_engine)
#include "tst_frmWaiting_engine.moc"
