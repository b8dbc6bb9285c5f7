// The self-check's command line: `velmot selftest` as the root command runs it.
#include "app/CommandOutcome.hpp"
#include "selftest/kit/SectionFixture.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/FileFaults.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace velmot {
namespace {

namespace fs = std::filesystem;
namespace Environment = platform::Environment;
using platform::ScopedEnv;
using test::groupLines;
using test::invoke;

// The tests below set or clear this variable, then read it back after a run.
constexpr const char* kRecall = "VELMOT_LAST_TRANSCRIPT";

// A well-formed line that selects nothing fails with 1 and says so on stdout; a line that cannot
// be parsed, such as --only without its value, ends with 64.
TEST(SelfTestTest, theCommandLine)
{
    auto none = invoke({ "selftest", "--only", "zzz" });
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "\n✗ no section matched zzz\n");
    EXPECT_EQ(none.err, "");

    auto help = invoke({ "selftest", "--help" });
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("OVERVIEW: Check the text pipeline against known cases (debug)."), std::string::npos);
    // Each row is matched with its indent, its column spacing and its newline, so a change in the
    // help's alignment fails here as well as a change of wording. The order of the rows is left
    // open.
    for (const char* row : { "  --only <only>           Run only sections whose name contains this (debug).\n",
             "  --keychain              Also run the checks that touch the real keychain (debug).\n",
             "  --model                 Also run Rephrase through Apple's on-device model (debug).\n" })
        EXPECT_NE(help.out.find(row), std::string::npos) << row << help.out;

    EXPECT_EQ(invoke({ "selftest", "--only" }).status, 64);
}

// An empty value, however it is spelt, runs no section.
TEST(SelfTestTest, anEmptyOnlyRunsNothing)
{
    // An empty text is contained in every name, so a plain substring test would select all
    // sections. These lines hold the opposite, also when another flag comes first. The message
    // then ends in a space, where the name would stand.
    const std::vector<std::vector<std::string>> lines = {
        { "selftest", "--only=" },
        { "selftest", "--only", "" },
        { "selftest", "--keychain", "--only=" },
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(line.back());
        auto outcome = invoke(line);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, "\n✗ no section matched \n");
        EXPECT_EQ(outcome.err, "");
    }
}

// With a temporary folder that cannot be used, a section that touches no file runs and passes;
// one that needs a scratch folder ends the run with one line of our own that names the folder.
TEST(SelfTestTest, anUnusableTemporaryFolderFailsOnlyTheChecksThatNeedOneWithOneClearLine)
{
    platform::sim::TemporaryHome home;
    // An existing path that is not a folder, so the second case meets "Not a directory" where the
    // first meets "No such file or directory".
    const auto file = home.path() / "a-file";
    std::ofstream(file) << "x";
    struct Case {
        std::string name;
        std::string tmpdir;
        std::string err;
    };
    const Case cases[] = {
        { "missing", (home.path() / "gone").string(),
            "Error: can't use the temporary folder " + (home.path() / "gone").string() + ": No such file or directory\n" },
        { "a file", file.string(), "Error: can't use the temporary folder " + file.string() + ": Not a directory\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Lasts for one pass of the loop. The fault plan below needs the earlier TMPDIR back,
        // since temp_directory_path() throws when the path is not a folder.
        ScopedEnv tmpdir("TMPDIR", c.tmpdir);
        auto untouched = invoke({ "selftest", "--only", "stopPhrase" });
        EXPECT_EQ(untouched.status, 0) << untouched.err;
        EXPECT_TRUE(untouched.out.ends_with("\n\n✓ all checks passed\n")) << untouched.out;
        EXPECT_EQ(untouched.err, "");

        // The heading is already out when the scratch folder is asked for, so stdout holds it
        // alone, with no ✓ or ✗ line and no summary.
        auto outcome = invoke({ "selftest", "--only", "config" });
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, "\nConfig\n");
        EXPECT_EQ(outcome.err, c.err);
    }

    // A third way to fail: the temporary folder exists, but creating something in it is refused
    // with EACCES. The plan is declared before the scope that uses it and so outlives it.
    platform::FaultPlan plan;
    plan.fail(fs::temp_directory_path(), platform::FileOp::create, EACCES);
    platform::FileFaults::Scope faults(plan);
    EXPECT_EQ(invoke({ "selftest", "--only", "stopPhrase" }).status, 0);
    auto outcome = invoke({ "selftest", "--only", "config" });
    EXPECT_EQ(outcome.status, 1);
    // What follows the folder's path in the message is left open, so the start, the end and the
    // count of newlines are checked instead of the whole text.
    EXPECT_TRUE(outcome.err.starts_with("Error: can't make the scratch folder " + fs::temp_directory_path().string()))
        << outcome.err;
    EXPECT_TRUE(outcome.err.ends_with(": Permission denied\n")) << outcome.err;
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1);
}

// The whole self-check runs once here (ctest runs it once more as a command of its own); a run of
// the section that keeps a transcript shows the variable put back when it was unset.
TEST(SelfTestTest, theWholeSelfCheckPassesAndPutsTheRecallVariableBack)
{
    platform::sim::TemporaryHome home;
    struct Case {
        std::optional<std::string> before;
        std::vector<std::string> line;
        std::string opening;
    };
    // The first case runs everything with the variable set, the second one section with it unset.
    // The openings differ: the full run starts directly with its first heading, the single section
    // with a blank line.
    const Case cases[] = {
        { (home.path() / "mine.txt").string(), { "selftest" }, "StopPhrase\n✓ " },
        { std::nullopt, { "selftest", "--only", "transcriptRecall" }, "\nTranscriptRecall\n✓ " },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before.value_or("unset"));
        // With no value in c.before the variable is unset for this pass, whatever the caller's
        // environment held.
        ScopedEnv recall(kRecall, c.before);
        auto all = invoke(c.line);
        EXPECT_EQ(all.status, 0);
        EXPECT_TRUE(all.out.starts_with(c.opening)) << all.out;
        EXPECT_TRUE(all.out.ends_with("\n\n✓ all checks passed\n")) << all.out;
        EXPECT_EQ(all.out.find("✗"), std::string::npos) << all.out;
        EXPECT_EQ(Environment::get(kRecall), c.before);

        // A run that matches no section must leave the variable alone too.
        EXPECT_EQ(invoke({ "selftest", "--only", "zzz" }).status, 1);
        EXPECT_EQ(Environment::get(kRecall), c.before);
    }
    // The variable named this file during the full run, so its absence shows that the self-check
    // wrote no transcript to the caller's own path.
    EXPECT_FALSE(fs::exists(home.path() / "mine.txt"));
}

// Each section runs alone from the command line, meets every row under its headings in order,
// and leaves nothing in the temporary folder.
class CoreRulesSectionsCommandTest : public test::SectionFixture { };

TEST_F(CoreRulesSectionsCommandTest, eachSectionPassesAloneUnderItsHeadings)
{
    struct Case {
        const char* only;
        std::vector<std::string> headings;
    };
    // --only matches by containment, so each name here has to select one section only; a second
    // match would add headings and fail the comparison. One section may print several headings:
    // audioFormat has eight, brand two.
    const Case cases[] = {
        { "audioDevices", { "AudioDevices.find" } },
        { "transcriptRecall", { "TranscriptRecall" } },
        { "audioFormat",
            { "AudioCapture.isUsableInput", "Responsible.appName(fromExecutablePath:)", "AudioDevices.isPlumbing",
                "SoundCheckView.meterFraction", "AudioDevices.defaultToRestore", "Install.usesTimestamp", "MicLevel.of",
                "AudioDevices.isHeadset" } },
        { "health", { "Health", "Heartbeat" } },
        { "vocabulary", { "VocabularyCorrector" } },
        { "parakeetInput", { "ParakeetTranscriber.validateSampleCount" } },
        { "installerOutput", { "Install.run" } },
        { "signing", { "Install.designatedRequirement", "Install.developerIDs / chooseDeveloperID" } },
        { "releaseGate", { "BundleCommand.releaseBlocker — the signing identity" } },
        { "appleSiliconOnly", { "Install.nonArm64Binaries" } },
        { "loginItemPlist", { "LoginItem.plist" } },
        { "brand", { "BrandMark.glyphImage", "AppIcon.add" } },
        { "updaterRelaunchOwnership", { "Updater.shouldHandOff" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.only);
        auto outcome = invoke({ "selftest", "--only", c.only });
        EXPECT_EQ(outcome.status, 0) << outcome.out;
        EXPECT_EQ(outcome.out.find("✗"), std::string::npos) << outcome.out;
        // A skipped check does not show up as ✗, so it is looked for separately.
        EXPECT_EQ(outcome.out.find(" — skipped: "), std::string::npos) << outcome.out;
        auto headings = c.headings;
        // The summary comes back from groupLines as a last entry, so it joins the expected list.
        // Comparing whole vectors catches a missing, extra or reordered heading.
        headings.push_back("✓ all checks passed");
        EXPECT_EQ(groupLines("\n" + outcome.out), headings);
        EXPECT_TRUE(nothingLeftBehind());
    }
}

} // namespace
} // namespace velmot
