// SPDX-License-Identifier: GPL-3.0-or-later
#include "outlook/clsInsClient.h"

#include "outlook/clsInsMngr.h"
#include "outlook/clsMessegeHolding.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QPointer>

Q_LOGGING_CATEGORY(lcInsClient, "zaft.inspectors")

clsInsClient::clsInsClient(QObject* parent) : QObject(parent) {}

clsInsClient::~clsInsClient()
{
    ReleaseSources();
}

void clsInsClient::setManager(clsInsMngr* p_manager)
{
    manager = p_manager;
}

void clsInsClient::setIns(Ol::InspectorPtr p_ins)
{
    if (m_ins) {
        disconnect(m_ins.get(), nullptr, this, nullptr);
    }
    m_ins = std::move(p_ins);
    if (m_ins) {
        connect(m_ins.get(), &Ol::Inspector::CloseEvent, this, &clsInsClient::m_ins_Close,
                Qt::DirectConnection);
    }
    pulse();
}

void clsInsClient::pulse()
{
    if (m_msg || !m_ins) {
        return;
    }
    try {
        const Ol::ItemPtr item = m_ins->CurrentItem();
        Ol::MailItemPtr mail = item ? item->asMailItem() : nullptr;
        if (mail) {
            m_msg = std::move(mail);
            connect(m_msg.get(), &Ol::MailItem::Send, this, &clsInsClient::m_msg_Send,
                    Qt::DirectConnection);
        }
    } catch (const std::exception& e) {
        // Not readable now; looked at again on the next pulse.
        qCDebug(lcInsClient) << "cannot read the window's item:" << e.what();
    }
}

void clsInsClient::m_ins_Close()
{
    bClose = true;
}

void clsInsClient::m_msg_Send(bool& Cancel)
{
    // Holding the mail may show a message box (a balloon that cannot start), in whose event
    // loop the engine can stop the tracking and delete this client: afterwards nothing of it
    // is touched unless it still lives.
    const QPointer<clsInsClient> self(this);
    const Ol::MailItemPtr mail = m_msg;
    if (manager && manager->opener) {
        manager->opener->client_item_send(mail, Cancel);
    }
    if (!self) {
        return;
    }
    // The mail object is in the middle of raising this very event: its references are given
    // back once the event has returned, but its events stop now.
    Ol::InspectorPtr ins = std::move(m_ins);
    Ol::MailItemPtr msg = std::move(m_msg);
    m_ins.reset();
    m_msg.reset();
    if (ins) {
        disconnect(ins.get(), nullptr, this, nullptr);
    }
    if (msg) {
        disconnect(msg.get(), nullptr, this, nullptr);
    }
    if (QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [ins = std::move(ins), msg = std::move(msg)]() mutable {
                msg.reset();
                ins.reset();
            },
            Qt::QueuedConnection);
    }
    bClose = true;
}

void clsInsClient::ReleaseSources()
{
    if (m_msg) {
        disconnect(m_msg.get(), nullptr, this, nullptr);
        m_msg.reset();
    }
    if (m_ins) {
        disconnect(m_ins.get(), nullptr, this, nullptr);
        m_ins.reset();
    }
}
