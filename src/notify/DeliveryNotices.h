// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/DeliveryWatch.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

class OlDeliveries;
class QTimer;

// Tells the user, as desktop notifications (org.freedesktop.Notifications), about mail the
// mail client could not deliver: DeliveryWatch decides when and which, this puts it in the
// user's language and shows it. Each notice has one action, which opens the Waiting mail
// window on the mail it names (openRequested). Every call to the server is asynchronous; a
// notice updated while its call is under way goes out once more with the answer.
class DeliveryNotices : public QObject
{
    Q_OBJECT
public:
    // Listens to deliveries (which it does not own) from now on.
    explicit DeliveryNotices(OlDeliveries* deliveries, QObject* parent = nullptr);
    // Takes its notices back.
    ~DeliveryNotices() override;

    // A notice's texts and action as they go to the server.
    struct Text {
        QString summary;
        QString body;
        QString action;
    };
    static Text TextOf(const DeliveryWatch::Notice& notice);
    // The notice that the mail client is about to ask for the keyring to be unlocked.
    static Text PasswordText(const QString& account, const QString& purpose);

    const DeliveryWatch& Watch() const { return mWatch; }
    // The server's number of that notice (DeliveryWatch's id); 0 while none is shown.
    uint ServerId(const QString& id) const { return mShownIds.value(id).serverId; }

    static const QString ActionKey;

    // Looks again now: a grace may have run out (the grace timer's work; a test whose clock
    // moved calls it).
    void Check();
    // How long until the grace timer looks again; -1 while no grace runs.
    int GraceRemainingMs() const;

signals:
    // The user asked to see that mail in the Waiting mail window.
    void openRequested(const QString& key);
    // A notice went to the server (for the tests).
    void posted(const QString& id, const QString& summary, const QString& body);
    // The session has no notification server that took it: the program may show it another
    // way (the tray icon's message), whose click opens key.
    void unshown(const QString& summary, const QString& body, const QString& key);

private slots:
    void OnActionInvoked(uint id, const QString& key);
    void OnClosed(uint id, uint reason);

private:
    void Refreshed();
    void DeliveryChanged(const QString& key, const QString& state);
    void PasswordWanted(const QString& account, const QString& purpose);
    void Apply();
    void Send(const QString& id);
    void Arm();
    static qint64 NowMs();

    struct Shown {
        uint serverId = 0;
        bool pending = false;
        bool dirty = false;
        bool close = false;
        DeliveryWatch::Notice notice;
    };

    OlDeliveries* mDeliveries;
    DeliveryWatch mWatch;
    QHash<QString, Shown> mShownIds;
    // The server's number of the password notice shown per account (replaced, not piled up).
    QHash<QString, uint> mPasswordIds;
    QTimer* mGrace;
};
