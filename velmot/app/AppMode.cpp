#include "velmot/app/AppMode.hpp"

#include "velmot/app/sim/AppSpeech.hpp"
#include "velmot/app/sim/Scenario.hpp"
#include "velmot/platform/NotificationNames.hpp"

#include <QCoreApplication>
#include <ostream>

namespace velmot {

AppMode::AppMode(platform::StatusBar* desktopBar)
    : loop_(platform::sim::appClock())
    , machine_(loop_, platform::sim::appClock(), desktopBar)
{
    wake_ = machine_.platform().workspaceCenter.observe(
        std::string(platform::names::workspaceDidWake), nullptr, [this](const platform::Notification&) { loop_.rearm(); });
}

CommandApplication::CommandApplication()
{
    static int argc = 1;
    static char name[] = "velmot";
    static char* argv[] = { name, nullptr };
    if (!QCoreApplication::instance())
        application_ = std::make_unique<QCoreApplication>(argc, argv);
}

CommandApplication::~CommandApplication() = default;

std::unique_ptr<AppMode> makeAppPlatform(platform::StatusBar* desktopBar) { return std::make_unique<AppMode>(desktopBar); }

void applyScenario(platform::sim::AppPlatform& machine)
{
    auto loaded = platform::sim::Scenario::load(platform::sim::Scenario::path());
    (loaded ? *loaded : platform::sim::Scenario()).apply(machine);
}

void onThisMachine(const std::function<void(AppMode&)>& body)
{
    CommandApplication application;
    AppMode mode;
    applyScenario(mode.machine());
    body(mode);
}

void onThisMachine(CommandContext& context, const std::function<void(AppMode&)>& body)
{
    try {
        onThisMachine(body);
    } catch (const platform::sim::Scenario::Refused& refused) {
        context.err << refused.what() << '\n' << std::flush;
        throw ExitCode(1);
    }
}

} // namespace velmot
