/*
 * Checks that Install::run hands back a tool's exit status together with its complete standard
 * error, and an explanation when the tool cannot start.
 */
#include "velmot/lifecycle/Install.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <gtest/gtest.h>

namespace velmot {
namespace {

TEST(InstallTest, runningAToolGivesItsStatusAndWholeStandardError)
{
    platform::sim::SimEnvironment env;
    struct Case {
        const char* name;
        std::string script;
        int32_t status;
        std::string err;
    };
    // 300000 bytes are more than a pipe usually holds, so waiting for the exit before reading
    // would hang.
    const Case cases[] = {
        { "much on standard error, output discarded",
            "head -c 300000 /dev/zero | tr '\\0' x >&2; head -c 300000 /dev/zero; exit 7", 7, std::string(300000, 'x') },
        { "a quiet success", "echo out", 0, "" },
        { "standard error that is not UTF-8 reads as empty", "printf 'bad \\377 bytes' >&2; exit 2", 2, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Install::run(env.tools(), "/bin/sh", { "-c", c.script }), (Install::Outcome { c.status, c.err }));
    }

    auto missing = Install::run(env.tools(), "/nonexistent/security", { "find-identity" });
    // An exit status lies between 0 and 255, so -1 cannot be mistaken for one.
    EXPECT_EQ(missing.status, -1);
    EXPECT_EQ(missing.stderrText, "could not start /nonexistent/security: No such file or directory");
}

} // namespace
} // namespace velmot
