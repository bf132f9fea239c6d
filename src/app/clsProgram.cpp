// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/clsProgram.h"

#include "base/mdlApp.h"
#include "base/mdlRunning.h"
#include "chrome/CursorBlink.h"
#include "data/mdlDB.h"
#include "notify/DeliveryNotices.h"
#include "notify/clsWinMngr.h"
#include "outlook/clsBridge.h"
#include "outlook/clsMessegeHolding.h"
#include "platform/Dialogs.h"
#include "platform/OlDeliveries.h"
#include "platform/OlSubscribers.h"
#include "windows/frmSettings.h"
#include "windows/frmWaiting.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QSystemTrayIcon>

Q_LOGGING_CATEGORY(lcTick, "zaft.tick")
Q_LOGGING_CATEGORY(lcProgram, "zaft.app")

clsProgram::clsProgram()
    : mBridge(std::make_unique<clsBridge>()), mWindow(std::make_unique<frmSettings>(&Settings))
{
    frmSettings* window = mWindow.get();
    connect(mBridge.get(), &clsBridge::StateChanged, window, [this] {
        mWindow->ShowBridge(mBridge->State(), mBridge->Port(), mBridge->Fingerprint(),
                            mBridge->LastError());
    });
    connect(
        mBridge.get(), &clsBridge::KeepsFailing, window,
        [this](const QString& why) {
            QString text = mdlDB::WordOrEmpty(QStringLiteral("BridgeKeepsFailing"));
            if (text.isEmpty()) {
                text = QStringLiteral("Zaft cannot run the bridge for your mail programs (%1).");
            }
            // The box blocks every window of Zaft until it is answered, and those stay on top: a
            // box of no window would open under them, out of reach (the first start shows the
            // settings and Accounts windows just when a port held by someone else makes the
            // bridge fail). It belongs to the window in front, else to the settings window.
            QWidget* owner = QApplication::activeWindow();
            if (owner && !owner->isVisible()) {
                owner = nullptr; // a window just hidden may still be called the active one
            }
            if (!owner && mWindow->isVisible()) {
                owner = mWindow.get();
            }
            Dialogs::MsgBox(
                owner,
                text.replace(QStringLiteral("%1"), QString(QChar(0x2068)) + why + QChar(0x2069)),
                Dialogs::Icon::Information, Dialogs::Buttons::Ok);
        },
        Qt::QueuedConnection);
    connect(window, &frmSettings::HoldingWanted, this, &clsProgram::CreateHolding);
    connect(window, &frmSettings::HoldingReleased, this, &clsProgram::ReleaseHolding);
    connect(window, &frmSettings::Timer1Tick, this, &clsProgram::Tick);
    connect(window, &frmSettings::ShowAllWanted, this, [this] {
        if (mWinMng) {
            mWinMng->ShowAll();
        }
    });
    connect(window, &frmSettings::WaitingWanted, this, &clsProgram::ShowWaiting);
    // Every load of the settings may bring another language: the balloons are laid out
    // again on the engine's next tick.
    connect(&Settings, &clsSettings::Loaded, this, [this] {
        if (mHoldMng) {
            mHoldMng->bChangeLang = true;
        }
        // Every load is the user's word on the bridge: at start, and after each save.
        mBridge->SetWanted(BridgeWanted());
    });
}

clsProgram::~clsProgram()
{
    ReleaseHolding();
    mBridge.reset();
}

bool clsProgram::BridgeWanted() const
{
    return Settings.HoldBridge() &&
           qEnvironmentVariable("ZAFT_BRIDGE").compare(QLatin1String("off"), Qt::CaseInsensitive) != 0;
}

void clsProgram::Start()
{
    // A settings window left open does not repaint its text cursor all day.
    CursorBlink::Install();
    // A mail the mail client cannot deliver is told about outside its window too.
    if (!mDeliveries) {
        mDeliveries = new OlDeliveries(this);
        mNotices = new DeliveryNotices(mDeliveries, this);
        connect(mNotices, &DeliveryNotices::openRequested, this, &clsProgram::ShowDelivery);
        // No notification server: the tray icon's message, where there is one, says it.
        connect(mNotices, &DeliveryNotices::unshown, this,
                [this](const QString& summary, const QString& body, const QString& key) {
                    QSystemTrayIcon* tray = mWindow->TrayIcon;
                    if (!tray || !tray->isVisible() || !QSystemTrayIcon::supportsMessages()) {
                        return;
                    }
                    mTrayMessageKey = key;
                    // The icon may have been made anew since the last message.
                    connect(tray, &QSystemTrayIcon::messageClicked, this,
                            &clsProgram::TrayMessageClicked, Qt::UniqueConnection);
                    tray->showMessage(summary, body, QSystemTrayIcon::Warning);
                });
        mDeliveries->Start();
    }
    mWindow->Form_Load();
}

void clsProgram::CreateHolding()
{
    if (mHoldMng) {
        return;
    }
    mHoldMng = std::make_unique<clsMessegeHolding>(&Settings);
    // A mail client started to send at once waits for the programs registered for its sends
    // that run: without this, it could send before the engine has attached.
    QString why;
    if (!OlSubscribers::Register(QString::fromLatin1(mdlRunning::ServiceName), &why)) {
        qCWarning(lcProgram).noquote() << "cannot register with the mail client:" << why;
    }
    mWinMng = std::make_unique<clsWinMngr>();
    mWinMng->set_opener(mHoldMng.get());
    connect(mWinMng.get(), &clsWinMngr::ShowAllEnabled, mWindow.get(),
            &frmSettings::SetShowAllEnabled);
    // The exit releases the engine, its manager and the balloon that asked: it runs once the
    // balloon's pass has returned, never underneath it.
    connect(mWinMng.get(), &clsWinMngr::ExitRequested, mWindow.get(), &frmSettings::ManualExit,
            Qt::QueuedConnection);
}

frmWaiting* clsProgram::WaitingWindow() const
{
    return mWaiting;
}

void clsProgram::ShowWaiting()
{
    if (!mWaiting) {
        mWaiting = new frmWaiting(mHoldMng ? &mHoldMng->Mails : nullptr);
        mWaiting->set_opener(mWindow.get());
    } else if (!mWaiting->Mails() && mHoldMng) {
        mWaiting->SetMails(&mHoldMng->Mails);
    }
    if (mHoldMng) {
        mWaiting->SetParked(&mHoldMng->Parked);
    }
    mWaiting->WatchDeliveries();
    mWaiting->setWindowState(mWaiting->windowState() & ~Qt::WindowMinimized);
    mWaiting->show();
    mWaiting->raise();
    mWaiting->activateWindow();
}

void clsProgram::ShowDelivery(const QString& key)
{
    ShowWaiting();
    if (mWaiting) {
        mWaiting->ShowDelivery(key);
    }
}

void clsProgram::TrayMessageClicked()
{
    if (!mTrayMessageKey.isEmpty()) {
        ShowDelivery(mTrayMessageKey);
    }
}

void clsProgram::ReleaseHolding()
{
    // The list lets go of the held mails before they go; at exit the window goes too.
    if (mWaiting) {
        mWaiting->SetParked(nullptr);
        mWaiting->SetMails(nullptr);
        mWaiting->close();
    }
    // The balloons let go of the mail client first, then the engine lets go of it.
    if (mWinMng) {
        mWinMng->half_cleanup();
        mWinMng.reset();
    }
    mHoldMng.reset();
    // The end of Zaft: the bridge goes too, once nothing of Zaft's holds it.
    if (mdlApp::bClosing) {
        mBridge->SetWanted(false);
    }
}

void clsProgram::Tick()
{
    if (!mHoldMng) {
        return;
    }
    QElapsedTimer took;
    took.start();
    mHoldMng->pulse();
    // The engine may have gone during its own pulse (an exit asked from a balloon).
    if (mHoldMng) {
        // A mail sent now is held while the engine is attached to the client (from the
        // moment it looks at what kind of run it is until it lets go).
        const qint32 state = clsMessegeHolding::OlsState;
        const bool holding = state == clsMessegeHolding::OLSUnknown2 ||
                             state == clsMessegeHolding::OLSMailTo ||
                             state == clsMessegeHolding::OLSSendTo ||
                             state == clsMessegeHolding::OLSExplor ||
                             state == clsMessegeHolding::OLSCleanUp;
        mWindow->SetHoldState(qint32(mHoldMng->Mails.Count()), holding);
    }
    if (lcTick().isDebugEnabled()) {
        // The tick's own time, without the counting below, which only the log needs.
        const double ms = took.nsecsElapsed() / 1e6;
        // The engine may have gone during its own pulse (an exit asked from a balloon).
        const clsWinMngr* manager = mWinMng.get();
        const qsizetype balloons = manager ? manager->Balloons().size() : 0;
        const int preparing = manager ? manager->PreparingCount() : 0;
        qCDebug(lcTick, "tick %.3f ms, %lld balloons, %d preparing", ms,
                static_cast<long long>(balloons), preparing);
    }
}
