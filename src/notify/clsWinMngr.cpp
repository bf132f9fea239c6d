#include "notify/clsWinMngr.h"

#include "data/mdlDB.h"
#include "outlook/clsMessegeHolding.h"
#include "outlook/mdlOlap.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QScreen>

Q_LOGGING_CATEGORY(lcWinMngr, "zaft.winmngr")

namespace
{
// A balloon's size in pixels, and so the size of one cell of the stack.
constexpr int CellWidth = 296;
constexpr int CellHeight = 145;
} // namespace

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
                            const QString& mSubj)
{
    HeldMail mail{pSendTime, MSGID, isRecovery, mSubj, isRecovery, isRecovery};
    if (!mail.bQueued) {
        WriteQueueRow(mail);
    }
    mHeld.append(mail);
    qCInfo(lcWinMngr).noquote() << "holding" << MSGID << "until" << pSendTime.toString(Qt::ISODate)
                                << (isRecovery ? "(recovered)" : "");
}

bool clsWinMngr::WriteQueueRow(HeldMail& mail)
{
    try {
        mdlDB::ExecuteCommit(mdlDB::Sql::InsertQueued(mail.MSGID, mail.mSubj));
        mail.bQueued = true;
        return true;
    } catch (const mdlDB::DbError& e) {
        // The mail is saved in the store and held all the same; its row is retried on the
        // next tick. Said once, not once a second.
        if (!mReportedFailure) {
            qCWarning(lcWinMngr) << "cannot write the queue row of" << mail.MSGID << ":"
                                 << e.what();
            mReportedFailure = true;
        }
        return false;
    }
}

void clsWinMngr::pulse()
{
    bool allQueued = true;
    bool noOneNeedsOlap = true;
    for (HeldMail& mail : mHeld) {
        if (!mail.bQueued) {
            allQueued = WriteQueueRow(mail) && allQueued;
        }
        if (!mail.bPrepared) {
            mail.bPrepared = CloseComposeWindow(mail);
        }
        noOneNeedsOlap = noOneNeedsOlap && !mail.bINeedOlap;
    }
    if (allQueued) {
        mReportedFailure = false;
    }
    if (p_opener) {
        p_opener->bNoOneNeedOlap(noOneNeedsOlap);
    }
}

bool clsWinMngr::CloseComposeWindow(HeldMail& mail)
{
    // Hands off while the engine lets go of the mail client; tried again on a later tick.
    if (mdlOlap::IsOutlookBlocked()) {
        return false;
    }
    bool found = false;
    bool available = false;
    const Ol::MailItemPtr item = mdlOlap::GetMailByID(mail.MSGID, found, available);
    if (!available) {
        return false;
    }
    if (found) {
        try {
            item->Close(0);
        } catch (const std::exception& e) {
            // The window may be gone already; the mail is saved either way.
            qCDebug(lcWinMngr) << "closing the window of" << mail.MSGID << "failed:" << e.what();
        }
    }
    return true;
}

void clsWinMngr::RepaintAll()
{
    // Nothing is on screen to lay out again.
}

void clsWinMngr::RepaintWindow(frmBaloon* fb, bool all, bool bAnimate)
{
    // There are no balloons to place yet: every call only measures the work area.
    Q_UNUSED(fb);
    Q_UNUSED(all);
    Q_UNUSED(bAnimate);
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        // The grid keeps at least one cell, however small the work area.
        mColumns = static_cast<qint16>(std::max(1, area.width() / CellWidth));
        mRows = static_cast<qint16>(std::max(1, area.height() / CellHeight));
    }
}

void clsWinMngr::half_cleanup()
{
    mHeld.clear();
}
