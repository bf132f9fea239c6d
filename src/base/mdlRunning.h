// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

// The running instance's door on the session bus. The single-instance lock decides which
// process runs; the one that runs owns the well-known name org.zaft.Zaft and answers
// org.freedesktop.Application.Activate on /org/zaft/Zaft by showing its settings window.
// A second start calls that method and ends: a launcher click always shows the program, also
// on a desktop without a notification area, where the window is the only way back to it.
namespace mdlRunning
{

inline constexpr char ServiceName[] = "org.zaft.Zaft";
inline constexpr char ObjectPath[] = "/org/zaft/Zaft";

// Owns the name and calls onActivate on the UI thread for every Activate call. False when
// there is no session bus or the name is taken; Zaft then runs on without the door.
bool Serve(std::function<void()> onActivate);

// Asks the running instance to show itself. It may still be starting (it takes the lock before
// it opens the door), so this waits up to timeoutMs for the name to appear. Writes nothing.
// False when no instance answered.
bool ActivateRunning(int timeoutMs = 5000);

} // namespace mdlRunning
