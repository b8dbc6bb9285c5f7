/*
 * Gives the snapshot commands a Qt application over the simulated machine and moves its virtual
 * time on in small steps until the caller's flag is set, held back to a second clock if one is
 * given.
 */
#include "velmot/selftest/kit/SnapshotStage.hpp"

namespace velmot {

namespace {

// QApplication keeps a reference to argc and uses argv while it lives, so both have static
// storage.
int argc = 1;
char name[] = "velmot";
char* argv[] = { name, nullptr };

platform::sim::SimOptions callersHome()
{
    platform::sim::SimOptions options;
    options.temporaryHome = false;
    return options;
}

} // namespace

SnapshotStage::Application::Application()
{
    if (!QApplication::instance())
        made.emplace(argc, argv);
}

SnapshotStage::SnapshotStage()
    : env_(callersHome())
    , pump_(env_.runLoop())
    , environment_(env_.platform().workspace)
{
}

void SnapshotStage::runUntil(const bool& done)
{
    while (!done)
        env_.advance(platform::Seconds(0.1));
}

void SnapshotStage::runUntil(const bool& done, const platform::Clock& pace)
{
    // Steps of a display's frame, each drawn before the next.
    constexpr platform::Seconds kFrame { 1.0 / 60 };
    auto start = pace.uptime();
    platform::Seconds played { 0 };
    while (!done) {
        env_.advance(kFrame);
        played += kFrame;
        // Negative after a slow frame, and then the next one follows without a sleep.
        auto ahead = start + played - pace.uptime();
        if (ahead > platform::Seconds::zero())
            pace.sleepFor(ahead, platform::ClockKind::uptime);
    }
}

} // namespace velmot
