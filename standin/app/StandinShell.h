// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The stand-in process: its windows (one explorer, one compose window per inspector), the
// D-Bus service, and the lifetime rule of an automation server: the process ends when it
// has no window and no client holds a reference, and not while a call is being answered.

#include "OlModel.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include "ComposeWindow.h"
#include "ExplorerWindow.h"

#include <map>

class StandinServer;

class StandinShell : public QObject
{
    Q_OBJECT
public:
    // Service: no window; the mail submission front end keeps it running until a quit.
    enum class Start { User, ComposeOnly, Automation, Service };
    // server may be null (no session bus): the windows work, nothing is exported.
    StandinShell(std::shared_ptr<OlModel::Model> model, StandinServer* server, Start start,
                 QObject* parent = nullptr);
    ~StandinShell() override;

    void showExplorer();
    int windowCount() const;
    ExplorerWindow* explorer() const { return m_explorer; }
    ComposeWindow* composeWindowFor(const OlModel::InspectorImpl* inspector) const;

Q_SIGNALS:
    // The process may end now (no window, no reference).
    void exitRequested();

private:
    void onInspectorOpened(OlModel::InspectorImpl* inspector);
    void onInspectorClosed(OlModel::InspectorImpl* inspector);
    void onExplorerCount(int count);
    void checkLifetime();

    std::shared_ptr<OlModel::Model> m_model;
    StandinServer* m_server;
    QPointer<ExplorerWindow> m_explorer;
    std::map<const OlModel::InspectorImpl*, QPointer<ComposeWindow>> m_compose;
    bool m_mayExit;
    QTimer m_grace;
};
