/*
 * Builds the shell script that reopens Velmot and the launchctl arguments that submit it. The
 * script grows piece by piece, later pieces reading the shell variables `i` and `new` that earlier
 * ones set.
 */
#include "velmot/lifecycle/ComebackJob.hpp"

#include "velmot/platform/UpdateFramework.hpp"

#include <fmt/format.h>

namespace velmot {

std::string ComebackJob::script(bool agent, int after, bool waitForInstall, uid_t uid)
{
    std::string text = fmt::format("/bin/sleep {}; ", after);
    text += "i=0; while /bin/kill -0 \"$1\" 2>/dev/null && [ \"$i\" -lt 30 ]; do /bin/sleep 1; i=$((i+1)); done; ";
    // A process still alive after the wait skips the whole block, leaving just the job's removal.
    text += "/bin/kill -0 \"$1\" 2>/dev/null || { ";
    if (waitForInstall) {
        // `i` is not reset: if the process took 10 s to end, 50 of the 60 passes are left.
        text += "/bin/sleep 3; new=; gone=0; while [ \"$i\" -lt 60 ]; do ";
        text += "v=$(/usr/bin/plutil -extract CFBundleVersion raw -o - \"$2/Contents/Info.plist\" 2>/dev/null) || v=; ";
        text += "[ -n \"$v\" ] && [ \"$v\" != \"$3\" ] && { new=1; break; }; ";
        text += "if ";
        text += fmt::format("/usr/bin/pgrep -x {} >/dev/null", platform::UpdateFramework::installerProcessName());
        // Two misses in a row are needed, so a short gap between installer processes does not end
        // the wait.
        text += "; then gone=0; else gone=$((gone+1)); [ \"$gone\" -ge 2 ] && break; fi; ";
        text += "/bin/sleep 1; i=$((i+1)); done; [ -n \"$new\" ] || ";
    }
    text += agent ? fmt::format("/bin/launchctl kickstart -k gui/{}/com.velmot.Velmot", uid) : "/usr/bin/open -g \"$2\"";
    text += fmt::format("; }}; /bin/launchctl remove {}", kLabel);
    return text;
}

bool ComebackJob::submits(const LaunchSupport::Comeback& job)
{
    return job.agent || job.bundlePath.string().ends_with(".app");
}

std::vector<std::string> ComebackJob::submitArguments(const LaunchSupport::Comeback& job, uid_t uid)
{
    // The "sh" after the script fills $0; without it the process id would land there and shift the
    // rest.
    return { "submit", "-l", std::string(kLabel), "--", "/bin/sh", "-c",
        script(job.agent, job.after, job.waitForInstall, uid), "sh", std::to_string(job.pid), job.bundlePath.string(),
        job.version };
}

std::string ComebackJob::refusedLine(int32_t status)
{
    return fmt::format("could not book Velmot's comeback: launchctl submit exited {}", status);
}

} // namespace velmot
