#include "velmot/app/CommandTable.hpp"

#include "velmot/app/AppEngines.hpp"
#include "velmot/app/ConfigCommand.hpp"
#include "velmot/app/LastCommand.hpp"
#include "velmot/app/ModelsCommand.hpp"
#include "velmot/app/QtReach.hpp"
#include "velmot/models/Transcriber.hpp"

namespace velmot {

namespace {

template <class T> std::unique_ptr<Command> make() { return std::make_unique<T>(); }

// A command whose code runs on Qt: Qt is loaded only when that command is named.
std::function<std::unique_ptr<Command>()> onQt(std::string_view name)
{
    return [name] { return reachQtCommand(name); };
}

std::unique_ptr<Command> makeConfig() { return std::make_unique<ConfigCommand>(reachInputDeviceName); }

std::unique_ptr<Command> makeModelsDownload()
{
    return std::make_unique<ModelsDownloadCommand>(
        [](const TranscriptionModel& model) { TranscriberFactory::make(model, appEngines())->warmUp(); });
}

} // namespace

const std::vector<SubcommandInfo>& commandTable()
{
    static const std::vector<SubcommandInfo> table = {
        { "run", "Run the daemon (default).", false, onQt("run") },
        { "setup", "Explain first-run permissions and show who currently holds them.", false, onQt("setup") },
        { "doctor", "Check microphone, accessibility, input monitoring, and hotkey configuration.", false,
            onQt("doctor") },
        { "models", "Manage transcription models.", false, {},
            {
                { "list", "", false, make<ModelsListCommand> },
                { "download", "", false, makeModelsDownload },
            } },
        { "devices", "List microphone input devices.", false, onQt("devices") },
        { "last", "Print the most recent transcript (recover one that went to the wrong window).", false,
            make<LastCommand> },
        { "config", "Show the effective settings and where each one came from.", false, makeConfig },
        { "install", "Install or remove the launch-at-login LaunchAgent.", false, onQt("install") },
        { "bundle", "Build a signed velmot.app for distribution.", false, onQt("bundle") },
        { "transcribe", "Transcribe an audio file through a registered model (debug).", false,
            onQt("transcribe") },
        { "overlay-test", "Drive the overlay with fake input and snapshot it (debug).", true, onQt("overlay-test") },
        { "onboarding-test", "Snapshot every screen of the welcome window (debug).", true, onQt("onboarding-test") },
        { "selftest", "Check the text pipeline against known cases (debug).", true, onQt("selftest") },
    };
    return table;
}

} // namespace velmot
