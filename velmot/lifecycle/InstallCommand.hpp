#pragma once

#include "velmot/core/SettingsKey.hpp"
#include "velmot/lifecycle/Install.hpp"
#include "velmot/platform/Command.hpp"
#include "velmot/platform/Platform.hpp"

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmot {

// `velmot install`: with --launch-at-login, puts a signed velmot.app in /Applications (built
// from this executable unless it runs from there), records the chosen settings, retires the
// former name's agents and loads the login agent at once; with --uninstall, takes the agent and
// the bundle away again. Progress on standard output, one line per item; a failure it reports
// itself goes to standard error and ends with ExitCode (1, or 64 for a usage error). Main thread.
class InstallCommand : public Command {
public:
    struct Options {
        std::string hotkey = std::string(SettingsKey::hotkey.fallback);
        std::optional<std::string> inputDevice;
        double micIdle = SettingsKey::micIdle.fallback;
        bool micAlwaysOn = false;
        bool launchAtLogin = false;
        bool uninstall = false;
    };

    // The former name's agent labels, which are also its bundle identifiers.
    static constexpr std::array<std::string_view, 2> kFormerLabels = { "com.sorvanek.tamsel", "com.lemidrax.tamsel" };

    using AddIcon = std::function<void(platform::PropertyDict& info, const std::filesystem::path& resources,
        const std::filesystem::path& binary)>;

    // Runs its body on the machine the command works on, with the way that machine adds the app
    // icon; the platform lives for the span of the body.
    using Machine = std::function<void(CommandContext& context,
        const std::function<void(platform::Platform& platform, const AddIcon& addIcon)>& body)>;

    explicit InstallCommand(Machine machine);
    // On a machine that is already there.
    InstallCommand(platform::Platform& platform, AddIcon addIcon);

    // Declares the options on the command's parser, filling `options`.
    static void addOptions(CLI::App& app, Options& options);
    // Neither or both of the two roads, or a --mic-idle the settings file cannot hold: one line
    // on `err` and ExitCode(64).
    static void refuseWrongUse(const Options& options, std::ostream& err);
    void configure(CLI::App& app) override;
    void run(CommandContext& context) override;
    Options& options() { return options_; }

    // ~/Library/LaunchAgents/<label>.plist.
    static std::filesystem::path agentPlist(std::string_view label);

private:
    void writeAgent(CommandContext& context);
    void removeAgent(CommandContext& context);
    // Removes the tool links (SystemPaths::toolLinks) that lead into the removed `bundle`.
    void removeLinksInto(const std::filesystem::path& bundle);
    std::string resolveBinaryPath(CommandContext& context);
    bool retireFormerAgents();
    std::string installAppBundle(const std::string& binary, CommandContext& context);
    Install::Outcome launchctl(const std::vector<std::string>& arguments);
    std::string domain() const;
    std::filesystem::path installedBundle() const;

    Machine machine_;
    platform::Platform* platform_ = nullptr;
    AddIcon addIcon_;
    Options options_;
};

} // namespace velmot
