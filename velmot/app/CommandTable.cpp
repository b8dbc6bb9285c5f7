#include "velmot/app/CommandTable.hpp"

#include "velmot/app/AppEngines.hpp"
#include "velmot/app/AppMode.hpp"
#include "velmot/app/BundleCommand.hpp"
#include "velmot/app/ConfigCommand.hpp"
#include "velmot/app/DevicesCommand.hpp"
#include "velmot/app/DoctorCommand.hpp"
#include "velmot/app/LastCommand.hpp"
#include "velmot/app/ModelsCommand.hpp"
#include "velmot/app/Run.hpp"
#include "velmot/app/Setup.hpp"
#include "velmot/app/TranscribeCommand.hpp"
#include "velmot/app/sim/AppAudio.hpp"
#include "velmot/app/sim/AppSpeech.hpp"
#include "velmot/app/sim/Scenario.hpp"
#include "velmot/audio/AudioDevices.hpp"
#include "velmot/lifecycle/InstallCommand.hpp"
#include "velmot/models/Transcriber.hpp"
#include "velmot/selftest/kit/OnboardingTestCommand.hpp"
#include "velmot/selftest/kit/OverlayTestCommand.hpp"
#include "velmot/selftest/kit/SelfTestCommand.hpp"
#include "velmot/ui/menu/AppIcon.hpp"

#include <fmt/format.h>
#include <iostream>
#include <ostream>

namespace velmot {

namespace {

template <class T> std::unique_ptr<Command> make() { return std::make_unique<T>(); }

// `devices` lists the scenario's machine.
class AppDevices final : public Command {
public:
    void run(CommandContext& context) override
    {
        onThisMachine(context, [&](AppMode& mode) { DevicesCommand(mode.platform().audio).run(context); });
    }
};

std::unique_ptr<Command> makeConfig()
{
    // The settings are shown whatever the machine: a scenario that cannot be carried out finds no device.
    return std::make_unique<ConfigCommand>([](std::string_view query) -> std::optional<std::string> {
        std::optional<std::string> name;
        try {
            onThisMachine(std::cerr, [&](AppMode& mode) {
                if (auto device = AudioDevices::find(query, AudioDevices(mode.platform().audio).inputs()))
                    name = device->name;
            });
        } catch (const platform::sim::Scenario::Refused&) {
            // No machine to look on: the device is shown as not found.
        }
        return name;
    });
}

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

std::unique_ptr<Command> makeModelsDownload()
{
    return std::make_unique<ModelsDownloadCommand>(
        [](const TranscriptionModel& model) { TranscriberFactory::make(model, appEngines())->warmUp(); });
}

} // namespace

const std::vector<SubcommandInfo>& commandTable()
{
    static const std::vector<SubcommandInfo> table = {
        { "run", "Run the daemon (default).", false, makeRunCommand },
        { "setup", "Explain first-run permissions and show who currently holds them.", false, makeSetupCommand },
        { "doctor", "Check microphone, accessibility, input monitoring, and hotkey configuration.", false,
            makeDoctor },
        { "models", "Manage transcription models.", false, {},
            {
                { "list", "", false, make<ModelsListCommand> },
                { "download", "", false, makeModelsDownload },
            } },
        { "devices", "List microphone input devices.", false, make<AppDevices> },
        { "last", "Print the most recent transcript (recover one that went to the wrong window).", false,
            make<LastCommand> },
        { "config", "Show the effective settings and where each one came from.", false, makeConfig },
        { "install", "Install or remove the launch-at-login LaunchAgent.", false, [] { return std::make_unique<InstallCommand>(bundlingMachine()); } },
        { "bundle", "Build a signed velmot.app for distribution.", false, [] { return std::make_unique<BundleCommand>(bundlingMachine()); } },
        { "transcribe", "Transcribe an audio file through a registered model (debug).", false,
            makeTranscribeCommand },
        { "overlay-test", "Drive the overlay with fake input and snapshot it (debug).", true, makeOverlayTestCommand },
        { "onboarding-test", "Snapshot every screen of the welcome window (debug).", true, makeOnboardingTestCommand },
        { "selftest", "Check the text pipeline against known cases (debug).", true,
            [] { return makeSelfTestCommand(platform::sim::appSpeech(), platform::sim::appClock()); } },
    };
    return table;
}

} // namespace velmot
