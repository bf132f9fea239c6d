// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

// The mail client's bridge for the user's other mail programs (the stand-in run with
// --serve: SMTP on this machine and the Unix socket of zaft-sendmail), run and watched by
// Zaft while the user wants it: started when wanted, started again with a growing pause when
// it ends unexpectedly, the user told once when it keeps failing, stopped when no longer
// wanted and when Zaft ends.
class clsBridge : public QObject
{
    Q_OBJECT
public:
    enum States : qint32 {
        Off = 0,      // not wanted
        Starting = 1, // started, has not said where it takes mail yet
        Running = 2,  // takes mail
        Waiting = 3,  // ended; started again after a pause
    };

    explicit clsBridge(QObject* parent = nullptr);
    // Stops the bridge.
    ~clsBridge() override;

    // Starts or stops the bridge.
    void SetWanted(bool wanted);
    bool Wanted() const { return mWanted; }
    qint32 State() const { return mState; }
    // The SMTP port it listens on (0 until it said so, or when it takes mail by socket only).
    quint16 Port() const { return mPort; }
    // The SHA-256 fingerprint of the certificate it offers with STARTTLS ("AB:CD:..."), as
    // it said it; what a mail program must be shown before it trusts the bridge.
    const QString& Fingerprint() const { return mFingerprint; }
    // Why it is not running: the bridge's own last words, or how it ended.
    const QString& LastError() const { return mLastError; }
    // Ends in a row without a run that lasted.
    int Failures() const { return mFailures; }

    // The program and its arguments; tests put a program of their own in place.
    static std::function<QStringList()> Command;
    // The first pause before a start again; it doubles with every failure up to MaxPauseMs.
    static int FirstPauseMs;
    static constexpr int MaxPauseMs = 60000;
    // A run this long was no failure: the next pause starts from the first again.
    static constexpr int LastingRunMs = 30000;
    // Failures in a row after which the user is told.
    static constexpr int TellAfter = 3;

signals:
    void StateChanged();
    // The bridge keeps failing; told once per run of failures.
    void KeepsFailing(const QString& why);

private:
    void Start();
    // wait: until it has ended (the end of Zaft); else it ends on its own time.
    void Stop(bool wait);
    void ReadOutput();
    void Ended();
    void SetState(qint32 state);

    QProcess* mProcess = nullptr;
    QTimer mPause;
    QByteArray mOut;
    // What went wrong in this run, as the bridge said it.
    QString mRunError;
    qint64 mStartedMs = 0;
    bool mWanted = false;
    qint32 mState = Off;
    quint16 mPort = 0;
    QString mFingerprint;
    QString mLastError;
    int mFailures = 0;
    bool mTold = false;
};
