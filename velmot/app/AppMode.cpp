/*
 * Builds what a command runs on in a fixed order: the Qt application object, the loop and machine,
 * the scenario, then the caller's body. The locals go in reverse, so the machine is gone before
 * the application object.
 */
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
    // The handler uses loop_; wake_ is declared last and so is destroyed first, while the loop
    // still exists.
    wake_ = machine_.platform().workspaceCenter.observe(
        std::string(platform::names::workspaceDidWake), nullptr, [this](const platform::Notification&) { loop_.rearm(); });
}

CommandApplication::CommandApplication()
{
    // Static because Qt refers to argc and argv for as long as the application object lives.
    static int argc = 1;
    static char name[] = "velmot";
    static char* argv[] = { name, nullptr };
    if (!QCoreApplication::instance())
        application_ = std::make_unique<QCoreApplication>(argc, argv);
}

// Defined here, where QCoreApplication is a complete type, as deleting it requires.
CommandApplication::~CommandApplication() = default;

std::unique_ptr<AppMode> makeAppPlatform(platform::StatusBar* desktopBar) { return std::make_unique<AppMode>(desktopBar); }

void applyScenario(platform::sim::AppPlatform& machine, std::ostream& err)
{
    auto file = platform::sim::Scenario::path();
    auto loaded = platform::sim::Scenario::load(file);
    // Warns before applying, so the line appears even if apply() throws.
    if (loaded)
        loaded->warnOfUnknownKeys(file, err);
    (loaded ? *loaded : platform::sim::Scenario()).apply(machine);
}

void onThisMachine(std::ostream& err, const std::function<void(AppMode&)>& body)
{
    CommandApplication application;
    AppMode mode;
    applyScenario(mode.machine(), err);
    body(mode);
}

void onThisMachine(CommandContext& context, const std::function<void(AppMode&)>& body)
{
    try {
        onThisMachine(context.err, body);
    } catch (const platform::sim::Scenario::Refused& refused) {
        context.err << refused.what() << '\n' << std::flush;
        throw ExitCode(1);
    }
}

} // namespace velmot
