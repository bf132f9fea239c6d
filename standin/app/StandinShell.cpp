// SPDX-License-Identifier: GPL-3.0-or-later
#include "StandinShell.h"

#include "ComposeWindow.h"
#include "ExplorerWindow.h"
#include "ModelObjects.h"
#include "StandinServer.h"

using namespace OlModel;

namespace
{
// How long a process started by automation waits for its first client.
constexpr int AutomationGraceMs = 15000;
} // namespace

// Only an automation start begins with m_mayExit false, so it cannot exit before a client attaches
// or the grace timer runs out; every other start may exit as soon as nothing holds it.
StandinShell::StandinShell(std::shared_ptr<Model> model, StandinServer* server, Start start,
                           QObject* parent)
    : QObject(parent), m_model(std::move(model)), m_server(server),
      m_mayExit(start != Start::Automation)
{
    connect(m_model.get(), &Model::inspectorOpened, this, &StandinShell::onInspectorOpened);
    connect(m_model.get(), &Model::inspectorClosed, this, &StandinShell::onInspectorClosed);
    connect(m_model.get(), &Model::explorerCountChanged, this, &StandinShell::onExplorerCount);
    // Queued, so the exit rule is checked from the event loop after the change that emitted the
    // signal has finished.
    connect(m_model.get(), &Model::windowsChanged, this, &StandinShell::checkLifetime,
            Qt::QueuedConnection);
    connect(m_model.get(), &Model::quitRequested, this, [this] {
        m_mayExit = true;
        checkLifetime();
    });
    if (m_server) {
        connect(m_server, &StandinServer::lifetimeChanged, this, &StandinShell::checkLifetime,
                Qt::QueuedConnection);
        connect(m_server, &StandinServer::showExplorerRequested, this, &StandinShell::showExplorer);
    }
    if (start == Start::Automation) {
        m_grace.setSingleShot(true);
        connect(&m_grace, &QTimer::timeout, this, [this] {
            m_mayExit = true;
            checkLifetime();
        });
        // If no client has attached after 15 s, the process may end once it also has no window and
        // no call in hand.
        m_grace.start(AutomationGraceMs);
    }
}

StandinShell::~StandinShell()
{
    if (m_explorer)
        delete m_explorer;
    // A QPointer is null when its window has already been deleted, so only live windows are
    // deleted here.
    for (auto& [insp, w] : m_compose)
        if (w)
            delete w;
}

void StandinShell::showExplorer()
{
    m_model->userStart(); // the window follows from the explorer count
    if (m_explorer) {
        m_explorer->show();
        m_explorer->raise();
        m_explorer->activateWindow();
    }
}

int StandinShell::windowCount() const
{
    // Explorers, front ends and open inspectors all hold the process: 0 explorers, 1 front end and
    // 0 inspectors give 1, so no exit.
    return m_model->explorerCount() + m_model->frontEndCount() +
           int(m_model->openInspectors().size());
}

ComposeWindow* StandinShell::composeWindowFor(const InspectorImpl* inspector) const
{
    auto it = m_compose.find(inspector);
    return it == m_compose.end() ? nullptr : it->second.data();
}

void StandinShell::onInspectorOpened(InspectorImpl* inspector)
{
    auto* w = new ComposeWindow(m_model, inspector);
    m_compose[inspector] = w;
    w->show();
    w->raise();
}

void StandinShell::onInspectorClosed(InspectorImpl* inspector)
{
    auto it = m_compose.find(inspector);
    if (it == m_compose.end())
        return;
    if (it->second)
        it->second->closeFromModel();
    m_compose.erase(it);
}

void StandinShell::onExplorerCount(int count)
{
    // One window serves any positive count: a count going from 1 to 2 opens nothing; only 0 closes
    // it.
    if (count > 0 && !m_explorer) {
        m_explorer = new ExplorerWindow(m_model);
        m_explorer->show();
    } else if (count == 0 && m_explorer) {
        m_explorer->closeFromModel();
        // Cleared so that a later positive count builds a new window.
        m_explorer = nullptr;
    }
}

void StandinShell::checkLifetime()
{
    const quint32 refs = m_server ? m_server->totalReferences() : 0;
    const bool busy = m_server && m_server->busy();
    if (refs > 0)
        m_mayExit = true; // a client has attached: its release ends an automation start
    // The process ends only when all four hold: exit allowed, no references, not busy and no
    // window.
    if (m_mayExit && refs == 0 && !busy && windowCount() == 0)
        emit exitRequested();
}
