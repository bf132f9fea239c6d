// SPDX-License-Identifier: GPL-3.0-or-later
#include "notify/clsWinMngr.h"

#include "chrome/Twips.h"
#include "data/mdlLang.h"
#include "notify/frmBaloon.h"
#include "notify/mdlUtils.h"
#include "outlook/clsMessegeHolding.h"
#include "windows/frmSettings.h"

#include <QAction>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcWinMngr, "zaft.winmngr")

clsWinMngr::clsWinMngr(QObject* parent) : QObject(parent) {}

clsWinMngr::~clsWinMngr()
{
    half_cleanup();
    p_opener = nullptr;
}

void clsWinMngr::set_opener(clsMessegeHolding* pOpener)
{
    p_opener = pOpener;
}

void clsWinMngr::Add_Window(const QDateTime& pSendTime, const QString& MSGID, bool isRecovery,
                            const QString& mSubj, const QString& mark, qint32 intent,
                            bool queued)
{
    auto* fb = new frmBaloon();
    mBalloons.append(fb);
    mdlLang::TranslateForm(fb);
    fb->ReDesign();
    qCInfo(lcWinMngr).noquote() << "holding" << MSGID << "until" << pSendTime.toString(Qt::ISODate)
                                << (isRecovery ? "(recovered)" : "");
    fb->sendData(pSendTime, this, MSGID, isRecovery, mSubj, mark, intent, queued);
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
    bool anyHidden = false;
    bool noOneNeedsOlap = true;
    bool wantTop = false;
    for (int i = 0; i < mBalloons.size();) {
        frmBaloon* fb = mBalloons.at(i);
        if (fb->bClose()) {
            NotifyHide(fb);
            mdlUtils::SetTopMost(fb, false);
            mBalloons.removeAt(i);
            fb->UnloadMe();
            delete fb;
            continue;
        }
        if (fb->PosState == 1) {
            RepaintWindow(fb, false, true);
            fb->PosState = 2;
        }
        fb->pulse();
        anyHidden = anyHidden || fb->bManualHide;
        noOneNeedsOlap = noOneNeedsOlap && !fb->bINeedOlap;
        wantTop = fb->getOnTop() || wantTop;
        ++i;
    }
    if (p_opener) {
        p_opener->bNoOneNeedOlap(noOneNeedsOlap);
        if (p_opener->opener && p_opener->opener->mShowAll) {
            p_opener->opener->mShowAll->setEnabled(anyHidden);
        }
    }
    if (wantTop) {
        const QList<frmBaloon*> balloons = mBalloons;
        for (frmBaloon* fb : balloons) {
            if (fb->isVisible()) {
                mdlUtils::SetTopMost(fb, true);
            }
        }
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
        mdlUtils::SetTopMost(fb, true);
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
    if (fb->isVisible()) {
        mdlUtils::SetTopMost(fb, true);
    }
    if (all) {
        fb->show();
    }
    fb->ForceResize();
}

void clsWinMngr::RepaintAll()
{
    mGrid = QVector<QVector<qint16>>(mColumns, QVector<qint16>(mRows, 0));
    const QList<frmBaloon*> balloons = mBalloons;
    for (frmBaloon* fb : balloons) {
        fb->bManualHide = false;
        // Only balloons that are placed and still count down are brought back. One that
        // prepares itself asks for its place when it is ready (and one for an excluded
        // recipient is never shown); one whose mail is on its way out stays hidden.
        if (fb->PosState == 2 && fb->PendingAction() == frmBaloon::ActionNone) {
            RepaintWindow(fb, true, false);
            mdlUtils::SetTopMost(fb, true);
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
    while (!mBalloons.isEmpty()) {
        frmBaloon* fb = mBalloons.takeFirst();
        fb->UnloadMe();
        delete fb;
    }
}
