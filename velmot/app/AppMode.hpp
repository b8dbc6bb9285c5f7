#pragma once

#include "velmot/app/sim/AppPlatform.hpp"
#include "velmot/platform/Command.hpp"
#include "velmot/ui/platform/QtRunLoop.hpp"

#include <functional>
#include <iosfwd>
#include <memory>

class QCoreApplication;

namespace velmot {

// A Qt application object for the span of a command, unless the process already has one.
class CommandApplication {
public:
    CommandApplication();
    ~CommandApplication();
    CommandApplication(const CommandApplication&) = delete;
    CommandApplication& operator=(const CommandApplication&) = delete;

private:
    std::unique_ptr<QCoreApplication> application_;
};

// The app-mode platform of this process: the simulated machine on the real clocks and the
// Qt-hosted main loop. Made once a Qt application object exists; deadlines on the continuous
// clock are armed afresh when the machine wakes.
class AppMode {
public:
    // `desktopBar`: the desktop's tray, when the process has a display; it outlives the mode.
    explicit AppMode(platform::StatusBar* desktopBar = nullptr);
    platform::QtRunLoop& loop() { return loop_; }
    platform::sim::AppPlatform& machine() { return machine_; }
    platform::Platform& platform() { return machine_.platform(); }

private:
    platform::QtRunLoop loop_;
    platform::sim::AppPlatform machine_;
    platform::Subscription wake_;
};

std::unique_ptr<AppMode> makeAppPlatform(platform::StatusBar* desktopBar = nullptr);

// Sets `machine` up as <simdir>/scenario.json describes it (the default machine without one),
// leaving out the person and the engines' script; keys no reader knows are named in one line on
// `err`. Throws Scenario::Refused.
void applyScenario(platform::sim::AppPlatform& machine, std::ostream& err);

// Runs `body` on this machine as a command that is not the agent sees it: the app-mode platform
// set up from the scenario, without its person, on the real clocks, made for the span of `body`.
// The scenario's warning goes to `err`. Throws Scenario::Refused for a scenario that cannot be
// carried out. Main thread.
void onThisMachine(std::ostream& err, const std::function<void(AppMode&)>& body);
// The same for a command: a refused scenario ends it with its one line on standard error and
// status 1.
void onThisMachine(CommandContext& context, const std::function<void(AppMode&)>& body);

} // namespace velmot
