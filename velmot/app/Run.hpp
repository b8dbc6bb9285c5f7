#pragma once

#include "velmot/lifecycle/AppLocation.hpp"
#include "velmot/health/HealthReports.hpp"
#include "velmot/input/Hotkey.hpp"
#include "velmot/lifecycle/LaunchSupport.hpp"
#include "velmot/models/TranscriptionModel.hpp"
#include "velmot/platform/AudioHardware.hpp"
#include "velmot/platform/Bundle.hpp"
#include "velmot/platform/Command.hpp"
#include "velmot/platform/FileSystem.hpp"
#include "velmot/platform/Platform.hpp"
#include "velmot/platform/ProcessInfo.hpp"
#include "velmot/platform/RunLoop.hpp"
#include "velmot/platform/UserDefaults.hpp"
#include "velmot/platform/Workspace.hpp"
#include "velmot/platform/posix/AgentLock.hpp"
#include "velmot/take/TakeOptions.hpp"
#include "velmot/ui/model/ModelUpkeep.hpp"

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmot {

struct RunNeighbours;

// `velmot run`: starts the menu-bar agent. This object holds the command line and everything the
// launch decides before any component of the agent exists: whether another agent runs, the tidy-up
// of what earlier runs left, the settings, and the speech model. Main sequence.
class Run {
public:
    // The command line, member for member: flags are false and options empty when not given.
    struct Options {
        bool skipDoctor = false;
        bool debugHotkey = false;
        bool dumpWav = false;
        bool noOverlay = false;
        bool noPreview = false;
        std::optional<std::string> stopPhrase = {};
        bool noStopPhrase = false;
        bool keepFillers = false;
        bool logTranscripts = false;
        std::optional<std::string> model = {};
        std::optional<std::string> hotkey = {};
        std::optional<std::string> inputDevice = {};
        std::optional<double> micIdle = {};
        bool micAlwaysOn = false;
        bool noClipboard = false;
        bool noRecall = false;
    };

    // The settings the agent runs with: flag, else settings file, else default.
    struct Settings {
        Hotkey key;
        std::optional<std::string> deviceUID; // nothing: the system's default input
        std::optional<std::string> modelID; // nothing: the recommended model
        double idleSeconds = 30;
        bool alwaysOn = false;
        TakeOptions take;

        bool operator==(const Settings&) const = default;
    };

    using ResolvedModel = ModelUpkeep::ResolvedModel;

    // What the launch reads and changes of the system. Everything outlives the Run.
    struct System {
        platform::RunLoop& runLoop;
        platform::Bundle& bundle;
        platform::UserDefaults& defaults;
        platform::ProcessInfo& process;
        platform::FileSystem& fileSystem;
        platform::posix::AgentLock& agentLock;
        LaunchSupport& launch;
        AppLocation& appLocation;
        platform::Workspace& workspace;
        platform::AudioHardware& audio;
        // Everything the agent is wired from.
        platform::Platform& platform;
        // The neighbours that land later; nothing: their least stand-ins.
        RunNeighbours* neighbours = nullptr;
        // Where the start-up checks print their report; nothing: standard output.
        std::ostream* out = nullptr;
        // Sets the machine up once this process is the agent, before anything is written; may
        // end the launch (ExitCode). Nothing: the machine is as it was handed in.
        std::function<void()> setUpMachine = {};
    };

    Run(Options options, System& system, std::ostream& err);

    // Declares the sixteen flags and options on the command's parser, filling `options`.
    static void addOptions(CLI::App& app, Options& options);

    // The command: whether the agent ran before, the retired settings dropped, then the agent.
    // Throws ExitCode when the launch must end (status 0 or 1); otherwise returns only when the
    // run loop ends.
    void run();
    void runMain(bool ranBefore);

    // True when `lastCheck` holds a value or one of `files` exists.
    static bool ranBefore(std::span<const std::filesystem::path> files, const platform::PropertyValue& lastCheck);

    // Leaves (ExitCode 0) when another agent runs or the login agent should take over, and with
    // status 1 and one line when the agent lock cannot be taken (another agent may then run
    // unseen); otherwise this process holds the agent lock when it returns.
    void giveWay();
    std::optional<platform::Pid> otherRunningInstance();
    // Repairs and trims what earlier runs left; answers what the check of the login item found
    // (fine when it could not be made). Never throws.
    LoginItem::Repair tidyUp();
    // Throws ExitCode 1 for an unknown --hotkey or --input-device, after its two lines.
    Settings resolveSettings();
    // Throws ExitCode 1 for an empty catalogue or an unknown id typed with --model.
    ResolvedModel resolveModel(const std::optional<std::string>& id, bool typed);
    void recordModelOnce(const ResolvedModel& resolved, bool ranBefore);
    static void reportUnknownModel(
        const std::optional<std::string>& unknown, const TranscriptionModel& inUse, HealthReports& health);

    // The files whose presence says the agent ran before: the heartbeat, then the settings file.
    static std::vector<std::filesystem::path> traces();

private:
    [[noreturn]] void leave(int status);

    Options options_;
    System& system_;
    std::ostream& err_;
};

// The `run` subcommand: the parser fills the options, and `host` runs them on the platform it sets up.
class RunCommand : public Command {
public:
    using Host = std::function<void(const Run::Options&, CommandContext&)>;
    explicit RunCommand(Host host);
    void configure(CLI::App& app) override;
    void run(CommandContext& context) override;

private:
    Host host_;
    Run::Options options_;
};

// `run` as the executable runs it: on the Qt-hosted loop with this machine's facts. Defined by the
// user-interface library, which hosts the loop.
std::unique_ptr<Command> makeRunCommand();

} // namespace velmot
