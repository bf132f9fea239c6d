// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "data/clsSettings.h"

#include <QObject>
#include <QPointer>

#include <memory>

class clsBridge;
class clsMessegeHolding;
class clsWinMngr;
class DeliveryNotices;
class OlDeliveries;
class frmSettings;
class frmWaiting;

// The one place where the program is put together: the settings, the settings window (the
// start-up window), and, once start-up asks for them, the holding engine with its held mails
// and the balloon manager that shows them. Every other part knows only what lies below it;
// the connections between them are made here.
class clsProgram : public QObject
{
    Q_OBJECT
public:
    clsProgram();
    ~clsProgram() override;

    // The start-up sequence (the settings window's load handler).
    void Start();

    frmSettings& Window() { return *mWindow; }
    // Empty before start-up asked for them and after exit let them go.
    clsMessegeHolding* HoldMng() const { return mHoldMng.get(); }
    clsWinMngr* WinMng() const { return mWinMng.get(); }
    clsBridge& Bridge() { return *mBridge; }
    // The list of waiting mail while it is open.
    frmWaiting* WaitingWindow() const;
    // Opens the list of waiting mail (or brings the open one to the front).
    void ShowWaiting();
    // Opens it on the row of the mail client's waiting mail with that key (selected as soon
    // as the window has read its list).
    void ShowDelivery(const QString& key);
    // The notices about the mail client's deliveries; nullptr before start-up.
    DeliveryNotices* Notices() const { return mNotices; }

    clsSettings Settings;

private:
    void CreateHolding();
    void ReleaseHolding();
    void Tick();
    void TrayMessageClicked();

    // The settings' "Hold mail from my mail programs", unless ZAFT_BRIDGE=off (the bridge is
    // run some other way: a systemd unit, a test).
    bool BridgeWanted() const;

    std::unique_ptr<clsBridge> mBridge;
    std::unique_ptr<frmSettings> mWindow;
    std::unique_ptr<clsMessegeHolding> mHoldMng;
    std::unique_ptr<clsWinMngr> mWinMng;
    QPointer<frmWaiting> mWaiting;
    // The mail client's waiting mail, heard for the notices while Zaft runs.
    OlDeliveries* mDeliveries = nullptr;
    DeliveryNotices* mNotices = nullptr;
    // The mail the tray icon's last delivery message named.
    QString mTrayMessageKey;
};
