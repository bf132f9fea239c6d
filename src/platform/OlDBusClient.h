// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The object model over the D-Bus session bus: the Ol:: interfaces as proxies of the
// running Outlook stand-in (bus name org.zaft.Outlook; interface in docs/standin.md).
// This is what the program's GetOutlook creates.
//
// - CreateApplication starts the stand-in when the name has no owner, by D-Bus activation
//   or, when the bus cannot activate it, by starting Outlook.exe from the program's folder
//   (with --automation), and waits at most timeoutMs for the name. It throws Ol::OlError
//   when the stand-in cannot be reached.
// - One session per running instance: attaching again to the same instance while any object
//   of it is still held returns the same application object (or attaches the same event
//   object again), so the instance raises each event to this process once.
// - Every proxy is one reference held in the stand-in; the last shared_ptr to it gives the
//   reference back. The stand-in lives while any is held (and drops all of a process's
//   references when its bus connection goes).
// - Calls are synchronous; a failed call throws Ol::OlError with the stand-in's message.
//   Calls go to the instance attached to, never start a new one: once that instance has
//   gone, they fail.
// - Events are delivered on the thread that created the application (the UI thread) from
//   the event loop. ItemSend and Send are answered with the handlers' Cancel; the stand-in
//   waits for that answer and goes on sending only when it is false.
// - Each proxy carries the dynamic properties "olDBusService" and "olDBusPath" (its owner's
//   unique bus name and its object path), which the SafeExt plug-in uses to find the item.

#include "platform/ClientWatch.h"
#include "platform/OlObjectModel.h"

#include <memory>

namespace OlDBus
{

inline const QString ServiceName = QStringLiteral("org.zaft.Outlook");

Ol::ApplicationPtr CreateApplication(int timeoutMs = 10000);

// Watches the owner of the stand-in's bus name on the session bus: appeared when it gains an
// owner, vanished when it loses one (a replaced owner is both). Without a session bus it
// reports nothing and owner() is empty.
std::unique_ptr<ClientWatch> CreateClientWatch();

} // namespace OlDBus
