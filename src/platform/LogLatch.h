// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <source_location>

// Keeps a condition that lasts from filling the log once a tick: a failure is worth a line
// when it starts (or fails in another way than before) and when it ends, not on every retry.
// Conditions are named by a key, usually the place in the code (Site) plus the object.
namespace LogLatch
{

// True when the condition starts failing now, or fails with another detail than last time.
bool Starts(const QString& key, const QString& detail);
// True when the condition was failing and is not any more; it is forgotten then.
bool Ends(const QString& key);
// Whether the condition is failing now.
bool IsFailing(const QString& key);
// A key for a place in the code: file and line of the caller.
QString Site(std::source_location where = std::source_location::current());

} // namespace LogLatch
