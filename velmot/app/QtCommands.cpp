#include "velmot/app/QtCommands.hpp"

#include "velmot/app/AppMode.hpp"
#include "velmot/app/ApplicationChoice.hpp"
#include "velmot/app/BundleCommand.hpp"
#include "velmot/app/DevicesCommand.hpp"
#include "velmot/app/DoctorCommand.hpp"
#include "velmot/app/Run.hpp"
#include "velmot/app/Setup.hpp"
#include "velmot/app/TranscribeCommand.hpp"
#include "velmot/app/sim/AppSpeech.hpp"
#include "velmot/app/sim/Scenario.hpp"
#include "velmot/audio/AudioDevices.hpp"
#include "velmot/lifecycle/InstallCommand.hpp"
#include "velmot/selftest/kit/OnboardingTestCommand.hpp"
#include "velmot/selftest/kit/OverlayTestCommand.hpp"
#include "velmot/selftest/kit/SelfTestCommand.hpp"
#include "velmot/ui/menu/AppIcon.hpp"

#include <functional>
#include <iostream>
#include <map>

namespace velmot {

namespace {

// `devices` lists the scenario's machine.
class AppDevices final : public Command {
public:
    void run(CommandContext& context) override
    {
        onThisMachine(context, [&](AppMode& mode) { DevicesCommand(mode.platform().audio).run(context); });
    }
};

// The doctor on this machine: the scenario's machine on the real clocks, so the mic check listens
// for its seconds of wall time, and the responsible app is this process's own.
std::unique_ptr<Command> makeDoctor()
{
    return std::make_unique<DoctorCommand>(
        [](CommandContext& context, const std::function<void(DoctorCommand::Machine&)>& body) {
            onThisMachine(context, [&](AppMode& mode) {
                auto& platform = mode.platform();
                DoctorCommand::Machine doctor {
                    .system = {
                        .platform = platform,
                        .sleep = [&clock = platform.clock](platform::Seconds duration) {
                            clock.sleepFor(duration, platform::ClockKind::uptime);
                        },
                    },
                    .keychain = platform.keychain,
                };
                body(doctor);
            });
        });
}

// `install` and `bundle` on this machine: its tools draw and pack the app icon.
InstallCommand::Machine bundlingMachine()
{
    return [](CommandContext& context, const auto& body) {
        onThisMachine(context, [&](AppMode& mode) {
            auto& platform = mode.platform();
            body(platform,
                [&](platform::PropertyDict& info, const std::filesystem::path& resources,
                    const std::filesystem::path& binary) {
                    AppIcon::add(info, resources, binary, AppIcon::through(platform.tools), context.err);
                });
        });
    };
}

// The pill grows before the person's eyes: the run keeps pace with the real clock.
std::unique_ptr<Command> overlayTestInRealTime() { return makeOverlayTestCommand(platform::sim::appClock()); }

// A snapshot command draws real windows: without a display that opens it ends with one line and
// status 1, where Qt's platform plugin would abort the process.
template <std::unique_ptr<Command> (*make)()> std::unique_ptr<Command> onADisplay()
{
    class OnADisplay final : public Command {
    public:
        void run(CommandContext& context) override
        {
            auto choice = ApplicationChoice::choose(DisplayFacts::ofThisProcess(), [] { return ApplicationChoice::probe(); });
            if (choice.kind == ApplicationChoice::Kind::headless) {
                context.err << "nothing can be drawn without a display: " << choice.why << '\n' << std::flush;
                throw ExitCode(1);
            }
            make()->run(context);
        }
    };
    return std::make_unique<OnADisplay>();
}

} // namespace

std::unique_ptr<Command> QtCommands::make(std::string_view name)
{
    static const std::map<std::string_view, std::function<std::unique_ptr<Command>()>> commands = {
        { "run", makeRunCommand },
        { "setup", makeSetupCommand },
        { "doctor", makeDoctor },
        { "devices", [] { return std::make_unique<AppDevices>(); } },
        { "install", [] { return std::make_unique<InstallCommand>(bundlingMachine()); } },
        { "bundle", [] { return std::make_unique<BundleCommand>(bundlingMachine()); } },
        { "transcribe", makeTranscribeCommand },
        { "overlay-test", onADisplay<overlayTestInRealTime> },
        { "onboarding-test", onADisplay<makeOnboardingTestCommand> },
        { "selftest", [] { return makeSelfTestCommand(platform::sim::appSpeech(), platform::sim::appClock()); } },
    };
    auto found = commands.find(name);
    return found == commands.end() ? nullptr : found->second();
}

std::optional<std::string> QtCommands::inputDeviceName(std::string_view query)
{
    // The command that asks has read the scenario and named its unknown keys already.
    std::ostream quiet(nullptr);
    std::optional<std::string> name;
    onThisMachine(quiet, [&](AppMode& mode) {
        if (auto device = AudioDevices::find(query, AudioDevices(mode.platform().audio).inputs()))
            name = device->name;
    });
    return name;
}

} // namespace velmot
