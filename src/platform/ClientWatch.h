// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>

// Tells at once when an instance of the mail client appears or goes, instead of leaving the
// holding engine to notice it on its next look at the process list. The program's watch is
// the session bus's word on who owns the client's name (OlDBus::CreateClientWatch); tests
// drive one of their own. An instance is named by an opaque text (the bus's unique name of
// its owner), the same for as long as that instance runs and never reused.
class ClientWatch : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // The instance that runs now; empty when none (or when it cannot be told).
    virtual QString owner() = 0;

Q_SIGNALS:
    // A new instance runs (it can be attached to now).
    void appeared(const QString& owner);
    // That instance has gone (ended, or killed).
    void vanished(const QString& owner);
};
