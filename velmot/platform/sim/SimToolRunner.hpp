#pragma once

#include "velmot/platform/ToolRunner.hpp"
#include "velmot/platform/posix/PosixToolRunner.hpp"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace velmot::platform::sim {

// The tool runner of the simulated Mac: the macOS tools are in-process stand-ins, every other
// program (sh, kill, sleep, true ...) runs for real. Every call is logged with its argv as given.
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

    // Hooks.
    void setStandIn(const std::string& exe, StandIn standIn);
    // Fault: the tool cannot be started.
    void failLaunch(const std::string& exe);
    std::vector<Call> toolLog() const;
    // The notifications the `osascript` stand-in was asked to display.
    std::vector<ScriptBanner> scriptBanners() const;
    // Also shows each of them (app mode: through the desktop's notification service). Any thread.
    void setScriptBannerShown(std::function<void(const ScriptBanner&)> show);

private:
    std::optional<StandIn> standInFor(const std::string& exe) const;
    std::function<void(const ScriptBanner&)> show_;

    mutable std::mutex mutex_;
    std::map<std::string, StandIn> standIns_;
    std::set<std::string> failing_;
    std::vector<Call> log_;
    std::vector<ScriptBanner> banners_;
    PosixToolRunner real_;
};

} // namespace velmot::platform::sim
