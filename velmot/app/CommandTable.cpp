#include "velmot/app/CommandTable.hpp"

#include "velmot/app/AppEngines.hpp"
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
#include "velmot/audio/AudioDevices.hpp"
#include "velmot/models/Transcriber.hpp"
#include "velmot/platform/posix/SystemKeychain.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/selftest/OverlayTestCommand.hpp"
#include "velmot/selftest/SelfTestCommand.hpp"

#include <fmt/format.h>
#include <ostream>

namespace velmot {

namespace {

// Stands in for a command whose feature is not in this build yet.
class NotBuiltCommand : public Command {
public:
    explicit NotBuiltCommand(std::string name)
        : name_(std::move(name))
    {
    }
    void run(CommandContext& context) override
    {
        context.err << fmt::format("velmot {}: not built yet", name_) << std::endl;
        throw ExitCode(1);
    }

private:
    std::string name_;
};

std::function<std::unique_ptr<Command>()> notBuilt(std::string name)
{
    return [name] { return std::make_unique<NotBuiltCommand>(name); };
}

template <class T> std::unique_ptr<Command> make() { return std::make_unique<T>(); }

std::unique_ptr<Command> makeDevices() { return std::make_unique<DevicesCommand>(platform::sim::appAudioHardware()); }

std::unique_ptr<Command> makeConfig()
{
    return std::make_unique<ConfigCommand>([](std::string_view query) -> std::optional<std::string> {
        auto& hardware = platform::sim::appAudioHardware();
        if (auto device = AudioDevices::find(query, AudioDevices(hardware).inputs()))
            return device->name;
        return std::nullopt;
    });
}

// The doctor on this machine: the simulated Mac's facilities (every permission granted, a built-in
// microphone) on their own time, made for the run only, and the desktop's keychain.
std::unique_ptr<Command> makeDoctor()
{
    return std::make_unique<DoctorCommand>([](const std::function<void(DoctorCommand::Machine&)>& body) {
        platform::sim::SimEnvironment machine(platform::sim::SimOptions { .temporaryHome = false });
        auto keychain = platform::makeSystemKeychain();
        DoctorCommand::Machine doctor {
            .system = {
                .platform = machine.platform(),
                .sleep = [&machine](platform::Seconds duration) { machine.advance(duration); },
            },
            .keychain = *keychain,
        };
        body(doctor);
    });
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
        { "devices", "List microphone input devices.", false, makeDevices },
        { "last", "Print the most recent transcript (recover one that went to the wrong window).", false,
            make<LastCommand> },
        { "config", "Show the effective settings and where each one came from.", false, makeConfig },
        { "install", "Install or remove the launch-at-login LaunchAgent.", false, notBuilt("install") },
        { "bundle", "Build a signed velmot.app for distribution.", false, notBuilt("bundle") },
        { "transcribe", "Transcribe an audio file through a registered model (debug).", false,
            makeTranscribeCommand },
        { "overlay-test", "Drive the overlay with fake input and snapshot it (debug).", true, makeOverlayTestCommand },
        { "onboarding-test", "Snapshot every screen of the welcome window (debug).", true, notBuilt("onboarding-test") },
        { "selftest", "Check the text pipeline against known cases (debug).", true,
            [] { return makeSelfTestCommand(platform::sim::appSpeech(), platform::sim::appClock()); } },
    };
    return table;
}

} // namespace velmot
