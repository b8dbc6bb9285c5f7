#include "velmot/app/AppMode.hpp"

#include "velmot/app/sim/AppSpeech.hpp"

namespace velmot {

AppMode::AppMode()
    : loop_(platform::sim::appClock())
    , machine_(loop_, platform::sim::appClock())
{
    wake_ = machine_.platform().workspaceCenter.observe(
        "NSWorkspaceDidWakeNotification", nullptr, [this](const platform::Notification&) { loop_.rearm(); });
}

std::unique_ptr<AppMode> makeAppPlatform() { return std::make_unique<AppMode>(); }

} // namespace velmot
