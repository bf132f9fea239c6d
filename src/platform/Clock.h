// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>

// The one source of "now" for everything that computes release times, countdowns and
// state-machine timings. Tests swap in a clock they can advance.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const;

    static QDateTime Now() { return instance().now(); }
    static const Clock& instance();
    // Takes no ownership; pass nullptr to return to the system clock.
    static void setInstance(const Clock* clock);
};
