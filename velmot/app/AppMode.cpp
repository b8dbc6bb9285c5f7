#include "velmot/app/AppMode.hpp"

#include "velmot/app/sim/AppSpeech.hpp"

namespace velmot {

AppMode::AppMode(platform::StatusBar* desktopBar)
    : loop_(platform::sim::appClock())
    , machine_(loop_, platform::sim::appClock(), desktopBar)
{
    wake_ = machine_.platform().workspaceCenter.observe(
        "NSWorkspaceDidWakeNotification", nullptr, [this](const platform::Notification&) { loop_.rearm(); });
}

std::unique_ptr<AppMode> makeAppPlatform(platform::StatusBar* desktopBar) { return std::make_unique<AppMode>(desktopBar); }

} // namespace velmot
