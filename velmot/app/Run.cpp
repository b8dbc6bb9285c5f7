/*
 * Takes one launch from its parsed command line to a running agent. Run::run() gathers the traces
 * of earlier launches, then runMain() settles which process is the agent, tidies up, resolves key,
 * microphone and model, and hands the results to a RunAgent before entering the run loop. A launch
 * that must end prints its reason and goes through leave(), which gives up the agent lock and
 * throws ExitCode. The order carries meaning: the lock is settled before logs, login item and
 * settings are tidied, and the settings are resolved before the checks that report on them.
 */
#include "velmot/app/Run.hpp"

#include "velmot/app/RunAgent.hpp"
#include "velmot/audio/AudioDevices.hpp"
#include "velmot/audio/BorrowedInput.hpp"
#include "velmot/core/Config.hpp"
#include "velmot/health/Heartbeat.hpp"
#include "velmot/health/StartupChecks.hpp"
#include "velmot/lifecycle/ComebackJob.hpp"
#include "velmot/lifecycle/LoginItem.hpp"
#include "velmot/lifecycle/Rebrand.hpp"
#include "velmot/models/ModelRegistry.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/platform/Shortened.hpp"
#include "velmot/ui/model/HubWindowFrame.hpp"
#include "velmot/ui/model/ModelUpkeep.hpp"
#include "velmot/platform/NotificationNames.hpp"
#include "velmot/platform/UpdateFramework.hpp"

#include <algorithm>
#include <csignal>
#include <iostream>
#include <ostream>

namespace velmot {

namespace fs = std::filesystem;
using platform::Pid;

namespace {

constexpr uint64_t kLogCap = 2'000'000;
constexpr int kComebackAfter = 2;

} // namespace

Run::Run(Options options, System& system, std::ostream& err)
    : options_(std::move(options))
    , system_(system)
    , err_(err)
{
}

std::vector<fs::path> Run::traces()
{
    return { Heartbeat::url(platform::Environment::home()), Config::path() };
}

bool Run::ranBefore(std::span<const fs::path> files, const platform::PropertyValue& lastCheck)
{
    return ModelUpkeep::ranBefore(files, lastCheck);
}

void Run::run()
{
    // Asked before anything else, since this launch may itself store settings (tidyUp() calls
    // Config::set). Asked later, the file written by a first launch would count as the trace of an
    // earlier one.
    bool ran = ranBefore(traces(), system_.defaults.get(platform::UpdateFramework::lastCheckDefaultsKey()));
    Config::dropRetired();
    system_.runLoop.assertMain();
    runMain(ran);
}

void Run::runMain(bool ranBefore)
{
    // Throws when this process has to yield, so the tidying and resolving below happen only in the
    // process that stays.
    giveWay();
    if (system_.setUpMachine)
        system_.setUpMachine();
    auto loginItem = tidyUp();
    auto settings = resolveSettings();
    auto& platform = system_.platform;
    DoctorReport doctor(DoctorSystem { platform,
        [&clock = platform.clock](platform::Seconds duration) { clock.sleepFor(duration, platform::ClockKind::uptime); } });
    // Runs before the model is resolved, so an unknown typed model id is refused only after these
    // checks.
    reportStartupChecks(doctor, settings.key, settings.deviceUID, options_.skipDoctor,
        system_.out ? *system_.out : std::cout, err_);
    auto model = resolveModel(settings.modelID, options_.model.has_value());
    recordModelOnce(model, ranBefore);

    // The agent lives in this stack frame: start() only builds and wires it, and the run loop
    // below keeps the frame in place. When the loop returns, the destructor takes the agent apart.
    RunAgent agent(platform, { options_, settings, model, loginItem },
        system_.neighbours ? *system_.neighbours : RunNeighbours {}, err_);
    agent.start();
    // As the system does when the application's run begins.
    platform.appCenter.post({ std::string(platform::names::applicationWillFinishLaunching), nullptr, {} });
    system_.runLoop.run();
}

void Run::leave(int status)
{
    // Released before the throw, so that a successor can take the lock while this process is still
    // unwinding. Also reached from the busy branch of giveWay(), where this process never held it.
    system_.agentLock.release();
    throw ExitCode(status);
}

std::optional<Pid> Run::otherRunningInstance()
{
    // Without a bundle identifier the workspace cannot be asked, and giveWay() has only the lock
    // to go by.
    auto identifier = system_.bundle.identifier();
    if (!identifier)
        return std::nullopt;
    Pid self = system_.process.pid();
    for (Pid pid : system_.workspace.runningApplications(*identifier))
        if (pid != self)
            return pid;
    return std::nullopt;
}

void Run::giveWay()
{
    Pid self = system_.process.pid();
    // Taking the lock is the check: of two agents started together, one sees the other, even
    // before the holder has written its id (the lock then waits for it).
    auto taken = system_.agentLock.take(self);
    // Two sources can name the other agent: the running applications first, then the holder
    // written in a busy lock. If this process is 500 and the busy lock names 412, `other` becomes
    // 412 and the launch ends with status 0. If it names nobody, or 500 itself, `other` stays
    // empty and the launch ends with status 1.
    auto other = otherRunningInstance();
    if (!other && taken == platform::posix::AgentLock::Taken::busy)
        if (auto holder = system_.agentLock.holder(); holder && *holder != self)
            other = holder;
    if (!other && taken != platform::posix::AgentLock::Taken::yes) {
        // A lock that cannot be taken, or whose holder does not say who it is, is never free.
        // The line says why: only a lock held by someone else means another agent may be running.
        err_ << "velmot cannot take its agent lock " << system_.agentLock.path().string() << ": "
             << (taken == platform::posix::AgentLock::Taken::busy
                        ? std::string("held by a process that does not name itself — not starting a second agent")
                        : system_.agentLock.failure().message())
             << "\n"
             << std::flush;
        leave(1);
    }
    // Holds even when this process got the lock but the workspace lists another instance; leave()
    // then gives the lock back.
    if (other) {
        err_ << "velmot is already running (pid " << *other << ") — leaving it alone\n" << std::flush;
        auto arguments = system_.process.rawArguments();
        // The login agent always passes --skip-doctor: a launch at login pops no window.
        if (std::find(arguments.begin(), arguments.end(), "--skip-doctor") == arguments.end())
            system_.launch.askReopen(*other);
        leave(0);
    }

    auto description = system_.launch.agentDescription();
    if (system_.launch.shouldHandOff(description, self, system_.bundle.executablePath())) {
        err_ << "handing over to the LaunchAgent " << LoginItem::kLabel << "\n" << std::flush;
        auto version = system_.bundle.info("CFBundleVersion");
        LaunchSupport::Comeback job {
            .agent = true,
            .after = kComebackAfter,
            .waitForInstall = false,
            .pid = self,
            .bundlePath = system_.bundle.bundlePath(),
            .version = version.get<std::string>() ? *version.get<std::string>() : std::string(),
        };
        // Leaves only once the comeback is booked; otherwise no agent would be left running.
        // leave() frees the lock for the one that comes.
        if (system_.launch.scheduleComeback(job))
            leave(0);
        return; // not booked: this process stays the agent
    }
    if (!description)
        system_.launch.launchctl({ "remove", std::string(ComebackJob::kLabel) });
}

LoginItem::Repair Run::tidyUp()
{
    // Each step that goes wrong stays as it is for the next launch.
    auto home = platform::Environment::home();
    quietly("trim the logs", [&] { system_.launch.trimLogs(home / "Library" / "Logs", kLogCap); });
    auto loginItem = LoginItem::Repair::fine();
    quietly("repair the login item", [&] {
        // Both must hold: an executable started outside a bundle has a path without the .app
        // ending and does not count as installed.
        bool installed = !system_.appLocation.isTemporary() && system_.bundle.bundlePath().string().ends_with(".app");
        auto plist = LoginItem::plistURL();
        loginItem = system_.launch.repairLoginItem(plist, system_.bundle.executablePath(), installed);
    });
    quietly("merge the old vocabulary", [&] {
        // The marker is set only after a merge that answers true, so one that fails or throws is
        // tried again at the next launch.
        if (Config::value(SettingsKey::tamselVocabularyMerged))
            return;
        if (Rebrand::mergeVocabulary(home))
            Config::set(SettingsKey::tamselVocabularyMerged.key, true);
    });
    quietly("forget the sidebar frame", [&] { ui::forgetSidebarFrame(system_.defaults); });
    quietly("put back a borrowed input", [&] {
        auto devices = BorrowedInput::Devices::system(system_.audio);
        if (auto message = BorrowedInput::restoreAfterCrash(BorrowedInput::recordPath(), devices))
            logStamped("[audio] " + *message);
    });
    return loginItem;
}

Run::Settings Run::resolveSettings()
{
    Settings settings;

    // A typed key counts for this launch only; nothing here writes it to the settings.
    if (options_.hotkey) {
        auto key = Hotkey::named(*options_.hotkey);
        if (!key) {
            err_ << "unknown hotkey: " << shortened(*options_.hotkey) << "\n"
                 << "choose one of: " << Hotkey::names() << " — or record any key in Velmot ▸ Dictation\n"
                 << std::flush;
            leave(1);
        }
        settings.key = *key;
    } else {
        settings.key = Config::value(SettingsKey::hotkey);
    }

    AudioDevices devices(system_.audio);
    // Turns a device query into the uid of an input present now. A typed query without a match
    // ends the launch, while a stored "USB Mic" that is unplugged ends up in deviceUID as that
    // very text.
    auto findUID = [&](std::string_view query) -> std::optional<std::string> {
        if (auto device = AudioDevices::find(query, devices.inputs()))
            return device->uid;
        return std::nullopt;
    };
    if (options_.inputDevice) {
        // An empty name matches no device.
        auto uid = findUID(*options_.inputDevice);
        if (!uid) {
            err_ << "unknown input device: " << shortened(*options_.inputDevice) << "\n"
                 << "run `velmot devices` to see options.\n"
                 << std::flush;
            leave(1);
        }
        settings.deviceUID = uid;
    } else if (auto stored = Config::stringValue(SettingsKey::inputDevice.key)) {
        // A stored device that is not present stays named: the capture copes with it.
        settings.deviceUID = findUID(*stored).value_or(*stored);
    }

    settings.modelID = options_.model ? options_.model : Config::stringValue(SettingsKey::model.key);
    // A typed value that admit() turns down becomes the fallback, not the stored value.
    if (options_.micIdle)
        settings.idleSeconds = SettingsKey::micIdle.admit(*options_.micIdle).value_or(SettingsKey::micIdle.fallback);
    else
        settings.idleSeconds = Config::value(SettingsKey::micIdle);
    settings.alwaysOn = options_.micAlwaysOn || Config::value(SettingsKey::micAlwaysOn);

    auto& take = settings.take;
    // The negative flags can only switch a setting off and the positive ones only on. With
    // noPreview given, wantPreview is false whatever is stored; without it the stored value
    // decides.
    take.wantPreview = !options_.noPreview && Config::value(SettingsKey::preview);
    take.keepFillers = options_.keepFillers || Config::value(SettingsKey::keepFillers);
    take.logTranscripts = options_.logTranscripts || Config::value(SettingsKey::logTranscripts);
    take.useClipboard = !options_.noClipboard && Config::value(SettingsKey::clipboard);
    take.useRecall = !options_.noRecall && Config::value(SettingsKey::transcriptRecall);
    // A typed phrase replaces the stored one even when it is empty, and an empty phrase switches
    // the feature off in the next line.
    take.phraseText = options_.stopPhrase ? *options_.stopPhrase : Config::stopPhrase().value_or("");
    take.wantStopPhrase = !options_.noStopPhrase && !take.phraseText.empty();
    take.dumpWav = options_.dumpWav;
    return settings;
}

Run::ResolvedModel Run::resolveModel(const std::optional<std::string>& id, bool typed)
{
    // Caught only to pass through leave(), which releases the agent lock and throws the same
    // status again.
    try {
        return ModelUpkeep::resolveModel(id, typed, err_);
    } catch (const ExitCode& exit) {
        leave(exit.status());
    }
}

void Run::recordModelOnce(const ResolvedModel& resolved, bool ranBefore)
{
    auto& files = system_.fileSystem;
    ModelUpkeep::recordModelOnce(resolved.model, resolved.unknown.has_value(), ranBefore, platform::Environment::home(),
        [&files](const fs::path& file) { return TranscriptionModel::isLocal(file, files); });
}

void Run::reportUnknownModel(
    const std::optional<std::string>& unknown, const TranscriptionModel& inUse, HealthReports& health)
{
    ModelUpkeep::reportUnknownModel(unknown, inUse, health);
}

RunCommand::RunCommand(Host host)
    : host_(std::move(host))
{
}

// The parser writes into options_ by reference, so this object must stay in place until parsing is
// done.
void RunCommand::configure(CLI::App& app) { Run::addOptions(app, options_); }

void RunCommand::run(CommandContext& context) { host_(options_, context); }

} // namespace velmot
