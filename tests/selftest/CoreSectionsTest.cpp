/*
 * Compares the text of whole self-test sections with fixed reports, so a reworded, added or
 * reordered row fails here. Sections without set-up run straight from a table. The settings
 * section runs inside a simulated home with its own temporary folder, first normally and then with
 * file operations failing. In each of those runs the environment variable, the person's settings
 * file and the temporary folder must end as they began.
 */
#include "velmot/selftest/kit/SelfTest.hpp"

#include "velmot/platform/Environment.hpp"
#include "velmot/platform/Error.hpp"
#include "velmot/platform/FileFaults.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

namespace velmot {
namespace {

// What one run of a section produced: everything it printed and the number of rows that failed.
struct Report {
    std::string text;
    int64_t failures;
};

// Takes a plain function pointer, so it suits sections that need nothing but the Checks. If the
// section throws, no Report comes back; the error test therefore keeps its own stream.
Report report(void (*section)(Checks&))
{
    std::ostringstream out;
    Checks checks(out);
    section(checks);
    return { out.str(), checks.failures() };
}

namespace fs = std::filesystem;
using platform::ScopedEnv;

// The report of each section that needs no set-up, word for word.
TEST(CoreSectionsTest, pureSectionsReportEveryRowAsMet)
{
    // report is the complete expected output, not a fragment to look for.
    struct Case {
        const char* name;
        void (*section)(Checks&);
        const char* report;
    };
    // The first text begins without an empty line and the second with one: the line breaks before
    // headings are part of what is compared.
    const Case cases[] = {
        { "stopPhrase", SelfTest::stopPhrase,
            "StopPhrase\n"
            "✓ matches a plain tail\n"
            "✓ matches ignoring case and punctuation\n"
            "✓ does not match mid-sentence\n"
            "✓ does not match a partial phrase\n"
            "✓ does not match text shorter than the phrase\n"
            "✓ strips the trailing phrase\n"
            "✓ strips the phrase with its surrounding punctuation\n"
            "✓ leaves non-matching text alone\n"
            "✓ leaves a mid-sentence occurrence alone\n"
            "✓ keeps a symbol said just before the phrase\n"
            "✓ and an emoji, taking only the punctuation\n"
            "✓ leaves the phrase when a symbol follows it\n"
            "✓ rejects an empty phrase\n"
            "✓ rejects a phrase with no words\n" },
        { "hotkeys", SelfTest::hotkeys,
            "\nHotkey\n"
            "✓ fn resolves to the default\n"
            "✓ names are case-insensitive\n"
            "✓ an unknown name is rejected, not defaulted\n"
            "✓ every hotkey has a distinct keycode\n"
            "✓ every hotkey has a distinct name\n"
            "\nStudio.Theme\n"
            "✓ no theme stored is velmot's own\n"
            "✓ and so is a name that no longer exists\n"
            "✓ a stored one is honoured\n"
            "✓ and the app's own colour is offered first\n"
            "✓ every light-mode ink is dark enough to read on a pale surface\n"
            "✓ and every dark-mode ink is light enough to read on graphite\n"
            "\nLatchKey\n"
            "✓ fn shares a flag with nothing, so every latch is available\n"
            "✓ a shift hotkey cannot latch with shift — it would lock the instant it was pressed\n"
            "✓ and neither can option with option\n"
            "✓ a stored choice is honoured\n"
            "✓ one the hotkey would trip over falls back to the first that works\n"
            "✓ and an unknown name falls back rather than turning sticky hold off\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = report(c.section);
        EXPECT_EQ(result.failures, 0);
        // A failed row would change the text as well; the separate count also catches a failure
        // that was counted but not printed.
        EXPECT_EQ(result.text, c.report);
    }
}

// The report of a run that succeeds. The failing runs further down stop early, and their output is
// a leading part of this text.
const char* const kConfigReport = "\nConfig\n"
                                  "✓ a missing file reads as no value\n"
                                  "✓ a string round-trips\n"
                                  "✓ a number round-trips\n"
                                  "✓ writing one key preserves the others\n"
                                  "✓ a bool round-trips\n"
                                  "✓ an integer reads as a double\n"
                                  "✓ remove falls back to the default\n"
                                  "✓ and leaves the other keys alone\n"
                                  "✓ a corrupt file is ignored, not fatal\n";

// The settings section works in its own scratch folder under the temporary folder; the person's
// settings file and VELMOT_CONFIG are as they were afterwards, however the section ends.
class ConfigSectionTest : public ::testing::Test {
protected:
    // By the time this body runs the members are ready and TMPDIR already points at temporary_,
    // but the folder itself does not exist until it is made here.
    ConfigSectionTest()
    {
        fs::create_directories(temporary_);
        PrivateFile::write(kOwnSettings, ownSettings_);
    }

    // What the section left in the temporary folder.
    std::vector<fs::path> leftBehind() const
    {
        // Lists the top level, which is enough to notice a leftover folder. The iterator throws if
        // temporary_ itself is gone, so a section that deleted it would be caught too.
        return { fs::directory_iterator(temporary_), fs::directory_iterator() };
    }

    // configBefore is the value the variable had when the section started, with nullopt for unset;
    // unset and empty count as different.
    void expectNothingChanged(const std::optional<std::string>& configBefore)
    {
        EXPECT_EQ(platform::Environment::get("VELMOT_CONFIG"), configBefore);
        EXPECT_TRUE(leftBehind().empty());
        // Compared byte for byte, so rewriting the same setting with other spacing counts as a
        // change.
        EXPECT_EQ(PrivateFile::read(ownSettings_), kOwnSettings);
    }

    static constexpr const char* kOwnSettings = "{\n  \"hotkey\" : \"left-control\"\n}";
    // The order of these members matters: the two paths are built from home_, and tmpdir_ from
    // temporary_. Destruction runs backwards, so TMPDIR has its earlier value again before the
    // home goes.
    platform::sim::TemporaryHome home_;
    fs::path temporary_ = home_.path() / "tmp";
    fs::path ownSettings_ = home_.path() / ".config/velmot/config.json";
    ScopedEnv tmpdir_ { "TMPDIR", temporary_.string() };
};

TEST_F(ConfigSectionTest, reportsAndPutsBackWhatItChanged)
{
    // The second round is the riskier one: the variable already names the person's file, so a
    // section that wrote before redirecting it would change that file.
    const std::optional<std::string> earlier[] = { std::nullopt, ownSettings_.string() };
    for (const auto& before : earlier) {
        SCOPED_TRACE(before.value_or("unset"));
        ScopedEnv config("VELMOT_CONFIG", before);
        auto result = report(SelfTest::config);
        EXPECT_EQ(result.failures, 0);
        EXPECT_EQ(result.text, kConfigReport);
        expectNothingChanged(before);
    }
}

// A scratch folder that cannot be made ends the section before anything is touched; a failed
// settings write ends it after the clean-up.
TEST_F(ConfigSectionTest, anErrorEndsTheSectionAndStillPutsBackWhatItChanged)
{
    // printed is what the section gets out before the failing operation stops it.
    struct Case {
        const char* name;
        platform::FileOp fails;
        const char* printed;
    };
    // Creation fails before any row, leaving the heading alone. A failing rename lets the scratch
    // folder be made and the missing-file row pass, then stops the first settings write.
    const Case cases[] = {
        { "scratch folder", platform::FileOp::create, "\nConfig\n" },
        { "settings write", platform::FileOp::rename, "\nConfig\n✓ a missing file reads as no value\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv config("VELMOT_CONFIG", ownSettings_.string());
        platform::FaultPlan plan;
        // The fault is confined to the temporary folder. Writes to the person's settings are not
        // blocked, so a stray one would go through and be noticed below.
        plan.fail(temporary_, c.fails, EIO);
        platform::FileFaults::Scope faults(plan);
        std::ostringstream out;
        // Built here rather than through report(), because the partial output has to survive the
        // exception.
        Checks checks(out);
        EXPECT_THROW(SelfTest::config(checks), PosixError);
        EXPECT_EQ(out.str(), c.printed);
        // Checked while the faults are still in force, so the clean-up has to succeed under them.
        expectNothingChanged(ownSettings_.string());
    }
}

} // namespace
} // namespace velmot
