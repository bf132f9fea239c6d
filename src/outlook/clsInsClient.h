// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/OlObjectModel.h"

#include <QObject>

class clsInsMngr;

// One tracked item window: receives the window's Close event and, once the window's item is
// known to be a mail item, the mail's Send event, which it hands to the engine.
class clsInsClient : public QObject
{
    Q_OBJECT
public:
    explicit clsInsClient(QObject* parent = nullptr);
    // Lets go of the window and its item.
    ~clsInsClient() override;

    // Finished: the manager drops this client on its next pulse.
    bool bClose = false;

    void setManager(clsInsMngr* p_manager);
    // Starts watching the window, and looks at its item at once.
    void setIns(Ol::InspectorPtr p_ins);
    // Takes the window's item as a mail item while none is known yet.
    void pulse();

    void m_ins_Close();
    void m_msg_Send(bool& Cancel);

    // Read-only view, for diagnostics and tests.
    bool hasMail() const { return m_msg != nullptr; }

private:
    // Stops both event sources and gives their references back.
    void ReleaseSources();

    clsInsMngr* manager = nullptr;
    Ol::InspectorPtr m_ins;
    Ol::MailItemPtr m_msg;
};
