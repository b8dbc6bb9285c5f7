#include "velmot/lifecycle/LaunchSupport.hpp"

#include "velmot/lifecycle/ComebackJob.hpp"
#include "velmot/lifecycle/LoginItem.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/platform/Unicode.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace velmot {

namespace fs = std::filesystem;

namespace {
std::string shown(const std::optional<fs::path>& path) { return path ? path->string() : "(none)"; }
} // namespace

SystemLaunchSupport::SystemLaunchSupport(System system)
    : system_(system)
{
}

// Finds the first line of the form "key = value" in launchctl's printed text, ignoring
// indentation, and returns the value. For the key "pid", a line "\tpid = 812" gives "812".
std::optional<std::string> SystemLaunchSupport::value(std::string_view key, std::string_view text)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        auto line = text.substr(start, end - start);
        start = end + 1;
        auto first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos)
            continue;
        line = line.substr(first, line.find_last_not_of(" \t") - first + 1);
        // The " = " has to follow the key directly, so "program" does not match a line such as
        // "program identifier = x". The length test keeps `substr` within the line.
        if (line.size() >= key.size() + 3 && line.starts_with(key) && line.substr(key.size(), 3) == " = ")
            return std::string(line.substr(key.size() + 3));
    }
    return std::nullopt;
}

std::optional<std::string> SystemLaunchSupport::agentDescription()
{
    auto result = system_.tools.run("/bin/launchctl",
        { "print", fmt::format("gui/{}/{}", system_.process.uid(), LoginItem::kLabel) }, platform::Stdio::pipe,
        platform::Stdio::null);
    // launchctl fails when the label is not loaded, so an empty result stands for no agent.
    if (result.status != 0)
        return std::nullopt;
    return unicode::toUtf8(unicode::fromUtf8(result.out));
}

bool SystemLaunchSupport::shouldHandOff(
    const std::optional<std::string>& agent, platform::Pid pid, const std::optional<fs::path>& executable)
{
    return handsOver(agent, pid, executable);
}

// True when the loaded agent runs this same executable but is not this process. With "pid = 812"
// and the same program, process 900 hands over and process 812 does not.
bool SystemLaunchSupport::handsOver(
    const std::optional<std::string>& agent, platform::Pid pid, const std::optional<fs::path>& executable)
{
    if (!agent || !executable)
        return false;
    // An agent that is loaded but not running has no pid line; it passes this test and is judged
    // by its program alone.
    if (value("pid", *agent) == std::to_string(pid))
        return false;
    auto program = value("program", *agent);
    return program && *program == executable->string();
}

bool SystemLaunchSupport::scheduleComeback(const Comeback& job)
{
    if (!ComebackJob::submits(job))
        return false;
    // Clears a job left under the same label before a new one is submitted. There may be none, so
    // the status is ignored.
    launchctl({ "remove", std::string(ComebackJob::kLabel) });
    auto status = launchctl(ComebackJob::submitArguments(job, system_.process.uid()));
    if (status == 0)
        return true;
    logStamped(ComebackJob::refusedLine(status));
    return false;
}

int32_t SystemLaunchSupport::launchctl(const std::vector<std::string>& arguments)
{
    auto result = system_.tools.run("/bin/launchctl", arguments, platform::Stdio::null, platform::Stdio::null);
    // A status of -1 means that launchctl did not run, and that is logged here. Other failures are
    // only returned, for the caller to judge.
    if (result.status == -1)
        logStamped(fmt::format("launchctl {} failed: {}", arguments.empty() ? std::string() : arguments.front(), result.err));
    return result.status;
}

void SystemLaunchSupport::askReopen(platform::Pid pid)
{
    // Activation is yielded before the request is posted, so that the other copy may come forward
    // when it answers. The request goes out even if the workspace does not know the pid;
    // LaunchLink::listen observes it.
    if (system_.workspace.app(pid))
        system_.workspace.yieldActivation(pid);
    system_.distributedCenter.post({ std::string(kReopenNotification), nullptr, {} });
}

void SystemLaunchSupport::trimLogs(const fs::path& folder, uint64_t cap) { LoginItem::trimLogs(folder, cap); }

LoginItem::Repair SystemLaunchSupport::repairLoginItem(
    const fs::path& plist, const std::optional<fs::path>& executable, bool installed)
{
    return LoginItem::repair(plist, executable, installed, system_.fileSystem);
}

std::optional<std::string> RecordingLaunchSupport::agentDescription()
{
    calls.push_back("agentDescription");
    return description;
}

bool RecordingLaunchSupport::shouldHandOff(
    const std::optional<std::string>& agent, platform::Pid pid, const std::optional<fs::path>& executable)
{
    // Notes only whether an agent was given, not its text, which keeps the recorded line short and
    // stable.
    calls.push_back(fmt::format("shouldHandOff {} {} {}", agent ? "loaded" : "(none)", pid, shown(executable)));
    return handOff;
}

bool RecordingLaunchSupport::scheduleComeback(const Comeback& job)
{
    calls.push_back(fmt::format("scheduleComeback agent={} after={} waitForInstall={}", job.agent, job.after,
        job.waitForInstall));
    // The whole job is kept beside the text line, which shows only three of its fields.
    comebacks.push_back(job);
    return booked;
}

int32_t RecordingLaunchSupport::launchctl(const std::vector<std::string>& arguments)
{
    calls.push_back(fmt::format("launchctl {}", fmt::join(arguments, " ")));
    return launchctlStatus;
}

void RecordingLaunchSupport::askReopen(platform::Pid pid) { calls.push_back(fmt::format("askReopen {}", pid)); }

void RecordingLaunchSupport::trimLogs(const fs::path& folder, uint64_t cap)
{
    calls.push_back(fmt::format("trimLogs {} {}", folder.string(), cap));
}

LoginItem::Repair RecordingLaunchSupport::repairLoginItem(
    const fs::path& plist, const std::optional<fs::path>& executable, bool installed)
{
    calls.push_back(fmt::format("repairLoginItem {} {} installed={}", plist.string(), shown(executable), installed));
    return repair;
}

} // namespace velmot
