// SPDX-License-Identifier: GPL-3.0-or-later
// Compose-window tracking on its own, against the stand-in's in-process model: the engine
// is there only to receive the held mails.

#include "EngineFixture.h"

#include <QTest>

namespace
{

// Builds a draft with one recipient and the given subject, leaving every other field as the draft
// type sets it, so each test differs only in subject or message class.
OlModel::Draft Mail(const QString& subject)
{
    OlModel::Draft d;
    d.to = {{QStringLiteral("Bob"), QStringLiteral("bob@example.org")}};
    d.subject = subject;
    return d;
}

} // namespace

class tst_clsInsMngr : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void firstSentSecondClosed();
    void neighboursFinishedInOnePulse();
    void windowOpenedLaterIsTracked();
    void nonMailWindowIsTrackedWithoutItsItem();
    void halfCleanupOfAnEmptyManager();
};

// Tracks two windows, then removes the sent one and the closed one on separate pulses; a release
// (wait count 10) is asked for only at the pulse that leaves no tracked window.
void tst_clsInsMngr::firstSentSecondClosed()
{
    EngineFixture f;
    const Ol::InspectorPtr first = f.model->compose(Mail(QStringLiteral("first")));
    const Ol::InspectorPtr second = f.model->compose(Mail(QStringLiteral("second")));
    clsInsMngr& mgr = f.insMng();
    // Windows composed before this call are picked up here, which is why the count is 2 without
    // any pulse.
    mgr.setManager(f.model->application()->GetInspectors());
    QCOMPARE(mgr.clientCount(), 2);

    // The send is held: cancelled, saved, handed to the balloon manager.
    QVERIFY(!f.model->pressSend(first));
    QTRY_COMPARE(f.balloons().size(), 1);
    QCOMPARE(f.balloons()[0]->subject(), QStringLiteral("first"));
    QCOMPARE(f.subjectsIn(Ol::olFolderDrafts), QStringList{"first"});

    // The sent window leaves the tracked set at this pulse, not at the send; the second window
    // remains, so no release is asked for.
    mgr.pulse();
    QCOMPARE(mgr.clientCount(), 1);
    QCOMPARE(f.waitCount(), qint16(0));
    mgr.pulse();
    QCOMPARE(f.waitCount(), qint16(0));

    // Closing alone changes nothing; the count drops and the request is made only when the next
    // pulse runs.
    f.model->closeWindow(second, false);
    QCOMPARE(f.waitCount(), qint16(0));
    mgr.pulse();
    QCOMPARE(mgr.clientCount(), 0);
    QCOMPARE(f.waitCount(), qint16(10));

    // An empty collection at the start of a pulse does not ask again.
    mdlOlap::OlapWaitCount = 0;
    // The collection was already empty before this pulse, so the wait count reset above stays 0.
    mgr.pulse();
    QCOMPARE(f.waitCount(), qint16(0));
}

// One closed and one sent window are both removed by a single pulse (3 to 1); c still open keeps
// the wait count at 0.
void tst_clsInsMngr::neighboursFinishedInOnePulse()
{
    EngineFixture f;
    const Ol::InspectorPtr a = f.model->compose(Mail(QStringLiteral("a")));
    const Ol::InspectorPtr b = f.model->compose(Mail(QStringLiteral("b")));
    const Ol::InspectorPtr c = f.model->compose(Mail(QStringLiteral("c")));
    clsInsMngr& mgr = f.insMng();
    mgr.setManager(f.model->application()->GetInspectors());
    QCOMPARE(mgr.clientCount(), 3);

    f.model->closeWindow(a, false);
    QVERIFY(!f.model->pressSend(b));
    mgr.pulse();
    QCOMPARE(mgr.clientCount(), 1);
    QCOMPARE(f.waitCount(), qint16(0));

    f.model->closeWindow(c, false);
    mgr.pulse();
    QCOMPARE(mgr.clientCount(), 0);
    QCOMPARE(f.waitCount(), qint16(10));
}

void tst_clsInsMngr::windowOpenedLaterIsTracked()
{
    EngineFixture f;
    clsInsMngr& mgr = f.insMng();
    mgr.setManager(f.model->application()->GetInspectors());
    QCOMPARE(mgr.clientCount(), 0);

    // A window composed after setManager is counted at once, with no pulse needed.
    const Ol::InspectorPtr later = f.model->compose(Mail(QStringLiteral("later")));
    QCOMPARE(mgr.clientCount(), 1);
    QVERIFY(!f.model->pressSend(later));
    QTRY_COMPARE(f.balloons().size(), 1);
    mgr.pulse();
    QCOMPARE(mgr.clientCount(), 0);
    QCOMPARE(f.waitCount(), qint16(10));

    // Once tracking stops, new windows are not added any more.
    mgr.half_cleanup();
    // After half_cleanup the manager no longer adds newly composed windows.
    f.model->compose(Mail(QStringLiteral("untracked")));
    QCOMPARE(mgr.clientCount(), 0);
}

// A meeting-request window is counted as a client and survives a pulse while open; its close and
// the next pulse empty the set and request the release.
void tst_clsInsMngr::nonMailWindowIsTrackedWithoutItsItem()
{
    EngineFixture f;
    OlModel::Draft meeting = Mail(QStringLiteral("meeting"));
    meeting.messageClass = OlModel::Message::MeetingRequestClass;
    const Ol::InspectorPtr w = f.model->compose(meeting);
    clsInsMngr& mgr = f.insMng();
    mgr.setManager(f.model->application()->GetInspectors());
    QCOMPARE(mgr.clientCount(), 1);
    mgr.pulse();
    QCOMPARE(mgr.clientCount(), 1);

    f.model->closeWindow(w, false);
    mgr.pulse();
    QCOMPARE(mgr.clientCount(), 0);
    QCOMPARE(f.waitCount(), qint16(10));
}

// half_cleanup before any setManager leaves nothing to drop, and the pulse after it asks for no
// release.
void tst_clsInsMngr::halfCleanupOfAnEmptyManager()
{
    EngineFixture f;
    clsInsMngr& mgr = f.insMng();
    mgr.half_cleanup();
    mgr.pulse();
    QCOMPARE(mgr.clientCount(), 0);
    QCOMPARE(f.waitCount(), qint16(0));

    // Stopping with windows open drops them without asking for a release.
    f.model->compose(Mail(QStringLiteral("open")));
    mgr.setManager(f.model->application()->GetInspectors());
    QCOMPARE(mgr.clientCount(), 1);
    const int before = f.model->references();
    mgr.half_cleanup();
    // Fewer model references show that half_cleanup let go of what tracking held, while the wait
    // count stays 0.
    QVERIFY(f.model->references() < before);
    QCOMPARE(mgr.clientCount(), 0);
    QCOMPARE(f.waitCount(), qint16(0));
}

QTEST_MAIN(tst_clsInsMngr)
#include "tst_clsInsMngr.moc"
