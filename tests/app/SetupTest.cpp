/*
 * Runs the setup command on simulated permissions and a simulated process table and compares the
 * text it prints. runSetup() gives the command two string streams and returns what each received.
 * explanation() builds the fixed part of the text around the name of the app that holds the
 * grants, and the tests add the three grant lines to it. The permission object also counts
 * prompts, which shows that the command only reads.
 */
#include "velmot/app/Setup.hpp"

#include "velmot/platform/sim/SimPermissions.hpp"
#include "velmot/platform/sim/SimProcessInfo.hpp"

#include <gtest/gtest.h>
#include <sstream>

namespace velmot {
namespace {

using platform::HidAccess;
using platform::MicAuth;

// The holder appears twice, in the warning about where grants would land and in the heading of the
// list. The text ends with a blank line, so a caller appends the grant lines directly. Two tests
// compare the whole output, so a change of wording in the command has to be made here too.
std::string explanation(std::string_view holder)
{
    return std::string("velmot setup\n"
                       "============\n"
                       "\n"
                       "velmot needs three permissions:\n"
                       "  1. Accessibility — to detect the hotkey globally and inject text at the cursor.\n"
                       "  2. Input Monitoring — to actually receive those key events.\n"
                       "  3. Microphone — to record audio while you hold the key.\n"
                       "\n"
                       "They belong to velmot.app, not to this terminal.\n"
                       "\n"
                       "macOS attributes a permission to the process that asks. Asking from here would\n"
                       "attach all three to ")
        + std::string(holder)
        + ", and the background agent, which\n"
          "listens for the hotkey, would stay blocked while the Settings panes showed\n"
          "everything switched on. So velmot asks for itself instead:\n"
          "\n"
          "  1. velmot install --launch-at-login\n"
          "  2. Approve the prompts velmot.app raises.\n"
          "  3. Anything still missing appears in the menu bar with a link to the pane.\n"
          "\n"
          "current grants for "
        + std::string(holder) + " — velmot.app has its own, which may differ:\n\n";
}

struct Outcome {
    std::string out, err;
};

// Each call has fresh streams, so a result holds one run only.
Outcome runSetup(platform::sim::SimPermissions& permissions, const platform::sim::SimProcessInfo& process)
{
    std::ostringstream out, err;
    CommandContext context { out, err };
    Setup(permissions, process).run(context);
    return { out.str(), err.str() };
}

TEST(SetupTest, withoutAResponsibleAppItSpeaksOfThisProcess)
{
    // Left as constructed, the simulation grants all three permissions, and the process table
    // names no app.
    platform::sim::SimPermissions permissions;
    platform::sim::SimProcessInfo process;
    auto outcome = runSetup(permissions, process);
    EXPECT_EQ(outcome.out,
        explanation("this process")
            + "  accessibility:    granted\n"
              "  input monitoring: granted\n"
              "  microphone:       granted\n");
    EXPECT_EQ(outcome.err, "");
    // Setup only looks: it never prompts.
    EXPECT_EQ(permissions.accessibilityPrompts(), 0);
    EXPECT_EQ(permissions.inputMonitoringRequests(), 0);
}

TEST(SetupTest, fromATerminalItNamesTheTerminalAndItsGrants)
{
    platform::sim::SimPermissions permissions;
    permissions.setAccessibility(false);
    permissions.setInputMonitoring(HidAccess::unknown);
    permissions.setMicrophone(MicAuth::notDetermined);
    platform::sim::SimProcessInfo process;
    // Each entry gives the parent's pid and the executable's path, so the chain is 300, 200, 100.
    // The first two paths lie in no .app bundle; the third does, and the holder is named after the
    // bundle, "Terminal.app", not after the executable "Terminal".
    process.setPid(300);
    process.addProcess(300, { 200, "/usr/local/bin/velmot" });
    process.addProcess(200, { 100, "/bin/zsh" });
    process.addProcess(100, { 1, "/Applications/Utilities/Terminal.app/Contents/MacOS/Terminal" });

    auto outcome = runSetup(permissions, process);
    EXPECT_EQ(outcome.out,
        explanation("Terminal.app")
            + "  accessibility:    not granted\n"
              "  input monitoring: not determined\n"
              "  microphone:       not determined\n");
    // A missing grant is the case where a prompt would be tempting, and still none is made.
    EXPECT_EQ(permissions.accessibilityPrompts(), 0);
}

TEST(SetupTest, everyGrantStateHasItsWord)
{
    struct Case {
        HidAccess input;
        MicAuth microphone;
        std::string_view inputWord, microphoneWord;
    };
    // Input monitoring has three words and the microphone more. The third row gives the two
    // different states, which shows that each line follows its own grant. Note that
    // HidAccess::unknown reads "not determined", while "unknown" is the word for MicAuth::other.
    const Case cases[] = {
        { HidAccess::granted, MicAuth::authorized, "granted", "granted" },
        { HidAccess::denied, MicAuth::denied, "denied", "denied" },
        { HidAccess::unknown, MicAuth::restricted, "not determined", "restricted" },
        { HidAccess::granted, MicAuth::other, "granted", "unknown" },
    };
    for (const auto& c : cases) {
        platform::sim::SimPermissions permissions;
        permissions.setInputMonitoring(c.input);
        permissions.setMicrophone(c.microphone);
        platform::sim::SimProcessInfo process;
        auto out = runSetup(permissions, process).out;
        SCOPED_TRACE(out);
        // The newlines on both sides make this a match of the whole line; the microphone line
        // comes last, so it is matched at the end.
        EXPECT_NE(out.find("\n  input monitoring: " + std::string(c.inputWord) + "\n"), std::string::npos);
        EXPECT_TRUE(out.ends_with("\n  microphone:       " + std::string(c.microphoneWord) + "\n"));
    }
}

} // namespace
} // namespace velmot
