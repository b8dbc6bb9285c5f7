/*
 * Checks how the app behind this process is found, first from a single executable path and then by
 * climbing from parent to parent in a simulated process table. The climb applies the path rule to
 * the ancestors and stops at the first app, so the path cases settle what counts as an app and the
 * tree cases settle how far and past what the search goes.
 */
#include "velmot/core/Responsible.hpp"

#include "velmot/platform/sim/SimProcessInfo.hpp"

#include <gtest/gtest.h>

namespace velmot {
namespace {

using platform::Pid;
using platform::sim::SimProcessInfo;

constexpr const char* kTerminal = "/Applications/Utilities/Terminal.app/Contents/MacOS/Terminal";

TEST(ResponsibleTest, appNameFromAnExecutablePath)
{
    // The answer is the bundle folder's name, not the executable's: the row ending in "Electron"
    // yields "Visual Studio Code.app".
    struct Case {
        std::string_view path;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        { kTerminal, "Terminal.app" },
        { "/Applications/Visual Studio Code.app/Contents/MacOS/Electron", "Visual Studio Code.app" },
        // A helper nested in another app's bundle names the outer app.
        { "/Applications/Outer.app/Contents/Frameworks/Inner.app/Contents/MacOS/Inner", "Outer.app" },
        // A folder ending in ".app" is not enough without the bundle's executable folder.
        { "/Users/a/tools.app/bin/zsh", std::nullopt },
        { "/bin/zsh", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Responsible::appName(c.path), c.name);
    }
}

TEST(ResponsibleTest, walksUpTheAncestorsToTheFirstApp)
{
    struct Process {
        Pid pid, parent;
        std::optional<std::string> executable;
    };
    struct Case {
        std::string_view name;
        std::vector<Process> tree; // this process is 100
        std::optional<std::string> app;
        // Defaulted so that just the row about a failing call has to name one.
        std::optional<SimProcessInfo::Op> failing = std::nullopt;
    };
    // Trace of the second row: 100 asks for its parent 60, a shell, then 55, the login, then 50,
    // whose path lies in a bundle. In "the chain breaks off", 60 names 55 as its parent but 55 is
    // not in the table. The last row has the same tree as the first, so its empty answer comes
    // from the fault alone.
    const std::vector<Case> cases = {
        { "terminal is the parent", { { 100, 50, "/usr/local/bin/velmot" }, { 50, 1, kTerminal } }, "Terminal.app" },
        { "through a shell and a login",
            { { 100, 60, "/usr/local/bin/velmot" }, { 60, 55, "/bin/zsh" }, { 55, 50, "/usr/bin/login" },
                { 50, 1, kTerminal } },
            "Terminal.app" },
        { "a path that cannot be read is passed over",
            { { 100, 60, "/usr/local/bin/velmot" }, { 60, 50, std::nullopt }, { 50, 1, kTerminal } }, "Terminal.app" },
        { "launchd starts it directly", { { 100, 1, "/usr/local/bin/velmot" } }, std::nullopt },
        { "no app among the ancestors",
            { { 100, 60, "/usr/local/bin/velmot" }, { 60, 55, "/bin/zsh" }, { 55, 1, "/usr/sbin/sshd" } },
            std::nullopt },
        { "the chain breaks off", { { 100, 60, "/usr/local/bin/velmot" }, { 60, 55, "/bin/zsh" } }, std::nullopt },
        { "parents cannot be asked", { { 100, 50, "/usr/local/bin/velmot" }, { 50, 1, kTerminal } }, std::nullopt,
            SimProcessInfo::Op::parentOf },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each row, so that processes and lasting faults do not carry over to the
        // next.
        SimProcessInfo process;
        process.setPid(100);
        for (const auto& p : c.tree)
            process.addProcess(p.pid, { p.parent, p.executable });
        if (c.failing)
            process.faults().failAlways(*c.failing);
        EXPECT_EQ(Responsible::appName(process), c.app);
    }
}

TEST(ResponsibleTest, looksAtTwelveProcessesAtMost)
{
    // Twelve shells between this process and the terminal: the terminal is the thirteenth.
    for (int shells : { 11, 12 }) {
        SCOPED_TRACE(shells);
        SimProcessInfo process;
        process.setPid(1000);
        Pid pid = 1000;
        // With 11 shells the loop adds 1000 down to 990, the next line adds 989, and the terminal
        // is 988, the twelfth ancestor and still found. With 12 the terminal is 987, one step too
        // far. The starting process does not count towards the twelve.
        for (int i = 0; i < shells; ++i, --pid)
            process.addProcess(pid, { pid - 1, "/bin/zsh" });
        process.addProcess(pid, { pid - 1, "/bin/zsh" });
        process.addProcess(pid - 1, { 1, kTerminal });
        EXPECT_EQ(Responsible::appName(process).has_value(), shells == 11);
    }
}

} // namespace
} // namespace velmot
