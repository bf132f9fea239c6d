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
// next start takes the mail up again. A row that cannot be written is retried on every pulse.
// Nothing is ever sent from here; the balloons that count down and send replace this class.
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
        // What a balloon reports while it works with the mail client. Nothing here does, so
        // it stays false unless a test plays a busy balloon.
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

    // One tick: retries queue rows not yet written and tells the engine whether any held
    // mail needs the mail client.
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

    QList<HeldMail> mHeld;
    qint16 mRows = 1;
    qint16 mColumns = 1;
    bool mReportedFailure = false;
};
