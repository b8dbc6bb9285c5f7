/*
 * Runs the r10 section of the self-test with and without a speech engine, and judges it by the
 * report it prints: failure count, group lines and chosen rows. The later tests pin two helpers,
 * the capture of standard error and the making of sparse files. The settings variable, standard
 * error and the fixture's temporary folder outlive a single step, so tests check that they are put
 * back or left empty.
 */
#include "velmot/selftest/kit/SelfTest.hpp"

#include "velmot/platform/Environment.hpp"
#include "velmot/platform/Error.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "selftest/kit/SectionFixture.hpp"
#include "selftest/kit/SectionReport.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace velmot {
namespace {

namespace fs = std::filesystem;
using platform::ScopedEnv;
using test::reportOf;

using RoundTenSectionTest = test::SectionFixture;

// Every row holds against the real menu, health, settings and copy code, in the section's order;
// the settings variable holds its earlier value afterwards, and the scratch folders are gone.
TEST_F(RoundTenSectionTest, holdsEveryRowAndPutsTheSettingsVariableBack)
{
    const SelfTest::Models models { env_.speech(), env_.clock() };
    const std::optional<std::string> earlier[] = { std::nullopt, (env_.home() / "mine.json").string() };
    // Unset and set are separate cases: putting back an unset variable means removing it, not
    // leaving it empty.
    for (const auto& before : earlier) {
        SCOPED_TRACE(before.value_or("unset"));
        ScopedEnv config("VELMOT_CONFIG", before);
        auto result = reportOf([&](Checks& checks) { SelfTest::r10(checks, models); });
        EXPECT_EQ(result.failures, 0) << result.text;
        // The whole list is compared, so adding, renaming or moving a group in the section means
        // changing it here too.
        EXPECT_EQ(test::groupLines("\n" + result.text),
            (std::vector<std::string> { "MenuBarController.choose(persist:) — the retry once back online",
                "Run.downloadAgain — a model chosen offline",
                "Run.clearUnknownModel — after a failed swap away from the stand-in",
                "MenuBarController.choose — the stand-in in use", "Run.recordModelOnce — a stand-in",
                "ParakeetTranscriber.copyFromQuarvelin — the tested revision, under Quarvelin' lock",
                "ParakeetTranscriber.copyFromQuarvelin — why not, in the log",
                "ParakeetTranscriber.copyFromQuarvelin — copies cut short",
                "ModelSpace.shortfall — a copy from Quarvelin needs no room", "AboutPane.installNote" }));
        EXPECT_NE(result.text.find("✓ held past the wait: not taken (0.5 s), and the model downloads\n"), std::string::npos);
        // Read while config is still in scope, so this sees what the section itself left behind.
        EXPECT_EQ(platform::Environment::get("VELMOT_CONFIG"), before);
        EXPECT_TRUE(nothingLeftBehind());
        // The path is only named here, never written, so a file there would mean the section wrote
        // to the user's own settings.
        EXPECT_FALSE(fs::exists(env_.home() / "mine.json"));
    }
}

TEST_F(RoundTenSectionTest, withoutTheEngineTheCopiesAreSkippedAndTheStandInsStillRun)
{
    auto result = reportOf([](Checks& checks) { SelfTest::r10(checks, std::nullopt); });
    EXPECT_EQ(result.failures, 0) << result.text;
    EXPECT_NE(result.text.find("✓ the launch that reads its own model records it, once\n"), std::string::npos);
    EXPECT_NE(result.text.find("\n\nParakeetTranscriber.copyFromQuarvelin — skipped: no Parakeet engine was handed in\n"),
        std::string::npos);
    // Matching the very end shows that the section went on past the skipped copies to its last
    // group.
    EXPECT_TRUE(result.text.ends_with("\nAboutPane.installNote\n✓ About › Updates says an update installs while the Mac is "
                                      "idle, as it has since 1.2.24\n"))
        << result.text;
    EXPECT_TRUE(nothingLeftBehind());
}

// The retries once back online say so on standard error, as the agent does, while the lines of
// the menus and health monitors the rows simulate stay in the check's own sink.
TEST_F(RoundTenSectionTest, theRetriesSayOnStandardErrorWhatTheyDownloadAgain)
{
    test::SectionReport result;
    auto err = SelfTest::stderrText([&] { result = reportOf([](Checks& checks) { SelfTest::r10(checks, std::nullopt); }); });
    EXPECT_EQ(result.failures, 0) << result.text;
    std::vector<std::string> retries;
    // Each match is cut from "back online" up to its newline, which drops anything before it on
    // the line. A match at 10 with its newline at 52 gives 42 characters. Without the ++at, the
    // same match would be found forever.
    for (size_t at = 0; (at = err.find("back online", at)) != std::string::npos; ++at)
        retries.push_back(err.substr(at, err.find('\n', at) - at));
    EXPECT_EQ(retries,
        (std::vector<std::string> { "back online — downloading parakeet-tdt-0.6b again",
            "back online — downloading whisper-small.en again" }))
        << err;
}

TEST_F(RoundTenSectionTest, stderrTextCatchesWhatAStepWritesAndPutsStandardErrorBack)
{
    auto text = SelfTest::stderrText([] {
        logLine("one");
        logStamped("two");
    });
    EXPECT_TRUE(text.starts_with("one\n")) << text;
    // Only the ending is compared, as logStamped puts text of its own before the message.
    EXPECT_TRUE(text.ends_with(" two\n")) << text;
    EXPECT_EQ(SelfTest::stderrText([] {}), "");
    EXPECT_THROW(SelfTest::stderrText([] { throw std::runtime_error("step"); }), std::runtime_error);
    // The descriptor is the terminal's again: a new capture starts empty.
    EXPECT_EQ(SelfTest::stderrText([] { logLine("three"); }), "three\n");
    EXPECT_TRUE(nothingLeftBehind());
}

TEST_F(RoundTenSectionTest, sparseFileHasItsSizeWithoutItsBlocksAndFailsLoudly)
{
    const auto file = temporary_ / "a/b/weight.bin";
    SelfTest::sparseFile(file, 483'000'000);
    EXPECT_EQ(fs::file_size(file), 483'000'000u);
    struct stat facts {};
    // This must stop the test on failure: facts starts zeroed, and zero blocks would pass the
    // check below.
    ASSERT_EQ(::stat(file.c_str(), &facts), 0);
    // st_blocks counts units of 512 bytes. At most 1,953 of them pass, while 483,000,000 stored
    // bytes would need 943,360.
    EXPECT_LT(facts.st_blocks * 512, 1'000'000);
    // A folder that cannot be made, because a file stands in its place.
    EXPECT_THROW(SelfTest::sparseFile(file / "inside.bin", 10), PosixError);
}

} // namespace
} // namespace velmot
