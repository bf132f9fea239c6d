// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the holding engine's tests share: a private database, a clock the test moves, a
// process watch the test answers, and the stand-in's in-process model as the mail client.

#include "OlModel.h"
#include "data/clsSettings.h"
#include "notify/clsWinMngr.h"
#include "notify/frmBaloon.h"
#include "outlook/clsInsMngr.h"
#include "outlook/clsMessegeHolding.h"
#include "outlook/mdlOlap.h"
#include "outlook/mdlProcess.h"
#include "platform/Clock.h"
#include "platform/SafeExtLoader.h"
#include "util/TestDb.h"

#include <QTemporaryDir>

#include <memory>
#include <stdexcept>

class FakeClock : public Clock
{
public:
    QDateTime now() const override { return current; }
    QDateTime current = QDateTime(QDate(2024, 3, 1), QTime(9, 0), Qt::UTC);
};

// The process watch as the test sets it: a process id, 0 (not running), or a failing search.
struct FakeProcessWatch {
    qint32 pid = 0;
    bool fails = false;
    int calls = 0;
};

// The client watch as the test drives it: which instance runs, and the news of one
// appearing or going.
class FakeClientWatch : public ClientWatch
{
public:
    QString owner() override { return current; }
    void appear(const QString& name)
    {
        current = name;
        emit appeared(name);
    }
    void vanish()
    {
        const QString gone = current;
        current.clear();
        emit vanished(gone);
    }
    QString current;
};

class EngineFixture
{
public:
    static constexpr qint32 DelaySeconds = 30;

    // withBalloons = false: the engine alone, with no view of its held mails.
    explicit EngineFixture(const QString& version = QStringLiteral("16.0.0.0"),
                           bool withBalloons = true)
    {
        Clock::setInstance(&clock);
        mdlProcess::SetProcessFinder([this](const QString& name) -> qint32 {
            ++watch.calls;
            lastSearched = name;
            if (watch.fails) {
                throw mdlProcess::ProcessError("ProcessInfo: the test says no");
            }
            return watch.pid;
        });
        mdlOlap::SetOutlookFactory([this]() -> Ol::ApplicationPtr {
            ++factoryCalls;
            if (!available || !model) {
                throw Ol::OlError("the mail client is not available");
            }
            return model->application();
        });
        mdlOlap::SetClientWatchFactory([this]() -> std::unique_ptr<ClientWatch> {
            auto made = std::make_unique<FakeClientWatch>();
            clientWatch = made.get();
            return made;
        });
        mdlOlap::OlapWaitCount = 0;
        mdlOlap::ReleaseOutlook();
        clsMessegeHolding::bNoExplorer = false;
        model = OlModel::Model::create({.storeDir = storeDir.path(), .version = version});
        // The balloons read recipients and send through SafeExt over the same model.
        safeExt = std::make_unique<OlModel::SafeExtFactory>(model);
        SafeExtLoader::SetFactory(safeExt.get());
        settings.SetDelayTime(DelaySeconds);
        engine = std::make_unique<clsMessegeHolding>(&settings);
        if (!withBalloons) {
            return;
        }
        winMngr = std::make_unique<clsWinMngr>();
        winMngr->set_opener(engine.get());
        // Where the tray menu's Show All would follow the manager.
        QObject::connect(winMngr.get(), &clsWinMngr::ShowAllEnabled,
                         [this](bool enabled) { showAllEnabled = enabled; });
    }

    ~EngineFixture()
    {
        // As the program does: the balloons let go of the client before the engine does.
        winMngr.reset();
        engine.reset();
        mdlOlap::ReleaseOutlook();
        mdlOlap::OlapWaitCount = 0;
        mdlOlap::SetOutlookFactory({});
        mdlOlap::SetClientWatchFactory({});
        SafeExtLoader::SetFactory(nullptr);
        mdlProcess::SetProcessFinder({});
        Clock::setInstance(nullptr);
    }

    // The program stopped and starts again: a new engine and balloon manager over the same
    // database and store (the mail client keeps running). Nothing is pulsed yet.
    void restart()
    {
        const bool withBalloons = winMngr != nullptr;
        winMngr.reset();
        engine.reset();
        mdlOlap::ReleaseOutlook();
        engine = std::make_unique<clsMessegeHolding>(&settings);
        if (withBalloons) {
            winMngr = std::make_unique<clsWinMngr>();
            winMngr->set_opener(engine.get());
        }
    }

    void pulse(int times = 1)
    {
        for (int i = 0; i < times; ++i) {
            clock.current = clock.current.addSecs(1);
            engine->pulse();
        }
    }

    clsWinMngr& winMng() { return *winMngr; }
    const QList<frmBaloon*>& balloons() { return winMngr->Balloons(); }
    clsInsMngr& insMng() { return *engine->InsMng; }
    qint32 state() const { return clsMessegeHolding::OlsState; }
    qint16 waitCount() const { return mdlOlap::OlapWaitCount; }

    // Names of the messages in one of the store's folders.
    // Subjects of one of the default folders, sorted: a folder's listing has no order.
    QStringList subjectsIn(int defaultFolder)
    {
        QStringList subjects;
        const auto entries = model->list(OlModel::Model::defaultFolderPath(defaultFolder));
        for (const OlModel::ListEntry& e : entries) {
            subjects << e.subject;
        }
        subjects.sort();
        return subjects;
    }

    FakeClock clock;
    FakeProcessWatch watch;
    QString lastSearched;
    int factoryCalls = 0;
    // The engine's client watch (owned by the engine).
    FakeClientWatch* clientWatch = nullptr;
    bool available = true;
    TestDb db;
    QTemporaryDir storeDir;
    std::shared_ptr<OlModel::Model> model;
    std::unique_ptr<OlModel::SafeExtFactory> safeExt;
    clsSettings settings;
    std::unique_ptr<clsMessegeHolding> engine;
    std::unique_ptr<clsWinMngr> winMngr;
    // What the tray menu's Show All shows now.
    bool showAllEnabled = false;
};
