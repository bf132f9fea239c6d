// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QList>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

// A desktop notification server (org.freedesktop.Notifications) for the tests, on a bus
// connection of its own so that the code under test talks to it as to another program. It
// records every call, keeps the notifications it shows, and does what a user does to them:
// press a button, dismiss one.
class FakeNotifyServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString method; // "Notify" or "CloseNotification"
        uint id = 0;    // the number answered or closed
        uint replacesId = 0;
        QString appName;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int timeout = -1;
        // When it came, in seconds on CLOCK_MONOTONIC (the clock other test processes can
        // read too: Python's time.monotonic).
        double monotonic = 0;
    };

    explicit FakeNotifyServer(QStringList capabilities = {QStringLiteral("actions"),
                                                          QStringLiteral("body")});
    ~FakeNotifyServer() override;

    // Takes the well-known name; false when it cannot.
    bool Start();
    // Gives the name up: the server has gone.
    void Stop();

    const QList<Call>& calls() const { return mCalls; }
    QList<Call> calls(const QString& method) const;
    // The notifications on the screen now, by number, as last sent.
    const QMap<uint, Call>& shown() const { return mShown; }

    // The user presses the button of that key, or dismisses the notification.
    void Invoke(uint id, const QString& key);
    void Dismiss(uint id);

public Q_SLOTS:
    // The bus's methods.
    QStringList GetCapabilities();
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int timeout);
    void CloseNotification(uint id);
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion);

private:
    void Emit(const QString& signal, const QList<QVariant>& args);

    QDBusConnection mBus;
    QStringList mCapabilities;
    QList<Call> mCalls;
    QMap<uint, Call> mShown;
    uint mNext = 1;
    bool mStarted = false;
};
