// SPDX-License-Identifier: GPL-3.0-or-later
// Held mails as desktop notifications, against a notification server of the test's own on the
// private session bus: what a notice says, the countdown replacing it, its buttons and its
// dismissal carried out by the balloon, one notice per cell, and windows when the session has
// no server that can show buttons.

#include "NotifyFixture.h"

#include "notify/BaloonNotice.h"
#include "util/FakeNotifyServer.h"

#include <QRegularExpression>

namespace
{

// Waits for the bus's answers and news; the fake clock does not move meanwhile.
template <class Pred> bool Await(Pred pred)
{
    return QTest::qWaitFor(pred, 5000);
}

// A mail sent and held, shown as the server's one notification; nullptr when it is not.
frmBaloon* Noticed(NotifyFixture& f, const FakeNotifyServer& server, const OlModel::Draft& mail)
{
    frmBaloon* fb = f.send(mail);
    if (!fb || !f.tickUntil([&] { return fb->notice() != nullptr; }) ||
        !Await([&] { return server.shown().size() == 1; })) {
        return nullptr;
    }
    return fb;
}

// The countdown's seconds in a notice's body ("Sending in  00:27" → 27).
int SecondsIn(const QString& body)
{
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^Sending in  (?:(\\d\\d):)?(\\d\\d)$"),
                           QRegularExpression::MultilineOption)
            .match(body);
    return m.hasMatch() ? m.captured(1).toInt() * 60 + m.captured(2).toInt() : -1;
}

} // namespace

class tst_BaloonNotice : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void noticeShowsTheMailAndCountsDown();
    void buttons_data();
    void buttons();
    void dismissedCountsDownUnseen();
    void oneNoticePerCell();
    void windowsWithoutAServer_data();
    void windowsWithoutAServer();
    void serverGoingAwayLeavesWindows();
};

void tst_BaloonNotice::initTestCase()
{
    // The tests run on the offscreen platform; the choice is the user's override.
    qputenv("ZAFT_BALLOONS", "notifications");
    QVERIFY(BaloonNotice::Chosen());
}

void tst_BaloonNotice::init()
{
    NoticeServer::instance().Forget();
}

void tst_BaloonNotice::cleanup()
{
    mdlUtils::SetWorkArea(std::nullopt);
}

void tst_BaloonNotice::noticeShowsTheMailAndCountsDown()
{
    FakeNotifyServer server({QStringLiteral("actions"), QStringLiteral("body"),
                             QStringLiteral("body-markup")});
    QVERIFY(server.Start());
    NotifyFixture f;
    frmBaloon* fb = Noticed(
        f, server,
        NotifyFixture::Mail(
            QStringLiteral("Minutes & plans"),
            {{QStringLiteral("Ann"), QStringLiteral("ann@example.org")},
             {QStringLiteral("bob@example.org"), QStringLiteral("bob@example.org")}}));
    QVERIFY(fb);
    QCOMPARE(f.winMng().NoticeCount(), 1);
    QCOMPARE(f.winMng().ViewCount(), 0);

    const FakeNotifyServer::Call first = server.shown().first();
    QCOMPARE(first.appName, QStringLiteral("Zaft"));
    QCOMPARE(first.appIcon, QStringLiteral("org.zaft.Zaft"));
    QCOMPARE(first.summary, QStringLiteral("Minutes & plans"));
    QCOMPARE(first.actions, (QStringList{"send", "Send Now", "hold", "Hold", "info",
                                         "Message Info"}));
    QCOMPARE(first.timeout, 0);
    QCOMPARE(first.hints.value(QStringLiteral("resident")).toBool(), true);
    QCOMPARE(first.replacesId, 0u);
    // The body goes to a server that reads markup: the address in angle brackets is text.
    QVERIFY2(first.body.endsWith(
                 QStringLiteral("\nTo: Ann &lt;ann@example.org&gt;, bob@example.org")),
             qPrintable(first.body));
    const int seconds = SecondsIn(first.body);
    QVERIFY2(seconds > 0 && seconds <= NotifyFixture::DelaySeconds, qPrintable(first.body));

    // A tick later the same notification says one second less, without a sound.
    const qsizetype before = server.calls(QStringLiteral("Notify")).size();
    f.pulse();
    QVERIFY(Await([&] { return server.calls(QStringLiteral("Notify")).size() > before; }));
    const FakeNotifyServer::Call next = server.calls(QStringLiteral("Notify")).last();
    QCOMPARE(next.replacesId, first.id);
    QCOMPARE(next.id, first.id);
    QCOMPARE(SecondsIn(next.body), seconds - 1);
    QCOMPARE(next.hints.value(QStringLiteral("suppress-sound")).toBool(), true);
    QCOMPARE(server.shown().size(), 1);
    QVERIFY(server.calls(QStringLiteral("CloseNotification")).isEmpty());
}

void tst_BaloonNotice::buttons_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("folder");
    QTest::newRow("Send Now") << "send" << "sent";
    QTest::newRow("Hold") << "hold" << "hold";
    QTest::newRow("Message Info") << "info" << "drafts";
}

// A button of the notice does what the balloon's own does: the mail reaches its folder once,
// its queue row goes, and the notification is closed.
void tst_BaloonNotice::buttons()
{
    QFETCH(QString, key);
    QFETCH(QString, folder);
    FakeNotifyServer server;
    QVERIFY(server.Start());
    NotifyFixture f;
    frmBaloon* fb = Noticed(f, server, NotifyFixture::Mail(QStringLiteral("Minutes")));
    QVERIFY(fb);
    const uint id = server.shown().firstKey();

    // (A case before may have closed its own notice on this server's name.)
    const qsizetype seen = server.calls().size();
    server.Invoke(id, key);
    QVERIFY(Await([&] { return fb->PendingAction() != frmBaloon::ActionNone; }));
    QVERIFY(f.tickUntil([&] { return f.balloons().isEmpty(); }, 10));
    QVERIFY(f.QueuedSubjects().isEmpty());
    QVERIFY(Await([&] { return server.shown().isEmpty(); }));
    QCOMPARE(server.calls().size(), seen + 1);
    QCOMPARE(server.calls().last().method, QStringLiteral("CloseNotification"));
    QCOMPARE(server.calls().last().id, id);

    const QStringList mail{"Minutes"};
    if (folder == "sent") {
        QCOMPARE(f.subjectsIn(Ol::olFolderSentMail), mail);
        QVERIFY(f.subjectsIn(Ol::olFolderDrafts).isEmpty());
    } else if (folder == "hold") {
        QCOMPARE(f.subjectsIn(NotifyFixture::holdFolder()), mail);
        QVERIFY(f.subjectsIn(Ol::olFolderSentMail).isEmpty());
    } else {
        QCOMPARE(f.subjectsIn(Ol::olFolderDrafts), mail);
        QVERIFY(f.subjectsIn(Ol::olFolderSentMail).isEmpty());
        const Ol::InspectorPtr shown = f.model->application()->ActiveInspector();
        QVERIFY(shown);
        QCOMPARE(OlModel::Model::draftOf(shown->CurrentItem()).subject, QStringLiteral("Minutes"));
    }
}

// Dismissed, the notice goes as a balloon closed with its close picture: the mail counts down
// unseen, Show All brings it back, and it is sent at its time.
void tst_BaloonNotice::dismissedCountsDownUnseen()
{
    FakeNotifyServer server;
    QVERIFY(server.Start());
    NotifyFixture f;
    frmBaloon* fb = Noticed(f, server, NotifyFixture::Mail(QStringLiteral("Minutes")));
    QVERIFY(fb);

    server.Dismiss(server.shown().firstKey());
    QVERIFY(Await([&] { return !fb->isVisible(); }));
    QVERIFY(fb->bManualHide);
    QVERIFY(!fb->notice());
    const qsizetype notified = server.calls(QStringLiteral("Notify")).size();
    f.pulse(3);
    QCoreApplication::processEvents();
    QCOMPARE(server.calls(QStringLiteral("Notify")).size(), notified);
    QCOMPARE(f.QueuedSubjects(), QStringList{"Minutes"});

    f.winMng().RepaintAll();
    QVERIFY(Await([&] { return server.shown().size() == 1; }));
    QCOMPARE(server.calls(QStringLiteral("Notify")).last().replacesId, 0u);

    QVERIFY(f.tickUntil([&] { return f.balloons().isEmpty(); }));
    QCOMPARE(f.subjectsIn(Ol::olFolderSentMail), QStringList{"Minutes"});
    QVERIFY(Await([&] { return server.shown().isEmpty(); }));
}

// However many mails are held, the desktop gets one notice per cell of the grid: the mail on
// top. When it goes, the one beneath takes its place.
void tst_BaloonNotice::oneNoticePerCell()
{
    FakeNotifyServer server;
    QVERIFY(server.Start());
    NotifyFixture f;
    mdlUtils::SetWorkArea(QRect(0, 0, clsWinMngr::CellWidth, clsWinMngr::CellHeight));
    QList<frmBaloon*> held;
    for (const char* subject : {"a", "b", "c"}) {
        held << f.send(NotifyFixture::Mail(QString::fromLatin1(subject)));
        QVERIFY(held.last());
    }
    QVERIFY(f.tickUntil([&] { return held.last()->notice() != nullptr; }));
    QVERIFY(Await([&] {
        return server.shown().size() == 1 && server.shown().first().summary == QStringLiteral("c");
    }));
    QCOMPARE(f.winMng().NoticeCount(), 1);
    QCOMPARE(f.winMng().ViewCount(), 0);

    server.Invoke(server.shown().firstKey(), QStringLiteral("send"));
    QVERIFY(Await([&] { return held.last()->PendingAction() == frmBaloon::ActionSend; }));
    QVERIFY(f.tickUntil([&] { return f.balloons().size() == 2; }, 10));
    QVERIFY(Await([&] {
        return server.shown().size() == 1 && server.shown().first().summary == QStringLiteral("b");
    }));
    QCOMPARE(f.subjectsIn(Ol::olFolderSentMail), QStringList{"c"});
}

void tst_BaloonNotice::windowsWithoutAServer_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<QStringList>("capabilities");
    QTest::newRow("no server, one comes later") << false << QStringList{"actions", "body"};
    QTest::newRow("a server without buttons") << true << QStringList{"body"};
}

// Without a server that shows buttons the balloons are windows; a server that appears later
// takes them over.
void tst_BaloonNotice::windowsWithoutAServer()
{
    QFETCH(bool, running);
    QFETCH(QStringList, capabilities);
    FakeNotifyServer server(capabilities);
    if (running) {
        QVERIFY(server.Start());
    }
    NotifyFixture f;
    frmBaloon* fb = f.send(NotifyFixture::Mail(QStringLiteral("Minutes")));
    QVERIFY(fb);
    QVERIFY(f.tickUntil([&] { return fb->isVisible(); }));
    QVERIFY(Await([&] { return fb->view() != nullptr; }));
    QVERIFY(!BaloonNotice::InUse());
    QCOMPARE(f.winMng().NoticeCount(), 0);
    QVERIFY(server.calls(QStringLiteral("Notify")).isEmpty());

    if (!running) {
        QVERIFY(server.Start());
        QVERIFY(Await([&] { return server.shown().size() == 1; }));
        QVERIFY(!fb->view());
        QCOMPARE(server.shown().first().summary, QStringLiteral("Minutes"));
    }
}

// A server that goes away takes its notifications with it: the balloons come back as windows
// and nothing is lost.
void tst_BaloonNotice::serverGoingAwayLeavesWindows()
{
    auto server = std::make_unique<FakeNotifyServer>();
    QVERIFY(server->Start());
    NotifyFixture f;
    frmBaloon* fb = Noticed(f, *server, NotifyFixture::Mail(QStringLiteral("Minutes")));
    QVERIFY(fb);

    server.reset();
    QVERIFY(Await([&] { return fb->view() != nullptr; }));
    QVERIFY(fb->isVisible());
    QVERIFY(!fb->notice());
    fb->cmdSendNow_Click();
    QVERIFY(f.tickUntil([&] { return f.balloons().isEmpty(); }, 10));
    QCOMPARE(f.subjectsIn(Ol::olFolderSentMail), QStringList{"Minutes"});
}

QTEST_MAIN(tst_BaloonNotice)
#include "tst_BaloonNotice.moc"
