// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/OlObjectModel.h"

#include <QObject>

#include <memory>
#include <vector>

class clsInsClient;
class clsMessegeHolding;

// Compose-window tracking, for a mail client that runs without a main window. Holds the
// client's inspectors collection and one clsInsClient per open item window; a Send from a
// tracked window is held by the engine like any other. When the last tracked window has
// gone, it asks the engine to let go of the mail client (OlapWaitCount = 10).
class clsInsMngr : public QObject
{
    Q_OBJECT
public:
    explicit clsInsMngr(QObject* parent = nullptr);
    // Stops tracking and drops every client.
    ~clsInsMngr() override;

    // The engine; the clients reach it through this.
    clsMessegeHolding* opener = nullptr;

    void set_opener(clsMessegeHolding* p_opener);
    // Starts tracking: keeps the collection (its NewInspector events arrive from now on) and
    // adds a client for every inspector it holds now, in its order.
    void setManager(Ol::InspectorsPtr olsm);
    void m_olsm_NewInspector(Ol::InspectorPtr Inspector);
    void addInspector(const Ol::InspectorPtr& Inspector);
    // Drops finished clients (the last one's removal requests the release) and pulses the rest.
    void pulse();
    // Stops tracking: no more NewInspector, every client removed.
    void half_cleanup();

    // Read-only view, for diagnostics and tests.
    int clientCount() const { return static_cast<int>(Clients.size()); }
    bool isTracking() const { return m_olsm != nullptr; }

private:
    Ol::InspectorsPtr m_olsm;
    std::vector<std::unique_ptr<clsInsClient>> Clients;
};
