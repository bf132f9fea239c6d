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

#include "platform/OlObjectModel.h"

namespace OlDBus
{

inline const QString ServiceName = QStringLiteral("org.zaft.Outlook");

Ol::ApplicationPtr CreateApplication(int timeoutMs = 10000);

} // namespace OlDBus
