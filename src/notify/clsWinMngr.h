#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

class clsMessegeHolding;
class frmBaloon;

// The balloon stack manager, in its interim form: it honours everything the holding engine
// relies on, but shows no balloons yet and sends nothing.
//
// What it does with a held mail: the engine has saved the mail in the mail client's store
// and cancelled its send, so the mail stays in Drafts. Add_Window keeps what it is given and,
// for a newly caught mail, writes the mail's row into the hold queue (MSGQUEUE), so that the
// next start takes the mail up again. On the next pulse it closes the mail's compose window,
// saving, as a balloon does when it takes a mail over (the user sees the send happen, and a
// compose-only mail client can end). A queue row that cannot be written and a window that
// cannot be reached yet are retried on later pulses. Nothing is ever sent from here; the
// balloons that count down and send replace this class.
class clsWinMngr : public QObject
{
    Q_OBJECT
public:
    struct HeldMail {
        QDateTime pSendTime;
        QString MSGID;
        bool isRecovery = false;
        QString mSubj;
        // Its queue row exists (recovered mails) or has been written.
        bool bQueued = false;
        // Its compose window has been closed (recovered mails have none).
        bool bPrepared = false;
        // A balloon reports this while it works with the mail client across ticks. Nothing
        // here does (closing the window takes one call within a pulse), so it stays false
        // unless a test plays a balloon that is busy with the client.
        bool bINeedOlap = false;
    };

    explicit clsWinMngr(QObject* parent = nullptr);
    ~clsWinMngr() override;

    // The engine; the balloons reach it through this.
    clsMessegeHolding* p_opener = nullptr;

    void set_opener(clsMessegeHolding* pOpener);

    // One held mail: a new one (isRecovery false) gets its queue row now.
    void Add_Window(const QDateTime& pSendTime, const QString& MSGID, bool isRecovery,
                    const QString& mSubj);

    // One tick: writes queue rows not yet written, closes the compose windows of newly held
    // mails, and tells the engine whether any held mail needs the mail client.
    void pulse();

    // Lays every balloon out again (there are none to lay out yet).
    void RepaintAll();

    // Places one balloon; with none, only measures the work area into rows and columns.
    void RepaintWindow(frmBaloon* fb, bool all, bool bAnimate);

    // Lets go of every held mail (they stay in the store and in the queue).
    void half_cleanup();

    // The mails handed over since the last half_cleanup, in the order received.
    const QList<HeldMail>& HeldMails() const { return mHeld; }
    QList<HeldMail>& HeldMails() { return mHeld; }
    qint16 Rows() const { return mRows; }
    qint16 Columns() const { return mColumns; }

private:
    // Writes the queue row of one new mail; false when the statement failed.
    bool WriteQueueRow(HeldMail& mail);
    // Closes the mail's compose window, saving; false while the mail client is out of reach.
    bool CloseComposeWindow(HeldMail& mail);

    QList<HeldMail> mHeld;
    qint16 mRows = 1;
    qint16 mColumns = 1;
    bool mReportedFailure = false;
};
