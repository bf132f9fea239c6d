// SPDX-License-Identifier: GPL-3.0-or-later
// The balloon stack: which cell of the work area a balloon gets, and bringing hidden
// balloons back with the tray's Show All.

#include "NotifyFixture.h"

#include "chrome/Twips.h"
#include "notify/BaloonView.h"

#include <QAction>
#include <QLabel>
#include <QSet>
#include <QTimer>

#include <memory>
#include <vector>

class tst_clsWinMngr : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cleanup();
    void placement_data();
    void placement();
    void showAllBringsHiddenBalloonsBack();
    void showAllLeavesABalloonOnItsWayOut();
    void finishedNeighboursLeaveInOneTick();
    void manyHeldMails_data();
    void manyHeldMails();
};

void tst_clsWinMngr::cleanup()
{
    mdlUtils::SetWorkArea(std::nullopt);
    mdlLang::IsRTL = false;
}

// Each row places `before` balloons, frees the cell of balloon number `freed` (from 1; 0 =
// none), then places one more and checks where it went, on a 1920 by 1040 work area.
void tst_clsWinMngr::placement_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("freed");
    QTest::addColumn<bool>("rtl");
    QTest::addColumn<QPoint>("cell");
    QTest::addColumn<QPoint>("topLeft"); // pixels
    QTest::addColumn<int>("count");      // balloons in that cell afterwards

    QTest::newRow("first: bottom right")
        << 0 << 0 << false << QPoint(1, 1) << QPoint(1624, 895) << 1;
    QTest::newRow("second: above it") << 1 << 0 << false << QPoint(1, 2) << QPoint(1624, 750) << 1;
    QTest::newRow("eighth: next column")
        << 7 << 0 << false << QPoint(2, 1) << QPoint(1328, 895) << 1;
    QTest::newRow("every cell taken: covers the first")
        << 42 << 0 << false << QPoint(1, 1) << QPoint(1624, 895) << 2;
    QTest::newRow("a freed cell is taken again")
        << 3 << 2 << false << QPoint(1, 2) << QPoint(1624, 750) << 1;
    QTest::newRow("right to left: bottom left")
        << 0 << 0 << true << QPoint(1, 1) << QPoint(0, 895) << 1;
    QTest::newRow("right to left: next column")
        << 7 << 0 << true << QPoint(2, 1) << QPoint(296, 895) << 1;
}

void tst_clsWinMngr::placement()
{
    QFETCH(int, before);
    QFETCH(int, freed);
    QFETCH(bool, rtl);
    QFETCH(QPoint, cell);
    QFETCH(QPoint, topLeft);
    QFETCH(int, count);

    mdlUtils::SetWorkArea(QRect(0, 0, 1920, 1040));
    mdlLang::IsRTL = rtl;
    clsWinMngr mgr;
    mgr.RepaintWindow(nullptr, false, false);
    QCOMPARE(mgr.Columns(), qint16(6));
    QCOMPARE(mgr.Rows(), qint16(7));

    // Balloons that do nothing of their own: only their place matters here.
    std::vector<std::unique_ptr<frmBaloon>> balloons;
    auto place = [&] {
        balloons.push_back(std::make_unique<frmBaloon>());
        mgr.RepaintWindow(balloons.back().get(), false, true);
        return balloons.back().get();
    };
    for (int i = 0; i < before; ++i) {
        place();
    }
    if (freed > 0) {
        mgr.NotifyHide(balloons.at(freed - 1).get());
    }
    frmBaloon* fb = place();
    QCOMPARE(QPoint(fb->px, fb->py), cell);
    QCOMPARE(mgr.CellCount(cell.x(), cell.y()), qint16(count));
    // It starts one cell lower and stops at its cell's top.
    QCOMPARE(fb->LeftTwips(), Twips::fromPixels(topLeft.x()));
    QCOMPARE(fb->TargetTop, Twips::fromPixels(topLeft.y()));
    QCOMPARE(fb->TopTwips(), Twips::fromPixels(topLeft.y() + clsWinMngr::CellHeight));
}

void tst_clsWinMngr::showAllBringsHiddenBalloonsBack()
{
    NotifyFixture f;
    frmBaloon* first = f.send(NotifyFixture::Mail(QStringLiteral("one")));
    frmBaloon* second = f.send(NotifyFixture::Mail(QStringLiteral("two")));
    QVERIFY(first && second);
    QVERIFY(f.tickUntil([&] {
        return first->MsgState() == frmBaloon::StepDispatch &&
               second->MsgState() == frmBaloon::StepDispatch;
    }));
    QCOMPARE(QPoint(second->px, second->py), QPoint(1, 2));

    first->fd_Quit();
    second->fd_Quit();
    f.showAllEnabled = false;
    f.pulse();
    // The manager sees the hidden balloons on its next tick.
    QVERIFY(f.showAllEnabled);
    QVERIFY(!first->isVisible() && !second->isVisible());

    // The tray's Show All: every balloon laid out afresh from the first cell, in creation
    // order. (The fixture's engine is not the settings window's own, so the manager is
    // called as the menu item calls it.)
    f.winMng().RepaintAll();
    for (frmBaloon* fb : {first, second}) {
        QVERIFY(fb->isVisible());
        QVERIFY(!fb->bManualHide);
    }
    QCOMPARE(QPoint(first->px, first->py), QPoint(1, 1));
    QCOMPARE(QPoint(second->px, second->py), QPoint(1, 2));
    QCOMPARE(first->TopTwips(), Twips::fromPixels(1040 - clsWinMngr::CellHeight));
    f.pulse();
    // Still on: it is also the keyboard's way to the balloons shown.
    QVERIFY(f.showAllEnabled);
    QVERIFY(first->isVisible() && second->isVisible());
}

void tst_clsWinMngr::showAllLeavesABalloonOnItsWayOut()
{
    NotifyFixture f;
    frmBaloon* leaving = f.send(NotifyFixture::Mail(QStringLiteral("one")));
    frmBaloon* staying = f.send(NotifyFixture::Mail(QStringLiteral("two")));
    QVERIFY(leaving && staying);
    QVERIFY(f.tickUntil([&] { return staying->MsgState() == frmBaloon::StepDispatch; }));
    QCOMPARE(QPoint(leaving->px, leaving->py), QPoint(1, 1));

    // Send Now, and Show All before the send has begun: the mail on its way out is not shown
    // again, and the other balloon moves down into the first cell.
    leaving->cmdSendNow_Click();
    f.winMng().RepaintAll();
    QVERIFY(!leaving->isVisible());
    QCOMPARE(QPoint(staying->px, staying->py), QPoint(1, 1));
    QVERIFY(f.tickUntil([&] { return f.balloons().size() == 1; }, 10));
    QCOMPARE(f.subjectsIn(Ol::olFolderSentMail), QStringList{"one"});

    // The balloon that went frees nothing of the fresh grid: the first cell stays taken and a
    // new balloon goes above it.
    QCOMPARE(f.winMng().CellCount(1, 1), qint16(1));
    frmBaloon* next = f.send(NotifyFixture::Mail(QStringLiteral("three")));
    QVERIFY(next);
    f.pulse();
    QCOMPARE(QPoint(next->px, next->py), QPoint(1, 2));
}

void tst_clsWinMngr::finishedNeighboursLeaveInOneTick()
{
    NotifyFixture f;
    QList<frmBaloon*> held;
    for (const char* subject : {"a", "b", "c"}) {
        held << f.send(NotifyFixture::Mail(QString::fromLatin1(subject)));
        QVERIFY(held.last());
    }
    QVERIFY(f.tickUntil([&] { return held.last()->MsgState() == frmBaloon::StepDispatch; }));
    held[0]->cmdSendNow_Click();
    held[1]->cmdSendNow_Click();
    QVERIFY(f.tickUntil([&] { return held[0]->bClose() && held[1]->bClose(); }, 5));
    QCOMPARE(f.balloons().size(), 3);
    f.pulse();
    QCOMPARE(f.balloons(), QList<frmBaloon*>{held[2]});
    QCOMPARE(f.subjectsIn(Ol::olFolderSentMail), (QStringList{"a", "b"}));
    // Their cells are free again; the one left keeps its own.
    QCOMPARE(f.winMng().CellCount(1, 1), qint16(0));
    QCOMPARE(f.winMng().CellCount(1, 2), qint16(0));
    QCOMPARE(f.winMng().CellCount(1, 3), qint16(1));
}

void tst_clsWinMngr::manyHeldMails_data()
{
    QTest::addColumn<int>("mails");
    // The program stopped after holding them and starts again: every mail is taken up from
    // the hold queue (in slices, when there are many) and looks the same to its user.
    QTest::addColumn<bool>("restarted");
    QTest::newRow("one") << 1 << false;
    QTest::newRow("twelve") << 12 << false;
    QTest::newRow("a thousand") << 1000 << false;
    QTest::newRow("one, taken up again") << 1 << true;
    QTest::newRow("twelve, taken up again") << 12 << true;
    QTest::newRow("two thousand, taken up again") << 2000 << true;
}

// However many mails are held, the user sees the same: the cells fill in the order the mails
// were sent, each cell shows the mail placed in it last, with its countdown; hiding that one
// shows the one beneath; each mail goes out once at its time. Only a cell's top balloon has a
// window.
void tst_clsWinMngr::manyHeldMails()
{
    QFETCH(int, mails);
    QFETCH(bool, restarted);
    NotifyFixture f;
    f.settings.SetDelayTime(3600);
    QDateTime sentAt = f.clock.current;
    // Each mail its own recipients (every other one with a Cc), so that a mail taken up again
    // with another's recipients shows.
    auto recipientsOf = [](int i) {
        QList<QPair<QString, QString>> r{
            {QStringLiteral("Ann %1").arg(i), QStringLiteral("ann%1@example.org").arg(i)}};
        if (i % 2) {
            r.append({QStringLiteral("Bo %1").arg(i), QStringLiteral("bo%1@example.org").arg(i)});
        }
        return r;
    };
    for (int i = 0; i < mails; ++i) {
        const auto r = recipientsOf(i);
        OlModel::Draft d =
            NotifyFixture::Mail(QStringLiteral("mail %1").arg(i, 4, 10, QLatin1Char('0')),
                                {{r.at(0).first, r.at(0).second}});
        if (r.size() > 1) {
            d.cc = {{r.at(1).first, r.at(1).second}};
        }
        QVERIFY(!f.model->pressSend(f.model->compose(d)));
    }
    QCOMPARE(f.balloons().size(), mails);
    if (restarted) {
        // Stopped at once: no balloon had looked its mail up yet.
        f.restart();
        QVERIFY(f.balloons().isEmpty());
        f.pulse();
        // The hold starts again from the tick that took the rows up.
        sentAt = f.clock.current;
        QVERIFY(QTest::qWaitFor([&] { return f.engine->recoveryDone(); }, 60000));
        QCOMPARE(f.balloons().size(), mails);
        for (const frmBaloon* fb : f.balloons()) {
            QVERIFY(fb->bRecovery);
            QCOMPARE(fb->sendTime(), sentAt.addSecs(3600));
        }
    }
    QVERIFY(QTest::qWaitFor(
        [&] {
            return std::all_of(f.balloons().begin(), f.balloons().end(), [](frmBaloon* fb) {
                return fb->MsgState() == frmBaloon::StepWaitPlace;
            });
        },
        120000));
    f.pulse();
    QVERIFY(QTest::qWaitFor(
        [&] {
            return std::all_of(f.balloons().begin(), f.balloons().end(), [](frmBaloon* fb) {
                return fb->MsgState() == frmBaloon::StepCountdown ||
                       fb->MsgState() == frmBaloon::StepDispatch;
            });
        },
        60000));
    f.pulse();

    const int cells = f.winMng().Columns() * f.winMng().Rows();
    QCOMPARE(cells, 42);
    const QList<frmBaloon*> held = f.balloons();
    const QString countdown = QStringLiteral("Sending in  ") +
                              frmBaloon::CountdownText(f.clock.current.secsTo(sentAt.addSecs(3600)));
    for (int i = 0; i < mails; ++i) {
        frmBaloon* fb = held[i];
        QCOMPARE(fb->subject(), QStringLiteral("mail %1").arg(i, 4, 10, QLatin1Char('0')));
        QCOMPARE(fb->recipients(), recipientsOf(i));
        // Bottom right first, upward, then the next column to the left; round again on top.
        const int cell = i % cells;
        const QPoint place(cell / f.winMng().Rows() + 1, cell % f.winMng().Rows() + 1);
        QCOMPARE(QPoint(fb->px, fb->py), place);
        QCOMPARE(fb->LeftTwips(), Twips::fromPixels(1920 - place.x() * clsWinMngr::CellWidth));
        QCOMPARE(fb->TopTwips(), Twips::fromPixels(1040 - place.y() * clsWinMngr::CellHeight));
        QVERIFY(fb->isVisible());
        const bool onTop = i + cells >= mails;
        QCOMPARE(fb->view() != nullptr, onTop);
        if (onTop) {
            QVERIFY(fb->view()->isVisible());
            QCOMPARE(fb->view()->pos(), QPoint(1920 - place.x() * clsWinMngr::CellWidth,
                                               1040 - place.y() * clsWinMngr::CellHeight));
            QCOMPARE(fb->view()->lblMsg->text(), countdown);
        }
    }
    QCOMPARE(f.winMng().ViewCount(), std::min(mails, cells));

    // The close picture on the top balloon of the first cell: the one beneath shows at once.
    frmBaloon* top = held[(mails - 1) / cells * cells];
    QVERIFY(top->view());
    top->fd_Quit();
    QVERIFY(!top->view());
    if (mails > cells) {
        frmBaloon* beneath = held[(mails - 1) / cells * cells - cells];
        QVERIFY(beneath->view() && beneath->view()->isVisible());
    }
    QCOMPARE(f.winMng().ViewCount(), std::min(mails - 1, cells));

    // Released at their time, each once.
    f.clock.current = sentAt.addSecs(3600);
    QVERIFY(f.tickUntil([&] { return f.balloons().isEmpty(); }, 20));
    const QStringList sent = f.subjectsIn(Ol::olFolderSentMail);
    QCOMPARE(sent.size(), mails);
    QCOMPARE(QSet<QString>(sent.begin(), sent.end()).size(), mails);
    QVERIFY(f.QueuedSubjects().isEmpty());
}

QTEST_MAIN(tst_clsWinMngr)
#include "tst_clsWinMngr.moc"
