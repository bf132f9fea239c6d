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

#include <QLabel>
#include <QTest>

class tst_frmWaiting_engine : public QObject
{
    Q_OBJECT
private slots:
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
