// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/clsProgram.h"

#include "notify/clsWinMngr.h"
#include "outlook/clsMessegeHolding.h"
#include "windows/frmSettings.h"

#include <QElapsedTimer>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcTick, "zaft.tick")

clsProgram::clsProgram() : mWindow(std::make_unique<frmSettings>(&Settings))
{
    frmSettings* window = mWindow.get();
    connect(window, &frmSettings::HoldingWanted, this, &clsProgram::CreateHolding);
    connect(window, &frmSettings::HoldingReleased, this, &clsProgram::ReleaseHolding);
    connect(window, &frmSettings::Timer1Tick, this, &clsProgram::Tick);
    connect(window, &frmSettings::ShowAllWanted, this, [this] {
        if (mWinMng) {
            mWinMng->ShowAll();
        }
    });
    // Every load of the settings may bring another language: the balloons are laid out
    // again on the engine's next tick.
    connect(&Settings, &clsSettings::Loaded, this, [this] {
        if (mHoldMng) {
            mHoldMng->bChangeLang = true;
        }
    });
}

clsProgram::~clsProgram()
{
    ReleaseHolding();
}

void clsProgram::Start()
{
    mWindow->Form_Load();
}

void clsProgram::CreateHolding()
{
    if (mHoldMng) {
        return;
    }
    mHoldMng = std::make_unique<clsMessegeHolding>(&Settings);
    mWinMng = std::make_unique<clsWinMngr>();
    mWinMng->set_opener(mHoldMng.get());
    connect(mWinMng.get(), &clsWinMngr::ShowAllEnabled, mWindow.get(),
            &frmSettings::SetShowAllEnabled);
    // The exit releases the engine, its manager and the balloon that asked: it runs once the
    // balloon's pass has returned, never underneath it.
    connect(mWinMng.get(), &clsWinMngr::ExitRequested, mWindow.get(), &frmSettings::ManualExit,
            Qt::QueuedConnection);
}

void clsProgram::ReleaseHolding()
{
    // The balloons let go of the mail client first, then the engine lets go of it.
    if (mWinMng) {
        mWinMng->half_cleanup();
        mWinMng.reset();
    }
    mHoldMng.reset();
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
        // The engine may have gone during its own pulse (an exit asked from a balloon).
        const clsWinMngr* manager = mWinMng.get();
        const qsizetype balloons = manager ? manager->Balloons().size() : 0;
        const int preparing = manager ? manager->PreparingCount() : 0;
        qCDebug(lcTick, "tick %.3f ms, %lld balloons, %d preparing", took.nsecsElapsed() / 1e6,
                static_cast<long long>(balloons), preparing);
    }
}
