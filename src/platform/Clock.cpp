// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Clock.h"

namespace
{
// The current clock starts as the system clock, and setInstance falls back to it on null, so
// instance never dereferences null.
const Clock systemClock;
const Clock* current = &systemClock;
} // namespace

QDateTime Clock::now() const
{
    return QDateTime::currentDateTime();
}

const Clock& Clock::instance()
{
    return *current;
}

void Clock::setInstance(const Clock* clock)
{
    current = clock ? clock : &systemClock;
}
