// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class frmBaloon;
class QDBusPendingCallWatcher;
class QDBusServiceWatcher;

// A held mail as a desktop notification (org.freedesktop.Notifications), for a session where
// Zaft's own windows cannot stand in a corner or above the mail client: Wayland lets no
// client place its windows or keep them on top. The manager lends one to the balloon on top
// of each cell instead of a window; everything the user does in it goes back to the balloon
// as the window's clicks do.
//
// Every call to the server is asynchronous: the UI thread never waits for it. One call per
// notice is under way at a time; texts that change meanwhile go out with its answer, so a
// slow server sees one update per answer rather than a queue of them.
class BaloonNotice : public QObject
{
    Q_OBJECT
public:
    explicit BaloonNotice(frmBaloon* worker);
    // Closes the notification (also one whose number is still on its way).
    ~BaloonNotice() override;

    // Whether the balloons show as notifications: on a Wayland session without X11, or as
    // ZAFT_BALLOONS says ("notifications" or "windows"), and while the session has a
    // notification server that offers buttons.
    static bool InUse();
    // The first half of that: chosen by the platform or ZAFT_BALLOONS.
    static bool Chosen();

    frmBaloon* worker() const { return mWorker; }
    // The server's number of the notification; 0 while none is shown.
    uint id() const { return mId; }

    // The countdown line as the balloon shows it ("Sending in  09:37").
    void SetCountdown(const QString& text);
    // The recipients or the subject have changed.
    void SetMessageInfo();
    // The display language has changed: captions and texts again.
    void ReDesign();
    void Show();
    void Hide();

    // What goes to the server (for the tests of the texts).
    QString Summary() const;
    QString Body(bool markup) const;
    QStringList Actions() const;

private:
    friend class NoticeServer;
    // Sends the notification as it stands, unless a call is under way or it is hidden.
    void Push();
    void Answered(uint id);
    void Failed();
    // The server went away: its notifications with it.
    void Lost();
    void ActionInvoked(const QString& key);
    void ClosedByServer();
    // Closes what the server shows and forgets its number.
    void CloseShown();

    QPointer<frmBaloon> mWorker;
    QString mCountdown;
    uint mId = 0;
    bool mShown = false;
    bool mPending = false;
    bool mDirty = false;
    bool mSentOnce = false;
};

// The session's notification server as the balloons use it: whether there is one and what
// it can do (asked once, asynchronously), and the news it sends, handed to the notice it is
// about. It watches the server's name: a server that appears later takes the balloons over
// from their windows; one that goes is asked again through the bus (which may start it).
class NoticeServer : public QObject
{
    Q_OBJECT
public:
    enum class State { Unknown, Asking, Ready, Missing };

    static NoticeServer& instance();

    State state() const { return mState; }
    // The server reads markup in bodies: the texts are escaped for it.
    bool Markup() const { return mMarkup; }
    // Asks for the server's capabilities once; Changed follows the answer.
    void Ask();
    // Forgets what was learned (the tests start each case afresh).
    void Forget();

    // The calls of one notice; answers go to it while it lives.
    void Notify(BaloonNotice* notice, uint replacesId, const QString& summary,
                const QString& body, const QStringList& actions, bool quiet);
    void Close(uint id);
    void Register(uint id, BaloonNotice* notice);
    void Unregister(uint id);

Q_SIGNALS:
    // InUse() may have changed: the manager lends windows or notices afresh.
    void Changed();
    // The server is ready: notices that waited for it go out now.
    void Ready();

private Q_SLOTS:
    void OnActionInvoked(uint id, const QString& key);
    void OnClosed(uint id, uint reason);

private:
    NoticeServer();
    void SetMissing(const QString& why);
    void Connect();

    State mState = State::Unknown;
    bool mMarkup = false;
    bool mConnected = false;
    QHash<uint, QPointer<BaloonNotice>> mShown;
    QDBusServiceWatcher* mWatch = nullptr;
};
