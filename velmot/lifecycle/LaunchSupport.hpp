#pragma once

#include "velmot/lifecycle/LoginItem.hpp"
#include "velmot/platform/FileSystem.hpp"
#include "velmot/platform/NotificationCenter.hpp"
#include "velmot/platform/ProcessInfo.hpp"
#include "velmot/platform/ToolRunner.hpp"
#include "velmot/platform/Types.hpp"
#include "velmot/platform/Workspace.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmot {

// What a launch of the agent asks of the login item, the reopen link and the updater's launchd
// helpers: whether the login agent is loaded and should take over, the one-shot comeback job,
// launchctl itself, the request that brings a running agent forward, and the repairs of the login
// agent's file and logs. Main sequence; the launchd calls block until launchctl exits.
class LaunchSupport {
public:
    // The one-shot job "com.velmot.Velmot.relaunch". The process id, bundle path and version
    // travel to the job's script as data, never inside its text.
    struct Comeback {
        bool agent = false; // kickstart the login agent rather than open the bundle
        int after = 2; // seconds to sleep first
        bool waitForInstall = false;
        platform::Pid pid = 0;
        std::filesystem::path bundlePath;
        std::string version;

        bool operator==(const Comeback&) const = default;
    };

    virtual ~LaunchSupport() = default;

    // What launchd prints for the login agent; nothing when it is not loaded or cannot be asked.
    virtual std::optional<std::string> agentDescription() = 0;
    // Whether this copy should step back for the login agent described by `agent`.
    virtual bool shouldHandOff(const std::optional<std::string>& agent, platform::Pid pid,
        const std::optional<std::filesystem::path>& executable)
        = 0;
    // Books the comeback job; true when launchd took it.
    virtual bool scheduleComeback(const Comeback& job) = 0;
    // launchctl's exit status, -1 when it could not start.
    virtual int32_t launchctl(const std::vector<std::string>& arguments) = 0;
    // Asks the running agent `pid` to come forward.
    virtual void askReopen(platform::Pid pid) = 0;
    // Keeps the login agent's logs in `folder` below `cap` bytes each.
    virtual void trimLogs(const std::filesystem::path& folder, uint64_t cap) = 0;
    // Repoints the login agent's file at this executable when the copy it names is gone; answers
    // the outcome, for the settings window.
    virtual LoginItem::Repair repairLoginItem(const std::filesystem::path& plist,
        const std::optional<std::filesystem::path>& executable, bool installed)
        = 0;
};

// The request that brings the running copy forward, between processes of the user.
inline constexpr std::string_view kReopenNotification = "com.velmot.Velmot.reopen";

// The system's answers: launchd through /bin/launchctl in the user's domain gui/<uid>, the
// workspace and the distributed notification centre for the reopen request, and the login item's
// upkeep. Main sequence; launchctl runs synchronously on the calling thread.
class SystemLaunchSupport final : public LaunchSupport {
public:
    struct System {
        platform::ToolRunner& tools;
        platform::ProcessInfo& process;
        platform::Workspace& workspace;
        platform::NotificationCenter& distributedCenter;
        platform::FileSystem& fileSystem;
    };
    explicit SystemLaunchSupport(System system);

    // "launchctl print gui/<uid>/com.velmot.Velmot": its standard output when the status is 0.
    std::optional<std::string> agentDescription() override;
    bool shouldHandOff(const std::optional<std::string>& agent, platform::Pid pid,
        const std::optional<std::filesystem::path>& executable) override;
    // Drops an earlier comeback job, then submits this one; a refusal is logged with launchctl's
    // status. A bare executable (no ".app") that would reopen itself submits nothing.
    bool scheduleComeback(const Comeback& job) override;
    // Logs "launchctl <first argument> failed: <why>" when launchctl cannot start.
    int32_t launchctl(const std::vector<std::string>& arguments) override;
    // Yields activation to `pid` when it is a running application, then posts the reopen request.
    void askReopen(platform::Pid pid) override;
    void trimLogs(const std::filesystem::path& folder, uint64_t cap) override;
    LoginItem::Repair repairLoginItem(const std::filesystem::path& plist,
        const std::optional<std::filesystem::path>& executable, bool installed) override;

    // The value of the first line of `text` that, trimmed of blanks and tabs, begins with `key`
    // and " = ".
    static std::optional<std::string> value(std::string_view key, std::string_view text);
    // The hand-over rule: a loaded agent that is not this process and runs this very executable.
    // No description or no executable path never hands over.
    static bool handsOver(const std::optional<std::string>& agent, platform::Pid pid,
        const std::optional<std::filesystem::path>& executable);

private:
    System system_;
};

// A stand-in that answers as set and keeps every call, in order. With its defaults the login
// agent is not loaded, so a launch neither hands over nor finds anything to repair.
class RecordingLaunchSupport final : public LaunchSupport {
public:
    std::optional<std::string> agentDescription() override;
    bool shouldHandOff(const std::optional<std::string>& agent, platform::Pid pid,
        const std::optional<std::filesystem::path>& executable) override;
    bool scheduleComeback(const Comeback& job) override;
    int32_t launchctl(const std::vector<std::string>& arguments) override;
    void askReopen(platform::Pid pid) override;
    void trimLogs(const std::filesystem::path& folder, uint64_t cap) override;
    LoginItem::Repair repairLoginItem(const std::filesystem::path& plist,
        const std::optional<std::filesystem::path>& executable, bool installed) override;

    // Answers.
    std::optional<std::string> description;
    bool handOff = false;
    bool booked = true;
    int32_t launchctlStatus = 0;
    LoginItem::Repair repair;

    // One line per call, in call order, such as "launchctl remove com.velmot.Velmot.relaunch".
    std::vector<std::string> calls;
    std::vector<Comeback> comebacks;
};

} // namespace velmot
