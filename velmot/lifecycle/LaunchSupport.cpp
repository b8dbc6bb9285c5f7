#include "velmot/lifecycle/LaunchSupport.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace velmot {

namespace fs = std::filesystem;

namespace {
std::string shown(const std::optional<fs::path>& path) { return path ? path->string() : "(none)"; }
} // namespace

std::optional<std::string> RecordingLaunchSupport::agentDescription()
{
    calls.push_back("agentDescription");
    return description;
}

bool RecordingLaunchSupport::shouldHandOff(
    const std::optional<std::string>& agent, platform::Pid pid, const std::optional<fs::path>& executable)
{
    calls.push_back(fmt::format("shouldHandOff {} {} {}", agent ? "loaded" : "(none)", pid, shown(executable)));
    return handOff;
}

bool RecordingLaunchSupport::scheduleComeback(const Comeback& job)
{
    calls.push_back(fmt::format("scheduleComeback agent={} after={} waitForInstall={}", job.agent, job.after,
        job.waitForInstall));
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

void RecordingLaunchSupport::repairLoginItem(const fs::path& plist, const std::optional<fs::path>& executable, bool installed)
{
    calls.push_back(fmt::format("repairLoginItem {} {} installed={}", plist.string(), shown(executable), installed));
}

} // namespace velmot
