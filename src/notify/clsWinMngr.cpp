// SPDX-License-Identifier: GPL-3.0-or-later
#include "notify/clsWinMngr.h"

#include "chrome/Twips.h"
#include "data/mdlLang.h"
#include "notify/BaloonNotice.h"
#include "notify/BaloonView.h"
#include "notify/frmBaloon.h"
#include "notify/mdlUtils.h"
#include "outlook/clsMessegeHolding.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <QAction>
#include <QElapsedTimer>
#include <QHash>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

Q_LOGGING_CATEGORY(lcWinMngr, "zaft.winmngr")
// Each pass of the shared timer: a turn of the event loop spent outside the tick.
Q_LOGGING_CATEGORY(lcFastPass, "zaft.tick.fastpass")

clsWinMngr::clsWinMngr(QObject* parent) : QObject(parent)
{
    tmrLoad = new QTimer(this);
    tmrLoad->setObjectName(QStringLiteral("tmrLoad"));
    tmrLoad->setInterval(20);
    connect(tmrLoad, &QTimer::timeout, this, &clsWinMngr::FastPass);
    // The session's notification server has come or gone: windows or notices afresh.
    connect(&NoticeServer::instance(), &NoticeServer::Changed, this,
            [this] { Deferring([this] { mViewsDirty = true; }); });
}

clsWinMngr::~clsWinMngr()
{
    half_cleanup();
    p_opener = nullptr;
}

void clsWinMngr::set_opener(clsMessegeHolding* pOpener)
{
    if (p_opener) {
        disconnect(&p_opener->Mails, nullptr, this, nullptr);
    }
    p_opener = pOpener;
    if (!p_opener) {
        return;
    }
    clsHeldMails* mails = &p_opener->Mails;
    connect(mails, &clsHeldMails::mailHeld, this, &clsWinMngr::Mail_Held);
    connect(mails, &clsHeldMails::actionRequested, this, &clsWinMngr::Mail_ActionRequested);
    connect(mails, &clsHeldMails::ticked, this, &clsWinMngr::Mails_Ticked);
    // Measures the work area for the balloons to come.
    RepaintWindow(nullptr, false, false);
}

clsHeldMails* clsWinMngr::Mails() const
{
    return p_opener ? &p_opener->Mails : nullptr;
}

void clsWinMngr::Add_Window(const QDateTime& pSendTime, const QString& MSGID, bool isRecovery,
                            const QString& mSubj, const QString& mark, qint32 intent,
                            bool queued)
{
    if (clsHeldMails* mails = Mails()) {
        mails->Add(pSendTime, MSGID, isRecovery, mSubj, mark, intent, queued);
        return;
    }
    NewBalloon(pSendTime, MSGID, isRecovery, mSubj, mark, intent, queued, 0);
}

void clsWinMngr::Mail_Held(quint64 id)
{
    const clsHeldMails::Mail* mail = Mails() ? Mails()->Find(id) : nullptr;
    if (!mail) {
        return;
    }
    NewBalloon(mail->sendTime, mail->msgId, mail->recovered, mail->subject, mail->mark,
               mail->intent, mail->queued, id);
}

frmBaloon* clsWinMngr::NewBalloon(const QDateTime& pSendTime, const QString& MSGID,
                                  bool isRecovery, const QString& mSubj, const QString& mark,
                                  qint32 intent, bool queued, quint64 mailId)
{
    // Only the mail's data: its first pass runs on the shared timer, after whatever called
    // (the mail client's send waits for the engine's answer), and its window comes when it
    // takes a visible cell.
    auto* fb = new frmBaloon();
    mBalloons.append(fb);
    if (mailId != 0) {
        mByMail.insert(mailId, fb);
    }
    qCInfo(lcWinMngr).noquote() << "holding" << MSGID << "until"
                                << pSendTime.toUTC().toString(Qt::ISODate)
                                << (isRecovery ? "(recovered)" : "");
    fb->sendData(pSendTime, this, MSGID, isRecovery, mSubj, mark, intent, queued, mailId);
    Enlist(fb);
    return fb;
}

frmBaloon* clsWinMngr::BalloonOf(quint64 mailId) const
{
    return mByMail.value(mailId, nullptr);
}

void clsWinMngr::Mail_ActionRequested(quint64 id, qint32 action, const QDateTime& deliveryTime)
{
    if (frmBaloon* fb = BalloonOf(id)) {
        fb->TakeAction(action, deliveryTime);
    }
}

void clsWinMngr::Mails_Ticked(bool languageChanged)
{
    if (languageChanged) {
        RepaintAll();
    }
    pulse();
}

void clsWinMngr::Enlist(frmBaloon* fb)
{
    if (fb->FastListed) {
        return;
    }
    fb->FastListed = true;
    // One that prepares itself takes its turn behind those made before it; one that slides
    // in moves on every pass.
    if (fb->Preparing()) {
        mPreparing.push_back(fb);
    } else {
        mSliding.append(fb);
    }
    WakeFastPass();
}

void clsWinMngr::WakeFastPass()
{
    if (!tmrLoad->isActive()) {
        tmrLoad->start();
    }
}

void clsWinMngr::FastPass()
{
    // A step's message box runs an event loop in which this timer fires again.
    if (mInFastPass) {
        return;
    }
    mInFastPass = true;
    // A pass may run an event loop in which the engine's tick frees finished balloons, hence
    // the guarded pointers. A pass looks only at the balloons that asked for the fast passes
    // (listed when made, when placed, or by the tick that saw one want them), and at those
    // that prepare themselves only as far as its time allows: with thousands taken up at
    // start, a pass costs what it does, not what is held.
    auto keeps = [](const QPointer<frmBaloon>& fb) {
        if (!fb) {
            return false;
        }
        if (!fb->WantsFastPass()) {
            fb->FastListed = false;
            return false;
        }
        return true;
    };
    QElapsedTimer spent;
    spent.start();
    bool cutShort = false;
    Deferring([&] {
        const QList<QPointer<frmBaloon>> sliding = std::exchange(mSliding, {});
        for (const QPointer<frmBaloon>& fb : sliding) {
            if (!keeps(fb)) {
                continue;
            }
            fb->pulse();
            if (!keeps(fb)) {
                continue;
            }
            if (fb->Preparing()) {
                mPreparing.push_back(fb);
            } else {
                mSliding.append(fb);
            }
        }
        // In order of creation, so that mails taken up together are shown in their order:
        // each pass starts again at the oldest that still prepares.
        std::vector<QPointer<frmBaloon>> visited;
        while (!mPreparing.empty()) {
            if (spent.elapsed() >= PrepareBudgetMs) {
                cutShort = true;
                break;
            }
            const QPointer<frmBaloon> fb = mPreparing.front();
            mPreparing.pop_front();
            if (!keeps(fb)) {
                continue;
            }
            fb->pulse();
            if (!keeps(fb)) {
                continue;
            }
            if (fb->Preparing()) {
                visited.push_back(fb);
            } else {
                mSliding.append(fb);
            }
        }
        for (auto it = visited.rbegin(); it != visited.rend(); ++it) {
            mPreparing.push_front(*it);
        }
    });
    mInFastPass = false;
    mdlOlap::SendAskedFacts();
    qCDebug(lcFastPass, "fast pass %.3f ms, %zu preparing, %lld sliding",
            spent.nsecsElapsed() / 1e6, mPreparing.size(), static_cast<long long>(mSliding.size()));
    if (mPreparing.empty() && mSliding.isEmpty()) {
        tmrLoad->stop();
        return;
    }
    if (cutShort && !mMorePending) {
        // More work than one pass may do: the next pass follows as soon as the events that
        // waited meanwhile (a send to answer, painting) have been handled, not a slot later.
        mMorePending = true;
        QTimer::singleShot(0, this, [this] {
            mMorePending = false;
            FastPass();
        });
    }
}

template <class F> void clsWinMngr::Deferring(F&& work)
{
    const bool outer = !mDeferViews;
    mDeferViews = true;
    work();
    if (outer) {
        mDeferViews = false;
        if (mViewsDirty) {
            mViewsDirty = false;
            AssignViews();
        }
    }
}

void clsWinMngr::ViewsChanged(frmBaloon* fb)
{
    if (mDeferViews) {
        mViewsDirty = true;
        return;
    }
    AssignCell(fb);
}

namespace
{

bool WantsView(const frmBaloon* fb)
{
    return fb->isVisible() && !fb->bClose();
}

// Lent a window or a notice.
bool Lent(const frmBaloon* fb)
{
    return fb->view() || fb->notice();
}

bool InGrid(const frmBaloon* fb)
{
    return fb->px > 0 && fb->py > 0;
}

// Keeps the two highest placed of a cell's balloons that want a window.
void Stack(frmBaloon* fb, frmBaloon*& top, frmBaloon*& below)
{
    if (!top || fb->PlaceSeq > top->PlaceSeq) {
        below = top;
        top = fb;
    } else if (!below || fb->PlaceSeq > below->PlaceSeq) {
        below = fb;
    }
}

} // namespace

void clsWinMngr::LendViews(const QList<frmBaloon*>& members, frmBaloon* top, frmBaloon* below)
{
    // Only a balloon already in its place shows beneath one that slides in; one that slides
    // in beneath another is never seen. A notice does not slide: only the top one is lent.
    const bool notices = BaloonNotice::InUse();
    const bool keepBelow = !notices && top && below && top->Sliding() && !below->Sliding();
    for (frmBaloon* fb : members) {
        const bool lend = fb == top || (keepBelow && fb == below);
        if (lend && notices) {
            fb->setView(nullptr);
            if (!fb->notice()) {
                fb->setNotice(new BaloonNotice(fb));
            }
        } else if (lend) {
            fb->setNotice(nullptr);
            if (!fb->view()) {
                fb->setView(new BaloonView(fb));
            }
        } else {
            fb->setView(nullptr);
            fb->setNotice(nullptr);
        }
    }
}

void clsWinMngr::AssignCell(frmBaloon* changed)
{
    // Setting a window may show it, which tells the manager again.
    if (mAssigning) {
        return;
    }
    mAssigning = true;
    QList<frmBaloon*> members;
    frmBaloon* top = nullptr;
    frmBaloon* below = nullptr;
    for (frmBaloon* fb : std::as_const(mBalloons)) {
        const bool same = InGrid(changed) ? fb->px == changed->px && fb->py == changed->py
                                          : fb == changed;
        if (!same) {
            continue;
        }
        if (WantsView(fb)) {
            Stack(fb, top, below);
            members.append(fb);
        } else if (Lent(fb)) {
            members.append(fb);
        }
    }
    if (!mBalloons.contains(changed) && Lent(changed)) {
        members.append(changed);
    }
    LendViews(members, top, below);
    mAssigning = false;
}

void clsWinMngr::AssignViews()
{
    if (mAssigning) {
        return;
    }
    mAssigning = true;
    struct Cell {
        QList<frmBaloon*> members;
        frmBaloon* top = nullptr;
        frmBaloon* below = nullptr;
    };
    QHash<qint64, Cell> cells;
    for (qsizetype i = 0; i < mBalloons.size(); ++i) {
        frmBaloon* fb = mBalloons.at(i);
        const bool wants = WantsView(fb);
        if (!wants && !Lent(fb)) {
            continue;
        }
        // A balloon outside every cell is a cell of its own.
        Cell& cell = cells[InGrid(fb) ? (qint64(fb->px) << 16) | fb->py : -1 - i];
        cell.members.append(fb);
        if (wants) {
            Stack(fb, cell.top, cell.below);
        }
    }
    for (const Cell& cell : std::as_const(cells)) {
        LendViews(cell.members, cell.top, cell.below);
    }
    mAssigning = false;
}

int clsWinMngr::PreparingCount() const
{
    return int(std::count_if(mBalloons.cbegin(), mBalloons.cend(),
                             [](const frmBaloon* fb) { return fb->Preparing(); }));
}

int clsWinMngr::ViewCount() const
{
    return int(std::count_if(mBalloons.cbegin(), mBalloons.cend(),
                             [](const frmBaloon* fb) { return fb->view() != nullptr; }));
}

int clsWinMngr::NoticeCount() const
{
    return int(std::count_if(mBalloons.cbegin(), mBalloons.cend(),
                             [](const frmBaloon* fb) { return fb->notice() != nullptr; }));
}

void clsWinMngr::RaiseViews()
{
    for (frmBaloon* fb : std::as_const(mBalloons)) {
        RaiseView(fb);
    }
}

void clsWinMngr::RaiseView(frmBaloon* fb)
{
    if (fb->view() && fb->view()->isVisible()) {
        mdlUtils::SetTopMost(fb->view(), true);
    }
}

qint16 clsWinMngr::CellCount(int column, int row) const
{
    if (column < 1 || column > mGrid.size() || row < 1 || row > mGrid[column - 1].size()) {
        return 0;
    }
    return mGrid[column - 1][row - 1];
}

void clsWinMngr::NotifyHide(frmBaloon* fb)
{
    // A cell outside the grid (the work area has shrunk since) releases nothing.
    const int column = fb->px;
    const int row = fb->py;
    if (column >= 1 && column <= mGrid.size() && row >= 1 && row <= mGrid[column - 1].size() &&
        mGrid[column - 1][row - 1] > 0) {
        --mGrid[column - 1][row - 1];
    }
}

void clsWinMngr::pulse()
{
    Deferring([this] { PulseAll(); });
    // What the balloons of this pass asked of the mail client goes as one request.
    mdlOlap::SendAskedFacts();
}

void clsWinMngr::PulseAll()
{
    // Balloons that prepare themselves share a bounded slice of the tick, as on the shared
    // timer: a thousand mails taken up at start must not hold the event loop up.
    QElapsedTimer spent;
    spent.start();
    // Show All is on while a balloon counts down, shown or hidden by its user: it brings
    // hidden ones back and takes the keyboard to the balloons.
    bool anyCounting = false;
    bool noOneNeedsOlap = true;
    bool wantTop = false;
    for (int i = 0; i < mBalloons.size();) {
        frmBaloon* fb = mBalloons.at(i);
        if (fb->bClose()) {
            NotifyHide(fb);
            if (fb->isVisible() || Lent(fb)) {
                // Its cell's next balloon comes to the top.
                mViewsDirty = true;
            }
            mBalloons.removeAt(i);
            mByMail.remove(fb->mailId());
            fb->UnloadMe();
            delete fb;
            continue;
        }
        if (fb->PosState == 1) {
            RepaintWindow(fb, false, true);
            fb->PosState = 2;
        }
        if (fb->CountsDownUnseen()) {
            // Nothing to do until its release or its user asks.
        } else if (!fb->Preparing() || spent.elapsed() < PrepareBudgetMs) {
            fb->pulse();
        }
        if (!fb->FastListed && fb->WantsFastPass()) {
            Enlist(fb);
        }
        anyCounting = anyCounting || fb->bManualHide ||
                      (fb->PosState == 2 && fb->PendingAction() == frmBaloon::ActionNone &&
                       fb->isVisible());
        noOneNeedsOlap = noOneNeedsOlap && !fb->bINeedOlap;
        wantTop = fb->getOnTop() || wantTop;
        ++i;
    }
    if (p_opener) {
        p_opener->bNoOneNeedOlap(noOneNeedsOlap);
    }
    emit ShowAllEnabled(anyCounting);
    if (wantTop) {
        RaiseViews();
    }
}

void clsWinMngr::RepaintWindow(frmBaloon* fb, bool all, bool bAnimate)
{
    qint16 left = 0;
    qint16 top = 0;
    qint16 right = 0;
    qint16 bottom = 0;
    mdlUtils::GetWorkArea(left, top, right, bottom);
    // The grid keeps at least one cell, however small the work area.
    mColumns = qint16(std::max(1, (right - left) / CellWidth));
    mRows = qint16(std::max(1, (bottom - top) / CellHeight));
    if (!fb) {
        return;
    }
    if (!all && fb->isVisible()) {
        // A visible balloon keeps its place.
        RaiseView(fb);
        return;
    }

    // The grid takes the new size; cells that still exist keep their counts.
    mGrid.resize(mColumns);
    for (QVector<qint16>& column : mGrid) {
        column.resize(mRows);
    }

    // The first empty cell in scan order, else the first with the fewest balloons.
    int column = 1;
    int row = 1;
    qint16 least = mGrid[0][0];
    for (int c = 1; c <= mColumns && least > 0; ++c) {
        for (int r = 1; r <= mRows && least > 0; ++r) {
            if (mGrid[c - 1][r - 1] < least) {
                least = mGrid[c - 1][r - 1];
                column = c;
                row = r;
            }
        }
    }
    ++mGrid[column - 1][row - 1];
    fb->px = qint16(column);
    fb->py = qint16(row);
    fb->PlaceSeq = ++mPlaceSeq;

    const int topPx = bottom - row * CellHeight;
    const int leftPx =
        mdlLang::IsRTL ? left + (column - 1) * CellWidth : right - column * CellWidth;
    const int leftTw = Twips::fromPixels(leftPx);
    const int topTw = Twips::fromPixels(topPx);
    if (bAnimate) {
        // It starts one cell lower, partly below the work area, and slides itself up.
        fb->setLeftTwips(leftTw);
        fb->setTopTwips(topTw + Twips::fromPixels(CellHeight));
        fb->TargetTop = topTw;
    } else {
        fb->MoveTwips(leftTw, topTw);
        // A balloon still sliding in stops here instead of sliding on to its old place.
        fb->TargetTop = topTw;
    }
    RaiseView(fb);
    if (all) {
        fb->show();
    }
    fb->ForceResize();
    if (fb->WantsFastPass()) {
        Enlist(fb);
    }
}

void clsWinMngr::RepaintAll()
{
    Deferring([this] { LayOutAll(); });
    RaiseViews();
}

void clsWinMngr::ShowAll()
{
    RepaintAll();
    for (qsizetype i = mBalloons.size() - 1; i >= 0; --i) {
        BaloonView* view = mBalloons.at(i)->view();
        if (view && view->isVisible()) {
            view->TakeFocus();
            return;
        }
    }
}

void clsWinMngr::LayOutAll()
{
    mViewsDirty = true;
    mGrid = QVector<QVector<qint16>>(mColumns, QVector<qint16>(mRows, 0));
    const QList<frmBaloon*> balloons = mBalloons;
    for (frmBaloon* fb : balloons) {
        fb->bManualHide = false;
        // Only balloons that are placed and still count down are brought back. One that
        // prepares itself asks for its place when it is ready (and one for an excluded
        // recipient is never shown); one whose mail is on its way out stays hidden.
        if (fb->PosState == 2 && fb->PendingAction() == frmBaloon::ActionNone) {
            RepaintWindow(fb, true, false);
        } else {
            // It holds no cell of the fresh grid: when it goes, it must not free the cell
            // that a balloon laid out just now occupies.
            fb->px = 0;
            fb->py = 0;
        }
        fb->ReDesign();
    }
}

void clsWinMngr::half_cleanup()
{
    mByMail.clear();
    mPreparing.clear();
    mSliding.clear();
    while (!mBalloons.isEmpty()) {
        frmBaloon* fb = mBalloons.takeFirst();
        fb->UnloadMe();
        delete fb;
    }
}
