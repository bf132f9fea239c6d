// SPDX-License-Identifier: GPL-3.0-or-later
#include "outlook/clsInsMngr.h"

#include "outlook/clsInsClient.h"
#include "outlook/mdlOlap.h"

clsInsMngr::clsInsMngr(QObject* parent) : QObject(parent) {}

clsInsMngr::~clsInsMngr()
{
    half_cleanup();
}

void clsInsMngr::set_opener(clsMessegeHolding* p_opener)
{
    opener = p_opener;
}

void clsInsMngr::setManager(Ol::InspectorsPtr olsm)
{
    if (m_olsm) {
        disconnect(m_olsm.get(), nullptr, this, nullptr);
    }
    m_olsm = std::move(olsm);
    if (!m_olsm) {
        return;
    }
    connect(m_olsm.get(), &Ol::Inspectors::NewInspector, this, &clsInsMngr::m_olsm_NewInspector,
            Qt::DirectConnection);
    // The collection may change while it is walked (a window closing): the count is read
    // once, as enumerating it would.
    const int count = m_olsm->Count();
    for (int i = 1; i <= count; ++i) {
        addInspector(m_olsm->Item(i));
    }
}

void clsInsMngr::m_olsm_NewInspector(Ol::InspectorPtr Inspector)
{
    addInspector(Inspector);
}

void clsInsMngr::addInspector(const Ol::InspectorPtr& Inspector)
{
    auto client = std::make_unique<clsInsClient>();
    client->setIns(Inspector);
    client->setManager(this);
    Clients.push_back(std::move(client));
}

void clsInsMngr::pulse()
{
    // A removal does not advance the index: the next client has moved into its place.
    size_t i = 0;
    while (i < Clients.size()) {
        if (Clients[i]->bClose) {
            Clients.erase(Clients.begin() + static_cast<std::ptrdiff_t>(i));
            if (Clients.empty()) {
                // The last tracked window has gone: ask the engine to let go of the client.
                mdlOlap::OlapWaitCount = 10;
            }
        } else {
            Clients[i]->pulse();
            ++i;
        }
    }
}

void clsInsMngr::half_cleanup()
{
    if (m_olsm) {
        disconnect(m_olsm.get(), nullptr, this, nullptr);
        m_olsm.reset();
    }
    while (!Clients.empty()) {
        Clients.erase(Clients.begin());
    }
}
