// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>

#include <deque>

class clsHeldMails;
class clsMessegeHolding;
class frmBaloon;
class QTimer;

// The balloon stack manager. It owns one balloon per held mail, advances every balloon once
// per engine tick (and, on one shared 20 ms timer, the balloons that prepare themselves or
// slide in), lends a window (or, where the desktop shows notifications instead, a notice:
// BaloonNotice) to the balloon on top of each cell of the grid, places each new balloon in a cell of a grid laid over the screen's work
// area (bottom-right corner first, upward, then the next column to the left; bottom-left
// first in a right-to-left language), keeps the balloons on top, removes a balloon once it
// has finished, and tells the engine whether any balloon needs the mail client and the tray
// menu whether any balloon is hidden.
//
// It is a view of the engine's held mails: a mail held there gets a balloon, which carries
// the mail to its end and reports its progress back; the engine's tick is the manager's
// pulse; a user's request for a mail (from any view) reaches that mail's balloon.
class clsWinMngr : public QObject
{
    Q_OBJECT
public:
    // One cell of the grid: the size of a balloon in pixels.
    static constexpr int CellWidth = 296;
    static constexpr int CellHeight = 145;

    explicit clsWinMngr(QObject* parent = nullptr);
    ~clsWinMngr() override;

    // The engine whose held mails the manager shows and carries; nullptr until set_opener.
    clsMessegeHolding* p_opener = nullptr;

    // Observes the engine's held mails from now on (the engine must outlive the manager, or
    // the manager be given nullptr first) and measures the work area for the balloons to come.
    void set_opener(clsMessegeHolding* pOpener);
    // The held mails the balloons report to; nullptr without an engine.
    clsHeldMails* Mails() const;

    // Holds one more mail: with an engine, adds it to the engine's held mails (whose news
    // makes its balloon); without one, makes the balloon at once. The balloon asks to be
    // placed by itself once it is ready. mark and intent are those of the mail's queue row;
    // queued = that row is written already (the engine writes it before it answers the mail
    // client's send).
    void Add_Window(const QDateTime& pSendTime, const QString& MSGID, bool isRecovery,
                    const QString& mSubj, const QString& mark = {}, qint32 intent = 0,
                    bool queued = false);

    // A balloon's requests that are not the manager's to carry out.
    void RequestExit() { emit ExitRequested(); }
    void BalloonHidden() { emit ShowAllEnabled(true); }

    // Frees the grid cell of a balloon that goes.
    void NotifyHide(frmBaloon* fb);

    // One tick: removes finished balloons, places those that ask, pulses every balloon,
    // reports to the engine and the tray menu, and puts the balloons on top when asked.
    void pulse();

    // Lays every balloon out afresh from the first cell and shows it.
    void RepaintAll();
    // The tray's Show All: RepaintAll, and the newest balloon shown takes the keyboard, so
    // that the balloons can be reached without a mouse. (A language change lays them out
    // again without taking the keyboard from what the user is typing.)
    void ShowAll();

    // Places one balloon; with none, only measures the work area into rows and columns.
    void RepaintWindow(frmBaloon* fb, bool all, bool bAnimate);

    // A balloon was shown or hidden, or has finished its slide: the windows of its cell go
    // to the balloons on top of it now. Inside a pass of the manager that waits for the end
    // of the pass, so that a burst of balloons makes windows only for those left on top.
    void ViewsChanged(frmBaloon* fb);
    // The manager is in a pass and lends windows at its end.
    bool ViewsDeferred() const { return mDeferViews; }

    // Lets go of every balloon. An unfinished one only hides (its mail stays queued for the
    // next start) and is dropped all the same.
    void half_cleanup();

    // The balloons not yet finished, in the order of creation.
    const QList<frmBaloon*>& Balloons() const { return mBalloons; }
    qint16 Rows() const { return mRows; }
    qint16 Columns() const { return mColumns; }
    // Balloons in cell (column, row), both from 1; 0 outside the grid.
    qint16 CellCount(int column, int row) const;
    // Balloons that have a window now.
    int ViewCount() const;
    // Balloons that have not yet been made ready to show (or to go at once).
    int PreparingCount() const;
    // Balloons shown as desktop notifications now.
    int NoticeCount() const;

    // The balloon of a held mail; nullptr when it has none (any more).
    frmBaloon* BalloonOf(quint64 mailId) const;

    // The shared timer of the balloons that prepare themselves or slide in.
    QTimer* tmrLoad = nullptr;
    // A pass of the shared timer spends at most this long on balloons that prepare
    // themselves (each talks to the mail client), so that a thousand mails taken up again
    // at start never hold the event loop up; sliding balloons always move.
    static constexpr int PrepareBudgetMs = 15;

signals:
    // Whether the tray's Show All has anything to bring back (a balloon counts down, shown
    // or hidden by its user).
    void ShowAllEnabled(bool enabled);
    // A balloon found that Zaft cannot work on this machine: the program ends.
    void ExitRequested();

private:
    // The engine's news.
    void Mail_Held(quint64 id);
    void Mail_ActionRequested(quint64 id, qint32 action, const QDateTime& deliveryTime);
    void Mails_Ticked(bool languageChanged);
    // Makes the balloon of one mail.
    frmBaloon* NewBalloon(const QDateTime& pSendTime, const QString& MSGID, bool isRecovery,
                          const QString& mSubj, const QString& mark, qint32 intent, bool queued,
                          quint64 mailId);
    void PulseAll();
    // Puts the windows on the screen above other windows again: every one, or one balloon's.
    void RaiseViews();
    void RaiseView(frmBaloon* fb);
    void LayOutAll();
    // One pass of the shared timer.
    void FastPass();
    // Starts the shared timer when a balloon wants it.
    void WakeFastPass();
    // Lists a balloon that wants the shared timer's passes, and starts the timer.
    void Enlist(frmBaloon* fb);
    // Lends and takes back windows: every cell, or the cell of one balloon.
    void AssignViews();
    void AssignCell(frmBaloon* changed);
    // Sets the windows of one cell's balloons: top has one, below keeps its own while top
    // slides in over it.
    void LendViews(const QList<frmBaloon*>& members, frmBaloon* top, frmBaloon* below);
    // Runs work with the lending of windows put off to its end.
    template <class F> void Deferring(F&& work);
    QList<frmBaloon*> mBalloons;
    // The balloons the shared timer's passes look at: those that prepare themselves, oldest
    // first, and the few that slide in.
    std::deque<QPointer<frmBaloon>> mPreparing;
    QList<QPointer<frmBaloon>> mSliding;
    // The balloon of each held mail of the engine's.
    QHash<quint64, frmBaloon*> mByMail;
    // mGrid[column - 1][row - 1]: balloons placed in that cell since the last RepaintAll.
    QVector<QVector<qint16>> mGrid;
    qint16 mRows = 1;
    qint16 mColumns = 1;
    quint64 mPlaceSeq = 0;
    bool mInFastPass = false;
    // A pass that ran out of time has asked for the next one at once.
    bool mMorePending = false;
    bool mAssigning = false;
    bool mDeferViews = false;
    bool mViewsDirty = false;
};
