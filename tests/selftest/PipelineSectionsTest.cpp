/*
 * Checks the sections that cover the way from hotkey to typed text, the oMLX key and the model
 * files. Sections without files are compared by their headings and by the number of passed rows,
 * not by their full text. Those that write files run in a fixture that sends TMPDIR into a
 * simulated home, so leftovers and changed variables can be seen. The receipt test goes round in a
 * circle: the self-test's writer makes a record and the transcriber's reader has to return the
 * same contents.
 */
#include "velmot/selftest/kit/SelfTest.hpp"

#include "velmot/models/ParakeetTranscriber.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/Error.hpp"
#include "velmot/platform/FileFaults.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "selftest/kit/SectionReport.hpp"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

namespace velmot {
namespace {

namespace fs = std::filesystem;
using platform::ScopedEnv;

using test::reportOf;

// The headings of a report: the lines that follow an empty line.
std::vector<std::string> headings(const std::string& text)
{
    // For "\nA\n✓ x\n\nB\n" the result is A and B. Of two empty lines in a row, the second is
    // itself taken as a heading, which shows up as an empty string in the comparison.
    std::vector<std::string> found;
    std::istringstream lines(text);
    std::string line;
    // Starts as false, so text on the very first line is not a heading; a report has to open with
    // a line break for its first one to count.
    bool afterEmpty = false;
    while (std::getline(lines, line)) {
        if (afterEmpty)
            found.push_back(line);
        // Updated after the test above, so the flag speaks of the previous line when the next one
        // is read.
        afterEmpty = line.empty();
    }
    return found;
}

// Each section that needs no files holds every row of its scenarios and prints its headings in
// order.
TEST(PipelineSectionsTest, pureSectionsMeetEveryRowUnderTheirHeadings)
{
    // rows is the total over all headings of the section, not the number under each.
    struct Case {
        const char* name;
        void (*section)(Checks&);
        std::vector<std::string> headings;
        size_t rows;
    };
    // The row totals are fixed numbers: adding a row to one of these sections means raising its
    // total here.
    const Case cases[] = {
        { "hotkeyStateMachine", SelfTest::hotkeyStateMachine, { "HotkeyMonitor.step" }, 24 },
        { "takeGeneration", SelfTest::takeGeneration, { "TakeSession.Generation" }, 3 },
        { "textCleaner", SelfTest::textCleaner, { "TextCleaner" }, 10 },
        { "textInjector", SelfTest::textInjector,
            { "TextInjector", "TextInjector.typeable — a rewrite's line breaks" }, 11 },
        { "whisperSanitize", SelfTest::whisperSanitize, { "WhisperTranscriber.sanitize" }, 3 },
        { "captureLogic", SelfTest::captureLogic,
            { "AudioDevices.choose", "AudioDevices.shouldRestoreDefault", "AudioCapture.skipAfterTake",
                "AudioCapture.liveness", "TakeSession.classify", "TakeSession.message", "AudioCapture.staleReason",
                "AudioCapture.allowRebuild", "TapConverter" },
            52 },
        { "omlxIdentifiers", SelfTest::omlxIdentifiers, { "OMLX.address", "OMLX.insecureWarning", "OMLX model ids" }, 36 },
        { "hotkeyRecording", SelfTest::hotkeyRecording, { "Hotkey.recorded", "Hotkey.stored" }, 8 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = reportOf(c.section);
        EXPECT_EQ(result.failures, 0) << result.text;
        EXPECT_EQ(headings(result.text), c.headings);
        size_t ticks = 0;
        // Counts the printed tick marks. Moving one byte past a match is enough to keep find from
        // returning it again, and the space in the pattern leaves out a tick that is not followed
        // by one.
        for (size_t at = 0; (at = result.text.find("✓ ", at)) != std::string::npos; ++at)
            ++ticks;
        // Zero failures would also hold for a section that skipped rows; the total makes a lost
        // row visible.
        EXPECT_EQ(ticks, c.rows);
    }
}

// Pins the full wording of a short section, where the table above checks its heading and row
// total.
TEST(PipelineSectionsTest, generationRowsReadAsTheirScenarios)
{
    EXPECT_EQ(reportOf(SelfTest::takeGeneration).text,
        "\nTakeSession.Generation\n"
        "✓ a take's own completion resets the menu bar\n"
        "✓ an older completion cannot reset a newer take\n"
        "✓ and the newer take's own still can\n");
}

// Filters the section table as a run limited to "hotkey" would: the word picks names that contain
// it, not just one equal to it.
TEST(PipelineSectionsTest, onlyHotkeyRunsTheThreeKeySectionsInTableOrder)
{
    std::vector<std::string> chosen;
    for (const auto& section : SelfTest().sections())
        if (SelfTest::matches(section.name, "hotkey"))
            chosen.push_back(section.name);
    // Compared as a list, so a fourth match or a different order in the table fails as well.
    EXPECT_EQ(chosen, (std::vector<std::string> { "hotkeys", "hotkeyStateMachine", "hotkeyRecording" }));
}

// The sections that write files do so in scratch folders of their own, gone afterwards.
class FileSectionsTest : public ::testing::Test {
protected:
    // TMPDIR is already redirected when this runs, but the folder it names still has to be made.
    FileSectionsTest() { fs::create_directories(temporary_); }

    // is_empty throws when the folder is missing, so deleting the temporary folder itself does not
    // pass as clean-up.
    bool nothingLeftBehind() const { return fs::is_empty(temporary_); }

    // Comes first because both members below are built from its home path.
    platform::sim::SimEnvironment env_;
    fs::path temporary_ = env_.home() / "tmp";
    ScopedEnv tmpdir_ { "TMPDIR", temporary_.string() };
};

// The key is handed out only to a server on this Mac; the two variables the section points at
// its scratch files hold their earlier values afterwards, or are gone when they had none.
TEST_F(FileSectionsTest, omlxKeyPutsBackTheVariablesItSet)
{
    // The path in the second round names a file that is not created here; what has to come back is
    // the variable's text.
    const std::optional<std::string> earlier[] = { std::nullopt, (env_.home() / "mine.json").string() };
    for (const auto& before : earlier) {
        SCOPED_TRACE(before.value_or("unset"));
        ScopedEnv config("VELMOT_CONFIG", before);
        ScopedEnv omlx("VELMOT_OMLX_SETTINGS", before);
        auto result = reportOf(SelfTest::omlxKey);
        EXPECT_EQ(result.failures, 0) << result.text;
        // Four loopback spellings get the key and three other hosts do not, among them a private
        // network address and an https one.
        EXPECT_EQ(result.text,
            "\nOMLXKey\n"
            "✓ the default loopback host gets the settings key\n"
            "✓ localhost:8000 gets the settings key\n"
            "✓ [::1]:8000 gets the settings key\n"
            "✓ http://127.0.0.1:8000 gets the settings key\n"
            "✓ studio.local:8000 does not get the settings key\n"
            "✓ 192.168.1.5:8000 does not get the settings key\n"
            "✓ https://omlx.example.com does not get the settings key\n");
        EXPECT_EQ(platform::Environment::get("VELMOT_CONFIG"), before);
        EXPECT_EQ(platform::Environment::get("VELMOT_OMLX_SETTINGS"), before);
        EXPECT_TRUE(nothingLeftBehind());
    }
}

// A scratch folder or oMLX settings file that cannot be made ends the section before either
// variable changes.
TEST_F(FileSectionsTest, omlxKeyStopsBeforeTheVariablesChangeWhenItsFilesCannotBeMade)
{
    // create stops the scratch folder; rename lets the folder be made and stops the settings file,
    // so the second round also shows that the folder is removed again.
    for (auto op : { platform::FileOp::create, platform::FileOp::rename }) {
        SCOPED_TRACE(static_cast<int>(op));
        // One variable starts with a value and the other without, so a single run covers both
        // kinds of earlier state.
        ScopedEnv config("VELMOT_CONFIG", "earlier.json");
        ScopedEnv omlx("VELMOT_OMLX_SETTINGS", std::nullopt);
        platform::FaultPlan plan;
        plan.fail(temporary_, op, EIO);
        platform::FileFaults::Scope faults(plan);
        std::ostringstream out;
        Checks checks(out);
        EXPECT_THROW(SelfTest::omlxKey(checks), PosixError);
        // The heading is printed before the failing step and no row follows it.
        EXPECT_EQ(out.str(), "\nOMLXKey\n");
        EXPECT_EQ(platform::Environment::get("VELMOT_CONFIG"), "earlier.json");
        EXPECT_EQ(platform::Environment::get("VELMOT_OMLX_SETTINGS"), std::nullopt);
        EXPECT_TRUE(nothingLeftBehind());
    }
}

TEST_F(FileSectionsTest, modelWeightsCopiesOnlyInsideItsScratchFolder)
{
    // The simulated speech engine and clock take the place of real ones, so no model is fetched.
    const SelfTest::Models models { env_.speech(), env_.clock() };
    auto result = reportOf([&](Checks& checks) { SelfTest::modelWeights(checks, models); });
    EXPECT_EQ(result.failures, 0) << result.text;
    EXPECT_EQ(headings(result.text),
        (std::vector<std::string> { "TranscriptionModel.weightsURL", "ParakeetTranscriber.copyFromQuarvelin" }));
    EXPECT_NE(result.text.find("✓ Quarvelin' imported copy is taken instead of a download\n"), std::string::npos);
    EXPECT_TRUE(nothingLeftBehind());
    // The engine's default folder must not have come into being: the copy belongs in the scratch
    // folder, and nothingLeftBehind looks only at the temporary one.
    EXPECT_FALSE(fs::exists(env_.speech().defaultModelsDirectory(platform::ParakeetVersion::v3)));
}

TEST_F(FileSectionsTest, modelWeightsWithoutAnEngineSkipsTheCopy)
{
    // nullopt stands for no engine; the rows on the weights location do not need one.
    auto result = reportOf([](Checks& checks) { SelfTest::modelWeights(checks, std::nullopt); });
    EXPECT_EQ(result.failures, 0);
    // Zero failures alone would not show that part of the section was left out, so the printed
    // notice is checked as well.
    EXPECT_NE(result.text.find("\n\nParakeetTranscriber.copyFromQuarvelin — skipped: no Parakeet engine was handed in\n"),
        std::string::npos);
}

// The sibling application's record as the checks write it reads back as the copy reads it.
TEST(PipelineSectionsTest, quarvelinReceiptReadsBack)
{
    struct Case {
        const char* name;
        std::optional<std::string> revision;
        std::map<std::string, int64_t> files;
    };
    // One record has a revision and one has none; the second also has a file in a nested folder,
    // whose path must come back whole.
    const Case cases[] = {
        { "pinned", "7dd20fe6b1797d35f5e3307e8b1732d9a178edfe", { { "parakeet_vocab.json", 2 } } },
        { "unpinned", std::nullopt, { { "parakeet_vocab.json", 2 }, { "Encoder.mlmodelc/weights/weight.bin", 445187200 } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto receipt = ParakeetTranscriber::decodeReceipt(SelfTest::quarvelinReceipt(c.revision, c.files));
        // ASSERT rather than EXPECT, because the lines below dereference the receipt.
        ASSERT_TRUE(receipt.has_value());
        EXPECT_EQ(receipt->revision, c.revision);
        std::map<std::string, int64_t> files;
        // Puts the decoded list back into a map, so the comparison does not depend on the order of
        // files in the record.
        for (const auto& file : receipt->files)
            files[file.path] = file.size;
        EXPECT_EQ(files, c.files);
    }
}

} // namespace
} // namespace velmot
