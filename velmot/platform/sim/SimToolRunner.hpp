#pragma once

#include "velmot/platform/ToolRunner.hpp"
#include "velmot/platform/posix/PosixToolRunner.hpp"
#include "velmot/platform/sim/SimLaunchd.hpp"

#include <functional>
#include <iosfwd>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace velmot::platform::sim {

// The tool runner of the simulated Mac: the macOS tools are in-process stand-ins, every other
// program (sh, kill, sleep, true ...) runs for real. Every call is logged with its argv as given.
// /bin/launchctl reaches the simulated launchd. A shell script run with `/bin/sh -c` finds the
// stand-ins too: the macOS tool paths in its text are replaced, when it starts, by links to the
// multi-call program in the simulated system's bin folder.
class SimToolRunner final : public ToolRunner {
public:
    struct Call {
        std::string exe;
        std::vector<std::string> args;
        bool operator==(const Call&) const = default;
    };
    struct ScriptBanner {
        std::string title;
        std::string body;
        bool operator==(const ScriptBanner&) const = default;
    };
    // A stand-in: the exit status; `out` and `err` collect what it writes.
    using StandIn = std::function<int32_t(const std::vector<std::string>& args, std::string& out, std::string& err)>;

    SimToolRunner();

    ToolResult run(const std::filesystem::path& exe, const std::vector<std::string>& args, Stdio out,
        Stdio err) override;
    Result<std::unique_ptr<Child>, std::string> spawn(const std::filesystem::path& exe,
        const std::vector<std::string>& args, Stdio out, Stdio err) override;
    bool isExecutable(const std::filesystem::path& path) override;

    // launchd behind the launchctl stand-in.
    SimLaunchd& launchd() { return launchd_; }

    // Hooks.
    void setStandIn(const std::string& exe, StandIn standIn);
    // The program that serves the stand-ins to other processes when started under a tool's name
    // (the velmot executable); by default this process's own executable when it is velmot.
    void setStandInProgram(std::filesystem::path program);
    // The paths `/usr/bin/open` was asked to open, in order.
    std::vector<std::string> opened() const;
    // Fault: the tool cannot be started.
    void failLaunch(const std::string& exe);
    std::vector<Call> toolLog() const;
    // The notifications the `osascript` stand-in was asked to display.
    std::vector<ScriptBanner> scriptBanners() const;
    // Also shows each of them (app mode: through the desktop's notification service). Any thread.
    void setScriptBannerShown(std::function<void(const ScriptBanner&)> show);

    // The script with each macOS tool path that stands as a word replaced by the quoted path of
    // its link in `bin`. Linear in the script's length.
    static std::string rewriteToolPaths(std::string_view script, const std::vector<std::string>& tools,
        const std::filesystem::path& bin);
    // When `argv0` names a stand-in (its last component), runs it with `args` as this process's
    // own command and answers its exit status; nothing otherwise. There, `open -g BUNDLE` also
    // launches the bundle's executable, as the system would.
    static std::optional<int> runAsStandIn(std::string_view argv0, const std::vector<std::string>& args,
        std::ostream& out, std::ostream& err);

private:
    std::optional<StandIn> standInFor(const std::string& exe) const;
    // The executable and arguments to start for a tool: a `/bin/sh -c` script rewritten, a macOS
    // tool path swapped for its link.
    std::pair<std::filesystem::path, std::vector<std::string>> forExec(const std::filesystem::path& exe,
        const std::vector<std::string>& args);
    // The folder of links to the stand-in program; nothing when there is no program or it cannot be made.
    std::optional<std::filesystem::path> standInLinks();
    std::optional<Pid> startJob(const SimLaunchd::Job& job);
    std::function<void(const ScriptBanner&)> show_;

    mutable std::mutex mutex_;
    std::map<std::string, StandIn> standIns_;
    std::set<std::string> failing_;
    std::vector<Call> log_;
    std::vector<ScriptBanner> banners_;
    std::vector<std::string> opened_;
    std::optional<std::filesystem::path> standInProgram_;
    // Whether `open` launches the bundle it opens (the stand-in serving another process).
    bool launchesApplications_ = false;
    PosixToolRunner real_;
    SimLaunchd launchd_;
};

} // namespace velmot::platform::sim
