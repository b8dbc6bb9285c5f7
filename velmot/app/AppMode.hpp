#pragma once

#include "velmot/app/sim/AppPlatform.hpp"
#include "velmot/ui/platform/QtRunLoop.hpp"

#include <memory>

namespace velmot {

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

} // namespace velmot
