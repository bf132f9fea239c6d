// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the holding engine's tests share: a private database, a clock the test moves, a
// process watch the test answers, and the stand-in's in-process model as the mail client.

#include "OlModel.h"
#include "notify/clsWinMngr.h"
#include "notify/frmBaloon.h"
#include "outlook/clsInsMngr.h"
#include "outlook/clsMessegeHolding.h"
#include "outlook/mdlOlap.h"
#include "outlook/mdlProcess.h"
#include "platform/Clock.h"
#include "platform/SafeExtLoader.h"
#include "util/TestDb.h"
#include "windows/frmSettings.h"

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

class EngineFixture
{
public:
    static constexpr qint32 DelaySeconds = 30;

    explicit EngineFixture(const QString& version = QStringLiteral("16.0.0.0"))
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
        mdlOlap::OlapWaitCount = 0;
        mdlOlap::ReleaseOutlook();
        clsMessegeHolding::bNoExplorer = false;
        model = OlModel::Model::create({.storeDir = storeDir.path(), .version = version});
        // The balloons read recipients and send through SafeExt over the same model.
        safeExt = std::make_unique<OlModel::SafeExtFactory>(model);
        SafeExtLoader::SetFactory(safeExt.get());
        settings.SetDelayTime(DelaySeconds);
        engine = std::make_unique<clsMessegeHolding>();
        engine->set_opener(&settings);
    }

    ~EngineFixture()
    {
        engine.reset();
        mdlOlap::ReleaseOutlook();
        mdlOlap::OlapWaitCount = 0;
        mdlOlap::SetOutlookFactory({});
        SafeExtLoader::SetFactory(nullptr);
        mdlProcess::SetProcessFinder({});
        Clock::setInstance(nullptr);
    }

    void pulse(int times = 1)
    {
        for (int i = 0; i < times; ++i) {
            clock.current = clock.current.addSecs(1);
            engine->pulse();
        }
    }

    clsWinMngr& winMng() { return *engine->WinMng; }
    const QList<frmBaloon*>& balloons() { return engine->WinMng->Balloons(); }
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
    bool available = true;
    TestDb db;
    QTemporaryDir storeDir;
    std::shared_ptr<OlModel::Model> model;
    std::unique_ptr<OlModel::SafeExtFactory> safeExt;
    frmSettings settings;
    std::unique_ptr<clsMessegeHolding> engine;
};
