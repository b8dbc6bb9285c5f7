/*
 * Checks how SelfTest chooses sections, runs them, sums up their failures and ends. Most tests
 * build a small table with section() and pass it to runTable(), which turns the run into an
 * Outcome of printed text and exit status. An error raised by a section is not part of an Outcome
 * and leaves runTable() as an exception. The later tests look at what surrounds a run: the recall
 * variable, its scratch folder and the order of the real table.
 */
#include "velmot/selftest/kit/SelfTest.hpp"

#include "velmot/platform/Environment.hpp"
#include "velmot/platform/Error.hpp"
#include "velmot/platform/FileFaults.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace velmot {
namespace {

namespace fs = std::filesystem;
namespace Environment = platform::Environment;
using platform::ScopedEnv;

constexpr const char* kRecall = "VELMOT_LAST_TRANSCRIPT";

struct Outcome {
    std::optional<int> exitStatus; // nothing when the run returned normally
    std::string out;
};

// Catches ExitCode alone. Any other exception goes on to the caller and takes the text printed so
// far with it, so a test that needs both calls runSections itself.
Outcome runTable(const std::vector<SelfTest::Section>& table, std::optional<std::string> only = std::nullopt)
{
    std::ostringstream out;
    try {
        SelfTest::runSections(table, only, out);
    } catch (const ExitCode& exit) {
        return { exit.status(), out.str() };
    }
    return { std::nullopt, out.str() };
}

// A section that prints its heading and meets `passes` expectations and misses `misses`.
SelfTest::Section section(std::string name, int passes = 1, int misses = 0)
{
    // Captures by value, because the function is called from the table after these parameters are
    // gone.
    return { name, [name, passes, misses](Checks& checks) {
                checks.heading(name);
                for (int i = 0; i < passes; ++i)
                    checks.expect(i, i, "holds");
                // Actual is i and expected i + 1, so the first miss prints expected 1 and actual
                // 0.
                for (int i = 0; i < misses; ++i)
                    checks.expect(i, i + 1, "misses");
            } };
}

TEST(SelfTestTest, onlyMatchesNamesThatContainItIgnoringCase)
{
    const std::vector<std::string> names = { "stopPhrase", "hotkeys", "config", "hotkeyStateMachine", "uxShell",
        "r8Take", "r8Shell", "r9Shell", "hotkeyRecording" };
    struct Case {
        const char* only;
        std::vector<std::string> chosen;
    };
    // Case is ignored on both sides: SHELL finds uxShell and R8 finds r8Take. The match may lie
    // anywhere in the name, and the chosen names keep the order of the list.
    const Case cases[] = {
        { "SHELL", { "uxShell", "r8Shell", "r9Shell" } },
        { "hotkey", { "hotkeys", "hotkeyStateMachine", "hotkeyRecording" } },
        { "R8", { "r8Take", "r8Shell" } },
        { "config", { "config" } },
        { "zzz", {} },
        { "", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.only);
        std::vector<std::string> chosen;
        for (const auto& name : names)
            if (SelfTest::matches(name, c.only))
                chosen.push_back(name);
        EXPECT_EQ(chosen, c.chosen);
    }
}

TEST(SelfTestTest, allPassedEndsWithAnEmptyLineAndTheTick)
{
    auto result = runTable({ section("one"), section("two", 2) });
    EXPECT_EQ(result.exitStatus, std::nullopt);
    EXPECT_EQ(result.out, "\none\n✓ holds\n\ntwo\n✓ holds\n✓ holds\n\n✓ all checks passed\n");
}

TEST(SelfTestTest, failuresAcrossSectionsAreCountedAndExitOne)
{
    // The misses lie in the first and last sections, with a passing one between, so the total of 2
    // shows that the count carries across sections.
    auto result = runTable({ section("one", 0, 1), section("two", 1, 0), section("three", 0, 1) });
    // The status is 1 although two checks failed; it is not the number of failures.
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_TRUE(result.out.ends_with("\n✓ holds\n\nthree\n✗ misses\n    expected: 1\n    actual:   0\n\n✗ 2 check(s) failed\n"))
        << result.out;
}

TEST(SelfTestTest, onlyRunsTheMatchingSectionsInTableOrder)
{
    auto result = runTable({ section("uxShell"), section("r8Take"), section("r8Shell") }, "shell");
    EXPECT_EQ(result.exitStatus, std::nullopt);
    // The section between the two matches leaves no trace, not even its heading.
    EXPECT_EQ(result.out, "\nuxShell\n✓ holds\n\nr8Shell\n✓ holds\n\n✓ all checks passed\n");
}

TEST(SelfTestTest, noMatchingSectionPrintsTheValueAndExitsOne)
{
    const std::vector<SelfTest::Section> table = { section("stopPhrase"), section("config") };
    struct Case {
        std::optional<std::string> only;
        const char* printed;
    };
    const Case cases[] = {
        { "zzz", "\n✗ no section matched zzz\n" },
        { "", "\n✗ no section matched \n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printed);
        auto result = runTable(table, c.only);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.out, c.printed);
    }
    // A table without sections and without a filter ends as an unmatched filter does: it fails
    // instead of reporting that all checks passed.
    auto empty = runTable({});
    EXPECT_EQ(empty.exitStatus, 1);
    EXPECT_EQ(empty.out, "\n✗ no section matched \n");
}

TEST(SelfTestTest, aSectionThatRaisesEndsTheRunWithoutASummary)
{
    bool laterRan = false;
    std::ostringstream out;
    const std::vector<SelfTest::Section> table = {
        section("one"),
        { "broken", [](Checks& checks) {
             // A miss before the error must not turn the ending into an exit status; the error
             // itself has to come out, and no line with the failure count follows.
             checks.expect(1, 2, "before the error");
             throw Error("the scratch folder could not be made");
         } },
        { "later", [&](Checks&) { laterRan = true; } },
    };
    try {
        SelfTest::runSections(table, std::nullopt, out);
        FAIL() << "the error did not leave the run";
    } catch (const ExitCode&) {
        FAIL() << "an exit status instead of the section's error";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "the scratch folder could not be made");
    }
    EXPECT_FALSE(laterRan);
    // The stream is declared outside the try block, so the rows printed before the error can still
    // be read here.
    EXPECT_EQ(out.str(), "\none\n✓ holds\n✗ before the error\n    expected: 2\n    actual:   1\n");
}

// The recall variable points into a fresh scratch folder for the span of the run and is back to
// what it was afterwards, however the run ends.
TEST(SelfTestTest, theLastTranscriptIsKeptInAScratchFolderDuringTheRun)
{
    struct Ending {
        const char* name;
        std::function<void()> end;
    };
    const Ending endings[] = {
        { "passes", [] {} },
        { "fails", [] { throw Error("raised"); } },
    };
    // Each ending is tried with the variable unset and set beforehand, four runs in all, since
    // putting back "unset" means removing it and not leaving it empty.
    const std::optional<std::string> before[] = { std::nullopt, "/home/someone/last-transcript.txt" };
    for (const auto& ending : endings)
        for (const auto& earlier : before) {
            SCOPED_TRACE(std::string(ending.name) + " / " + earlier.value_or("unset"));
            ScopedEnv restore(kRecall, earlier);
            // Holds the path seen inside the section, because the variable has its earlier value
            // again once the run is over.
            std::optional<std::string> during;
            const SelfTest::Section saves { "saves", [&](Checks&) {
                                               during = Environment::get(kRecall);
                                               // A failed ASSERT returns from this lambda only, not
                                               // from the test, which is why the test asserts the
                                               // same again after the run.
                                               ASSERT_TRUE(during);
                                               // Nothing made the folder; a check that saves makes it.
                                               EXPECT_FALSE(fs::exists(fs::path(*during).parent_path()));
                                               fs::create_directories(fs::path(*during).parent_path());
                                               // The temporary stream closes at the end of the
                                               // statement, so the file is on disk before the
                                               // section ends or throws.
                                               std::ofstream(*during) << "hello";
                                               ending.end();
                                           } };
            // The error of the "fails" ending is dropped here so that the clean-up checks below
            // run for both endings.
            try {
                runTable({ saves });
            } catch (const Error&) {
            }
            ASSERT_TRUE(during);
            const fs::path file(*during);
            EXPECT_EQ(file.filename(), "last-transcript.txt");
            // The file sits exactly two levels down: the temporary folder, then the run's own
            // folder, then last-transcript.txt.
            EXPECT_EQ(file.parent_path().parent_path(), fs::temp_directory_path());
            EXPECT_TRUE(file.parent_path().filename().string().starts_with("velmot-selftest-recall-"));
            // Only the length of the 36-character suffix is checked, as its content differs from
            // run to run.
            EXPECT_EQ(file.parent_path().filename().string().size(), std::string("velmot-selftest-recall-").size() + 36);
            // The folder held a file by now, so the run has to remove it with its content.
            EXPECT_FALSE(fs::exists(file.parent_path()));
            EXPECT_EQ(Environment::get(kRecall), earlier);
        }
}

TEST(SelfTestTest, twoRunsNeverShareAScratchFolder)
{
    std::vector<std::string> seen;
    // Reads the variable during the run, when it must be set; the value is dereferenced without a
    // check.
    const SelfTest::Section note { "note", [&](Checks&) { seen.push_back(*Environment::get(kRecall)); } };
    runTable({ note });
    runTable({ note });
    // Stops the test if a section did not run, since the next line indexes both entries.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0], seen[1]);
}

// The runner makes no folder: with a temporary folder in which nothing can be made, a section
// that touches no file runs and passes.
TEST(SelfTestTest, aTemporaryFolderThatCannotBeUsedStopsNoSectionThatTouchesNoFile)
{
    platform::FaultPlan plan;
    plan.fail(fs::temp_directory_path(), platform::FileOp::create, EACCES);
    // Declared after the plan, so it is destroyed first and the plan outlives the scope that uses
    // it.
    platform::FileFaults::Scope faults(plan);
    auto result = runTable({ section("any") });
    EXPECT_EQ(result.exitStatus, std::nullopt);
    EXPECT_EQ(result.out, "\nany\n✓ holds\n\n✓ all checks passed\n");
}

TEST(SelfTestTest, theTableIsInTheProductsOrder)
{
    std::vector<std::string> names;
    for (const auto& entry : SelfTest().sections())
        names.push_back(entry.name);
    // Sections not built yet are absent; those present keep their relative order.
    const std::vector<std::string> order = { "stopPhrase", "hotkeys", "audioDevices", "transcriptRecall", "config",
        "hotkeyStateMachine", "takeGeneration", "textCleaner", "textInjector", "whisperSanitize", "audioFormat",
        "captureLogic", "health", "uxShell", "uxTake", "vocabulary", "parakeetInput", "installerOutput", "signing",
        "releaseGate", "appleSiliconOnly", "loginItemPlist", "brand", "updaterRelaunchOwnership", "omlxIdentifiers",
        "omlxKey", "modelWeights", "hotkeyRecording", "r7Text", "r7Storage", "rephrase", "r8Take", "r8Shell", "r9Daemon",
        "r9Shell", "r10", "settings" };
    // Index in order just past the last name found. Searching only from there catches a name that
    // is out of order or repeated: config, at index 4, moves this to 5, so a later hotkeys, at
    // index 1, would not be found.
    size_t at = 0;
    for (const auto& name : names) {
        auto found = std::find(order.begin() + static_cast<long>(at), order.end(), name);
        // Has to stop the test here, because the end iterator would otherwise give a start
        // position beyond the list.
        ASSERT_NE(found, order.end()) << name << " is out of order or unknown";
        at = static_cast<size_t>(found - order.begin()) + 1;
    }
}

} // namespace
} // namespace velmot
