// The agent while the person is away: sleep, the screen lock and a switch of user end the take.
#include "velmot/app/RunAgent.hpp"

#include "velmot/platform/NotificationNames.hpp"

namespace velmot {

// --- Sleep, lock and user switch -------------------------------------------------------------------

void RunAgent::watchAbsence()
{
    // The handlers hold the agent weakly through self_, which is declared last in the class and so
    // goes first when the agent is destroyed; a notification that arrives after that does nothing.
    std::weak_ptr<RunAgent*> self = self_;
    auto observe = [&](platform::NotificationCenter& centre, std::string_view name) {
        observers_.push_back(centre.observe(std::string(name), nullptr, [self](const platform::Notification& n) {
            if (auto agent = self.lock())
                (*agent)->absent(n.name);
        }));
    };
    for (auto name : { platform::names::workspaceWillSleep, platform::names::sessionDidResignActive, platform::names::workspaceDidWake, platform::names::sessionDidBecomeActive })
        observe(platform_.workspaceCenter, name);
    for (auto name : { platform::names::screenIsLocked, platform::names::screenIsUnlocked })
        observe(platform_.distributedCenter, name);
}

void RunAgent::absent(const std::string& name)
{
    double now = platform_.clock.uptime().count();
    // Told of each name before the early return below, so the recall also hears of names that map
    // to no absence and of those that come before the monitor and the take session exist.
    recall_->onScreen().note(name, now);
    auto absence = absenceFrom(name);
    if (!absence || !monitor_ || !take_)
        return;
    auto flags = [this] { return platform_.keyboard.modifierFlags(platform::FlagsState::combinedSession); };
    // Only pressBegan is read here and now. The resync, busy and locked checks go in as callables,
    // so they run only if and when away_ calls them, and see the state of that moment.
    auto cut = away_.interruption(*absence, now,
        { take_->pressBegan(), [&] { return monitor_->resync(flags()).has_value(); }, [this] { return busy(); },
            [this] { return monitor_->mode() == HotkeyMonitor::Mode::locked; } });
    if (!cut)
        return;
    // Being in flight decides only this log line; the interrupt and the reset below run for each
    // cut.
    if (cut->inFlight)
        stamp(std::string(absenceName(*absence)) + ": the take in flight is interrupted");
    take_->interrupt(cut->cutOff);
    monitor_->reset();
}

} // namespace velmot
