#pragma once

#include "velmot/lifecycle/LaunchSupport.hpp"

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace velmot {

// The one-shot launchd job that brings Velmot back after it quit for an update or stepped back
// for the login agent. Its script holds no value of its own: the process id, the bundle path and
// the running build reach it only as the positional parameters $1, $2 and $3.
struct ComebackJob {
    static constexpr std::string_view kLabel = "com.velmot.Velmot.relaunch";

    // Waits `after` seconds, then up to 30 s for process $1 to end; once it has, (with
    // `waitForInstall`) waits for the installer to finish or a new build in bundle $2, and unless a
    // build other than $3 is there, opens bundle $2 in the background or, for `agent`, kickstarts the
    // login agent of user `uid`. Finally the job removes itself.
    static std::string script(bool agent, int after, bool waitForInstall, uid_t uid);
    // Whether `job` can be booked at all: reopening needs a bundle (a path ending ".app"); the
    // login agent can always be kickstarted.
    static bool submits(const LaunchSupport::Comeback& job);
    // launchctl's arguments that submit `job`.
    static std::vector<std::string> submitArguments(const LaunchSupport::Comeback& job, uid_t uid);
    // The stamped log line of a submission launchctl refused.
    static std::string refusedLine(int32_t status);
};

} // namespace velmot
