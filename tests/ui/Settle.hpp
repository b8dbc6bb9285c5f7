#pragma once

#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/ui/platform/QtEventPump.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <gtest/gtest.h>

namespace velmot::test {

// Runs the simulated machine's work and Qt's events until neither has anything left to do now:
// the machine has settled and Qt then delivered no event. Each may hand work to the other, so this
// takes as many rounds as that goes on; work that never rests fails the test instead of hanging
// it. Timers not yet due (on either clock) are not work left to do now. Main thread only.
inline void settle(platform::sim::SimEnvironment& env)
{
    // Counts what Qt delivers to objects on the main thread, whatever the receiver.
    class Deliveries final : public QObject {
    public:
        Deliveries() { QCoreApplication::instance()->installEventFilter(this); }
        ~Deliveries() override { QCoreApplication::instance()->removeEventFilter(this); }
        bool eventFilter(QObject*, QEvent*) override
        {
            ++count;
            return false;
        }
        int count = 0;
    };

    constexpr int kRounds = 1000;
    Deliveries deliveries;
    for (int round = 0; round < kRounds; ++round) {
        env.runUntilIdle();
        deliveries.count = 0;
        platform::QtEventPump::deliver();
        if (deliveries.count == 0)
            return;
    }
    ADD_FAILURE() << "Qt and the simulated machine still had work after " << kRounds << " rounds";
}

} // namespace velmot::test
