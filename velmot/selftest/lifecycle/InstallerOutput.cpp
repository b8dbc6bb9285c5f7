#include "velmot/lifecycle/Install.hpp"
#include "velmot/selftest/kit/SelfTest.hpp"

namespace velmot {

namespace {

// 8192 lines of 29 bytes to one stream, far more than a pipe holds: a runner that waited before
// reading would leave the script blocked until its watchdog ends it with another status. The
// watchdog's sleep keeps away from the tool's pipes: it outlives the watchdog it belongs to, and
// holding them would keep every reader waiting for it.
std::string floodScript(std::string_view stream)
{
    const std::string redirect = stream == "stderr" ? " >&2" : "";
    return "(sleep 3 >/dev/null 2>&1; kill -TERM $$ 2>/dev/null) &\n"
           "watchdog=$!\n"
           "i=0\n"
           "while [ \"$i\" -lt 8192 ]; do\n"
           "    printf 'installer-output-buffer-test\\n'"
        + redirect + "\n"
                     "    i=$((i + 1))\n"
                     "done\n"
                     "exec 2>/dev/null\n"
                     "kill \"$watchdog\" 2>/dev/null\n"
                     "wait \"$watchdog\" 2>/dev/null\n"
                     "exit 7";
}

} // namespace

void SelfTest::installerOutput(Checks& checks, platform::ToolRunner& tools)
{
    checks.heading("Install.run");
    for (std::string_view stream : { "stdout", "stderr" }) {
        auto outcome = Install::run(tools, "/bin/sh", { "-c", floodScript(stream) });
        checks.expect(outcome.status, 7, "drains " + std::string(stream) + " before waiting for exit");
        checks.expect(static_cast<int64_t>(outcome.stderrText.size()), stream == "stderr" ? 237568 : 0,
            "captures stderr and discards stdout");
    }
    checks.expect(Install::run(tools, "/nonexistent-velmot-test", {}).status, -1, "reports failure to launch a tool");
}

} // namespace velmot
