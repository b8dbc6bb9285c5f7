/*
 * Carries out both roads of the install command, setting up the login agent with its app bundle
 * and taking them away again. `run` checks the options first, then has the machine callback supply
 * a platform, and inside that call goes to writeAgent or removeAgent. Both retire agents under the
 * former labels and talk to launchd through `launchctl`. Building the bundle is left to
 * Install::makeAppBundle. The helpers reach the machine through `platform_`, which is set only
 * inside the callback, so they must not be called before it.
 */
#include "velmot/lifecycle/InstallCommand.hpp"

#include "velmot/audio/AudioDevices.hpp"
#include "velmot/core/Config.hpp"
#include "velmot/core/SettingsKey.hpp"
#include "velmot/input/Hotkey.hpp"
#include "velmot/lifecycle/LoginItem.hpp"
#include "velmot/platform/Bundle.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/PropertyList.hpp"
#include "velmot/platform/Shortened.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <cmath>
#include <ostream>

namespace velmot {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLaunchctl = "/bin/launchctl";
// Beside the bundle in an applications folder the install made, so that the removal takes away
// that folder and never one it found.
constexpr std::string_view kMadeFolderRecord = ".velmot-made-this-folder";

bool isFnKey(const Hotkey& key)
{
    auto fn = Hotkey::fn();
    return key.name == fn.name && key.keyCode == fn.keyCode && key.flag == fn.flag;
}

} // namespace

InstallCommand::InstallCommand(Machine machine)
    : machine_(std::move(machine))
{
}

// Wraps the given platform in a callback that runs the body at once and ignores the context. The
// platform is held by reference and has to outlive the command.
InstallCommand::InstallCommand(platform::Platform& platform, AddIcon addIcon)
    : machine_([&platform, addIcon = std::move(addIcon)](CommandContext&, const auto& body) { body(platform, addIcon); })
{
}

void InstallCommand::addOptions(CLI::App& app, Options& options)
{
    app.add_option("--hotkey", options.hotkey,
        "Push-to-talk key the daemon should use. One of: " + Hotkey::names() + ".");
    app.add_option("--input-device", options.inputDevice,
        "Microphone the daemon should use, by name or uid. See `velmot devices`.");
    app.add_option("--mic-idle", options.micIdle, "Seconds to keep the mic open after a take.");
    app.add_flag("--mic-always-on", options.micAlwaysOn,
        "Keep the mic open for the whole session (recording indicator stays lit).");
    app.add_flag("--launch-at-login", options.launchAtLogin, "Register velmot to start at login.");
    app.add_flag("--uninstall", options.uninstall, "Remove the launch-at-login agent.");
}

void InstallCommand::configure(CLI::App& app) { addOptions(app, options_); }

fs::path InstallCommand::agentPlist(std::string_view label)
{
    return LoginItem::plistURL(label);
}

// The launchd domain of the user's graphical session, "gui/501" for uid 501. It is passed alone
// together with a plist path, or with "/label" appended to name one service.
std::string InstallCommand::domain() const
{
    return "gui/" + std::to_string(platform_->process.uid());
}

fs::path InstallCommand::installedBundle() const
{
    return platform_->fileSystem.roots().applications / Install::kBundleName;
}

Install::Outcome InstallCommand::launchctl(const std::vector<std::string>& arguments)
{
    return Install::run(platform_->tools, std::string(kLaunchctl), arguments);
}

void InstallCommand::refuseWrongUse(const Options& options, std::ostream& err)
{
    // The two flags are equal when both are given and when neither is, so one comparison refuses
    // both cases.
    if (options.launchAtLogin == options.uninstall) {
        err << "specify exactly one of --launch-at-login or --uninstall" << std::endl;
        throw ExitCode(64);
    }
    // Such a number cannot be stored in the settings file: refused before anything is done.
    if (!std::isfinite(options.micIdle) || options.micIdle < 0) {
        err << fmt::format("--mic-idle must be a number of seconds, 0 or more (got {})", options.micIdle) << std::endl;
        throw ExitCode(64);
    }
}

void InstallCommand::run(CommandContext& context)
{
    // Comes before the machine is set up, so a usage error touches nothing.
    refuseWrongUse(options_, context.err);
    machine_(context, [&](platform::Platform& platform, const AddIcon& addIcon) {
        // The platform lives only as long as this body, so the pointer must not be used once
        // `machine_` has returned.
        platform_ = &platform;
        addIcon_ = addIcon;
        if (options_.uninstall)
            removeAgent(context);
        else
            writeAgent(context);
    });
}

// Installs the bundle, records the settings, writes the agent's plist and loads it, in that order,
// so that the agent finds its program and its settings when launchd starts it.
void InstallCommand::writeAgent(CommandContext& context)
{
    // The program is located first: if that fails, the former agents are still untouched.
    auto binary = resolveBinaryPath(context);
    bool retired = retireFormerAgents();
    auto executable = installAppBundle(binary, context);

    auto key = Hotkey::named(options_.hotkey);
    if (!key) {
        context.err << "unknown hotkey: " << shortened(options_.hotkey) << "\nchoose one of: " << Hotkey::names() << std::endl;
        throw ExitCode(1);
    }
    // Choosing fn writes nothing, and neither does a --mic-idle equal to its fallback below. What
    // the settings already hold for them stays, which is why the summary reads the hotkey back
    // from Config and does not print the option.
    if (!isFnKey(*key))
        Config::set(SettingsKey::hotkey.key, key->name);
    if (options_.inputDevice) {
        auto device = AudioDevices::find(*options_.inputDevice, AudioDevices(platform_->audio).inputs());
        if (!device) {
            context.err << "unknown input device: " << shortened(*options_.inputDevice)
                        << "\nrun `velmot devices` to see options." << std::endl;
            throw ExitCode(1);
        }
        // The option may be a name or a uid, but the uid is what gets stored.
        Config::set(SettingsKey::inputDevice.key, device->uid);
    }
    if (options_.micIdle != SettingsKey::micIdle.fallback)
        Config::set(SettingsKey::micIdle.key, options_.micIdle);
    if (options_.micAlwaysOn)
        Config::set(SettingsKey::micAlwaysOn.key, true);

    auto logs = LoginItem::logPaths();
    auto agent = agentPlist(LoginItem::kLabel);
    // The LaunchAgents folder may not exist for a user who has had no agent yet.
    fs::create_directories(agent.parent_path());
    PrivateFile::write(PropertyList::xml(LoginItem::plist(executable, logs.out, logs.err)), agent,
        PrivateFile::Access::processDefault);

    // launchd refuses to load a label that is already loaded, so an earlier agent is taken out
    // first. On a first install there is none and this call fails, which is why its status is
    // ignored.
    launchctl({ "bootout", domain(), agent.string() });
    auto loaded = launchctl({ "bootstrap", domain(), agent.string() });
    // Only a warning: the plist is in place, and launchd reads that folder again at the next
    // login.
    if (loaded.status != 0)
        context.err << "warning: launchctl bootstrap exited " << loaded.status << ":\n"
                    << loaded.stderrText << std::endl;

    // The key the agent will use, a recorded key included, as `config` shows it.
    auto used = Config::hotkey();
    auto hotkey = used ? used->name : std::string(SettingsKey::hotkey.fallback);
    auto& out = context.out;
    out << "✓ launch-at-login installed\n"
        << "  plist:  " << agent.string() << "\n"
        << "  binary: " << executable << "\n"
        << "  config: " << Config::path().string() << "\n"
        << "  logs:   " << logs.out << ", " << logs.err << "\n"
        << "  hotkey: " << hotkey << "\n"
        << "\n"
        << "Settings live in the config file — edit it and restart the agent:\n"
        << "  launchctl kickstart -k gui/$UID/" << LoginItem::kLabel << "\n";
    if (retired)
        out << "\n"
            << "Privacy grants follow the bundle id. Re-enable Microphone,\n"
            << "Accessibility, and Input Monitoring for velmot.\n";
    out << std::flush;
}

// Tries three places in turn and takes the first that can be executed: the bundle's own
// executable, the first program argument if it is an absolute path, and the link in the command
// folder. A relative argument such as "velmot" is not used, since it would depend on the current
// folder.
std::string InstallCommand::resolveBinaryPath(CommandContext& context)
{
    if (auto executable = platform_->bundle.executablePath(); executable && platform_->tools.isExecutable(*executable))
        return executable->string();
    auto arguments = platform_->process.rawArguments();
    std::string first = arguments.empty() ? std::string("velmot") : arguments.front();
    if (first.starts_with("/") && platform_->tools.isExecutable(first))
        return first;
    auto linked = platform_->fileSystem.roots().commandLinks / "velmot";
    if (platform_->tools.isExecutable(linked))
        return linked.string();
    context.err << "couldn't locate the velmot binary." << std::endl;
    throw ExitCode(1);
}

// Unloads the agents under the former labels and deletes their plists. Returns whether any was
// found, which makes writeAgent print the hint about granting privacy access again.
bool InstallCommand::retireFormerAgents()
{
    bool retired = false;
    for (auto label : kFormerLabels) {
        auto file = agentPlist(label);
        // With a plist, the agent is unloaded through the file, which therefore has to be there
        // until `bootout` has run.
        if (PrivateFile::somethingAt(file)) {
            launchctl({ "bootout", domain(), file.string() });
            std::error_code ignored;
            fs::remove(file, ignored);
            // An agent can still be loaded after its plist is gone. `print` exits with 0 for a
            // loaded label, and the service is then unloaded by name.
            retired = true;
        } else if (launchctl({ "print", domain() + "/" + std::string(label) }).status == 0) {
            launchctl({ "bootout", domain() + "/" + std::string(label) });
            retired = true;
        }
    }
    return retired;
}

std::string InstallCommand::installAppBundle(const std::string& binary, CommandContext& context)
{
    auto bundle = installedBundle();
    auto installed = bundle / "Contents" / "MacOS" / "velmot";
    // The program already runs from the installed bundle, so there is nothing to build and the
    // bundle is not rebuilt from itself. The comparison works on the text of the paths and does
    // not follow links.
    if (fs::path(binary).lexically_normal() == installed.lexically_normal())
        return installed.string();
    auto identity = Install::defaultSigningIdentity(platform_->tools, platform_->keychain, context.err);
    auto arguments = platform_->process.rawArguments();
    // Holds what makeAppBundle needs for the span of this call. The first argument tells it where
    // to look for the frameworks beside the program.
    Install::BundleSystem system {
        .tools = platform_->tools,
        .bundle = platform_->bundle,
        .files = platform_->fileSystem,
        .addIcon = addIcon_,
        .firstArgument = arguments.empty() ? std::nullopt : std::optional(arguments.front()),
        .err = context.err,
    };
    // Only a folder that is not there yet is recorded: an install over an earlier one keeps the
    // first one's record, and never writes one for a folder it found.
    auto folder = bundle.parent_path();
    // Has to be asked before the bundle is built, because building creates the folder and the
    // answer would be lost.
    if (!PrivateFile::somethingAt(folder)) {
        fs::create_directories(folder);
        PrivateFile::write(
            "velmot install made this folder; velmot install --uninstall removes it when nothing else is in it.\n",
            folder / kMadeFolderRecord, PrivateFile::Access::processDefault);
    }
    Install::makeAppBundle(system, binary, bundle, identity.sign);
    return installed.string();
}

// The machine's tool links that named the removed bundle would dangle; they are made again, to
// whatever program then stands in, when a tool is next run.
void InstallCommand::removeLinksInto(const fs::path& bundle)
{
    auto folder = platform_->fileSystem.roots().toolLinks;
    if (folder.empty())
        return;
    // The closing slash keeps neighbours out: for "/A/x.app" the text is "/A/x.app/", which
    // "/A/x.app.old/tool" does not start with.
    auto inside = bundle.string() + "/";
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code unread;
        auto target = fs::read_symlink(it->path(), unread);
        // Reading the target fails for anything that is not a link, so ordinary files and folders
        // here are left alone. Relative targets do not match either, since the bundle's path is
        // compared as text.
        if (!unread && target.string().starts_with(inside))
            fs::remove(it->path(), unread);
    }
}

// Each part is looked for on its own, so a removal that was cut short can be run again: a missing
// agent does not keep the bundle from being removed.
void InstallCommand::removeAgent(CommandContext& context)
{
    retireFormerAgents();
    auto& out = context.out;
    auto agent = agentPlist(LoginItem::kLabel);
    if (PrivateFile::somethingAt(agent)) {
        // Unloading names the plist, so it comes before the file is deleted.
        launchctl({ "bootout", domain(), agent.string() });
        fs::remove(agent);
        out << "✓ launch-at-login removed\n";
    } else {
        out << "nothing to remove (no agent at " << agent.string() << ")\n";
    }

    auto bundle = installedBundle();
    if (PrivateFile::somethingAt(bundle)) {
        auto identifier = platform_->bundle.identifierOfBundleAt(bundle);
        // A bundle under one of the former labels counts as ours too. One with another identifier,
        // or with none that can be read, is left in place and reported.
        bool ours = identifier
            && (*identifier == platform::kBundleIdentifier
                || std::find(kFormerLabels.begin(), kFormerLabels.end(), *identifier) != kFormerLabels.end());
        if (ours) {
            fs::remove_all(bundle);
            out << "✓ removed " << bundle.string() << "\n";
            removeLinksInto(bundle);
        } else {
            out << "left " << bundle.string() << " alone (not ours)\n";
        }
    }
    // The applications folder goes only when an install made it and nothing else came into it
    // since; without the record (an older install) it stays.
    auto record = bundle.parent_path() / kMadeFolderRecord;
    if (PrivateFile::somethingAt(record)) {
        std::error_code kept;
        // The record goes first, because it would itself keep the folder from being empty.
        // `remove` does not delete a folder that still has contents; that error is swallowed and
        // the folder stays.
        fs::remove(record, kept);
        fs::remove(bundle.parent_path(), kept);
    }

    std::error_code error;
    auto linked = platform_->fileSystem.roots().commandLinks / "velmot";
    // Reads the link itself, which works although its target has just been removed. A missing path
    // or a plain file gives an error and no message. The link is only reported, not deleted.
    auto link = fs::read_symlink(linked, error);
    // Only the system's own folder needs an administrator; the simulated machine's is the person's.
    bool system = linked.parent_path() == fs::path("/usr/local/bin");
    if (!error && link.string().starts_with(bundle.string()))
        out << "  " << linked.string() << " now dangles — remove it with:\n"
            << "    " << (system ? "sudo rm " : "rm ") << linked.string() << "\n";
    out << std::flush;
}

} // namespace velmot
