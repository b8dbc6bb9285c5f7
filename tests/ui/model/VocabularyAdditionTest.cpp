// Add Selection to Vocabulary: the verdict on a selection against the file's text, the file
// written (or left alone) with every message, and the menu action with its one retry, on virtual
// time in a temporary HOME.

#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/StateWrites.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/text/VocabularyCache.hpp"
#include "velmot/ui/model/VocabularyAddition.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace velmot {
namespace {

namespace fs = std::filesystem;
using platform::sim::SimElement;
using platform::sim::SimEnvironment;
using Added = VocabularyAddition::Added;
using AlreadyThere = VocabularyAddition::AlreadyThere;
using NotATerm = VocabularyAddition::NotATerm;

} // namespace

// Stands in velmot itself, between two unnamed namespaces: GoogleTest finds PrintTo by
// argument-dependent lookup, which would not see it inside one of them.
void PrintTo(const VocabularyAddition& addition, std::ostream* out)
{
    // The text goes through PrintToString so that quotes and line ends show as escapes; a missing
    // final line feed is then visible in a failure.
    if (auto* added = std::get_if<VocabularyAddition::Added>(&addition.verdict))
        *out << "added(" << added->term << ", text: " << ::testing::PrintToString(added->text) << ")";
    else if (auto* there = std::get_if<VocabularyAddition::AlreadyThere>(&addition.verdict))
        *out << "alreadyThere(" << there->term << ")";
    else
        *out << "notATerm";
}

namespace {

// adding() takes the selection and the file's text and returns a verdict, so each row needs
// neither a file nor an environment. On Added the verdict carries the whole new text of the file,
// not just the new line.
TEST(VocabularyAdditionTest, verdictOnASelection)
{
    struct Case {
        std::string name, selection, file;
        VocabularyAddition::Verdict expected;
    };
    // The longest term that passes: one more letter makes 49 characters and the verdict NotATerm.
    const std::string fortyEight(48, 'a');
    // The term in a verdict keeps the selection's spelling, even when the file's differs: "canton"
    // against "Canton: kanton" gives alreadyThere(canton). The dotted rows fit a limit of four
    // words with the dot parting two: Node, js, and, Deno pass, and "too" would be a fifth. The
    // last row holds 49 code points but 48 characters, since e and U+0301 are seen as one.
    const Case cases[] = {
        { "trimmed into an empty file", " Canton. ", "", Added { "Canton", "Canton\n" } },
        { "line feed added after the last line", "Berlin", "# names\nCanton: kanton",
            Added { "Berlin", "# names\nCanton: kanton\nBerlin\n" } },
        { "known name, other case", "canton", "Canton: kanton\n", AlreadyThere { "canton" } },
        { "aliases are not names", "kanton", "Canton: kanton\n", Added { "kanton", "Canton: kanton\nkanton\n" } },
        { "a comment never counts", "Canton", "# Canton", Added { "Canton", "# Canton\nCanton\n" } },
        { "indented line, CR line ends", "Zurich", "x\r  zurich  \r\n", AlreadyThere { "Zurich" } },
        { "line starting with a colon names what follows", "Basel", ":basel: bâle\n", AlreadyThere { "Basel" } },
        { "case folded beyond ASCII", "STRASSE", "Straße\n", AlreadyThere { "STRASSE" } },
        { "quotes dropped, inner apostrophe kept", "\u201CO'Brien\u201D", "", Added { "O'Brien", "O'Brien\n" } },
        { "inner hyphen kept", "-well-known-", "", Added { "well-known", "well-known\n" } },
        { "four words pass", "one two three four", "", Added { "one two three four", "one two three four\n" } },
        { "five words", "one two three four five", "", NotATerm {} },
        { "dotted name plus two words", "Node.js and Deno", "", Added { "Node.js and Deno", "Node.js and Deno\n" } },
        { "vowel signs part no words", "नमस्ते दोस्तों", "", Added { "नमस्ते दोस्तों", "नमस्ते दोस्तों\n" } },
        { "dotted name plus three words", "Node.js and Deno too", "", NotATerm {} },
        { "spans two lines", "one\ntwo", "", NotATerm {} },
        { "line separator inside", "one\u2028two", "", NotATerm {} },
        { "holds a colon", "a: b", "", NotATerm {} },
        { "only spaces", "   ", "", NotATerm {} },
        { "only punctuation", " ... ", "", NotATerm {} },
        { "48 characters", fortyEight, "", Added { fortyEight, fortyEight + "\n" } },
        { "49 characters", fortyEight + "a", "", NotATerm {} },
        { "48 characters counted as people see them", std::string(47, 'e') + "e\u0301", "",
            Added { std::string(47, 'e') + "e\u0301", std::string(47, 'e') + "e\u0301\n" } },
    };
    for (const auto& c : cases) {
        // Names the row in a failure, as all rows share one expectation.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VocabularyAddition::adding(c.selection, c.file), VocabularyAddition { c.expected });
    }
}

// Starts with neither the file nor its folders, so a test that needs earlier content calls write()
// first.
struct VocabularyAdditionFileTest : ::testing::Test {
    SimEnvironment env;
    // Built from env, so env has to be declared before it.
    fs::path url = env.home() / "Library/Application Support/Velmot/vocabulary.txt";

    std::string add(std::string_view selection) { return VocabularyAddition::add(selection, url, env.platform()); }
    // Puts bytes down directly, without a notification, so changes() counts only what add() posts.
    // Binary mode keeps line ends and zero bytes as given.
    void write(std::string_view bytes)
    {
        fs::create_directories(url.parent_path());
        std::ofstream(url, std::ios::binary) << bytes;
    }
    std::string bytes() const { return PrivateFile::read(url); }
    // Counts over the life of env and is never reset: an expected value includes the posts of
    // earlier steps in the same test.
    size_t changes()
    {
        size_t count = 0;
        for (const auto& posted : env.platform().appCenter.posted())
            count += posted.name == VocabularyAddition::kFileChanged;
        return count;
    }
};

TEST_F(VocabularyAdditionFileTest, everyMessageAndWhenTheFileIsWritten)
{
    // No file: the folders are made and the term written; the cache is warmed and the pane told.
    EXPECT_EQ(add(" Canton. "), "Added \u201CCanton\u201D to Vocabulary");
    EXPECT_EQ(bytes(), "Canton\n");
    EXPECT_EQ(changes(), 1u);
    // Lets the work queued by add() run before the cache is asked.
    env.runUntilIdle();
    // The corrector is looked up by path and modification time; the time is dereferenced
    // unchecked, so the file must exist by now.
    EXPECT_NE(VocabularyCache::corrector(url, *VocabularyCache::modified(url)), nullptr);

    EXPECT_EQ(add("canton"), "\u201C" "canton\u201D is already in Vocabulary");
    EXPECT_EQ(add("one two three four five"), "Select a name or a few words, not a passage");
    EXPECT_EQ(bytes(), "Canton\n");
    EXPECT_EQ(changes(), 1u) << "only a write tells the pane";
}

// The UTF-16 literal is given its length, 2 bytes of mark and 3 characters of 2, because its zero
// bytes would otherwise end it. It is split after \xFE since a hex escape would take the following
// A as another digit.
TEST_F(VocabularyAdditionFileTest, aFileInAnotherEncodingIsRewrittenAsUtf8OrLeftAlone)
{
    // UTF-16 with its mark: every earlier term survives, now in UTF-8.
    write(std::string("\xFF\xFE" "A\0e\0\n\0", 8));
    EXPECT_EQ(add("Berlin"), "Added \u201C" "Berlin\u201D to Vocabulary");
    EXPECT_EQ(bytes(), "Ae\nBerlin\n");

    // Mac Roman (é is 0x8E there) is refused and keeps its bytes.
    const std::string macRoman = "Caf\x8E\n";
    write(macRoman);
    EXPECT_EQ(add("Berlin"), "Could not add it: Velmot can't read vocabulary.txt");
    EXPECT_EQ(bytes(), macRoman);
    // The one change is Berlin's in the UTF-16 file; the refusal added none.
    EXPECT_EQ(changes(), 1u);
}

TEST_F(VocabularyAdditionFileTest, aFailedWriteOrAnUninstallWritesNothingAndTellsNoOne)
{
    // The folder cannot be made: a file stands where it should be.
    fs::create_directories(url.parent_path().parent_path());
    // Takes the folder's own name, so creating the folder for vocabulary.txt fails.
    std::ofstream(url.parent_path()) << "in the way";
    auto message = add("Canton");
    EXPECT_TRUE(message.starts_with("Could not add it: ")) << message;
    // Some reason must follow the prefix; its wording is left open.
    EXPECT_GT(message.size(), std::string_view("Could not add it: ").size());
    // Clears the way, so that the next failure can come only from the stopped writes.
    fs::remove(url.parent_path());

    // The flag is shared by the whole process, so it is put back right after the call, before an
    // expectation runs; left set, it would reach later tests.
    platform::StateWrites::stopped = true;
    message = add("Canton");
    platform::StateWrites::stopped = false;
    EXPECT_TRUE(message.starts_with("Could not add it: ")) << message;
    EXPECT_FALSE(fs::exists(url));
    EXPECT_EQ(changes(), 0u);
}

// Selected yields an empty message: there is text to add, so nothing has to be explained.
TEST(VocabularyAdditionTest, messagesForAReadingWithoutText)
{
    using namespace SelectedText;
    EXPECT_EQ(VocabularyAddition::noSelection(NothingSelected {}, "Scribe"), "Select a word in Scribe first");
    EXPECT_EQ(VocabularyAddition::noSelection(Unreadable {}, "Scribe"),
        "Scribe doesn\u2019t share its selection with Velmot. Copy the word and add it in Settings \u203A Vocabulary.");
    EXPECT_EQ(VocabularyAddition::noSelection(Selected { "x" }, "Scribe"), "");
}

// Keeps every reported line in order, so a click that reported twice would show as an extra entry.
struct VocabularyAdditionMenuTest : VocabularyAdditionFileTest {
    static constexpr platform::Pid kScribe = SimEnvironment::kScribePid;
    std::vector<std::string> reports;

    void select(std::u16string text)
    {
        SimElement field;
        field.text = text;
        field.caret = 0;
        // Selects the whole field, counted in UTF-16 units; an empty text gives length 0, the case
        // of nothing selected.
        field.selectionLength = static_cast<int64_t>(text.size());
        env.apps().focusElement(kScribe, field);
    }
    void click()
    {
        VocabularyAddition::addSelection(env.platform(), url, [this](const std::string& line) { reports.push_back(line); });
    }
};

// No virtual time passes between click and check, so both reports must come within the call
// itself.
TEST_F(VocabularyAdditionMenuTest, readsTheFrontAppsSelectionAtOnce)
{
    select(u"Quarvelin");
    click();
    EXPECT_EQ(reports, std::vector<std::string> { "Added \u201CQuarvelin\u201D to Vocabulary" });
    EXPECT_EQ(bytes(), "Quarvelin\n");

    reports.clear();
    select(u"");
    click();
    EXPECT_EQ(reports, std::vector<std::string> { "Select a word in Scribe first" }) << "no retry for nothing selected";
}

TEST_F(VocabularyAdditionMenuTest, anUnreadableSelectionIsReadOnceMore)
{
    select(u"Quarvelin");
    // A range where text is expected makes the reading fail, though the field still holds its
    // selection.
    env.accessibility().answer({ kScribe, SimElement::kNode }, "AXSelectedText", platform::AXValue(platform::Range { 0, 3 }));
    click();
    env.advance(platform::Seconds(0.29));
    EXPECT_TRUE(reports.empty());
    // Has to come before the second reading, which then finds the real text.
    env.accessibility().clearAnswers();
    env.advance(platform::Seconds(0.01));
    // Runs well past the retry, so a further reading would show as a second report.
    env.advance(platform::Seconds(5));
    EXPECT_EQ(reports, std::vector<std::string> { "Added \u201CQuarvelin\u201D to Vocabulary" });

    // Unreadable twice: the second reading is the one reported.
    reports.clear();
    // This time the answer stays in place, so the retry fails as well.
    env.accessibility().answer({ kScribe, SimElement::kNode }, "AXSelectedText", platform::AXValue(platform::Range { 0, 3 }));
    click();
    env.advance(platform::Seconds(1));
    EXPECT_EQ(reports, std::vector<std::string> {
        "Scribe doesn\u2019t share its selection with Velmot. Copy the word and add it in Settings \u203A Vocabulary." });
}

TEST_F(VocabularyAdditionMenuTest, withoutTrustOrAFrontApp)
{
    env.apps().frontmost(std::nullopt);
    click();
    // The front app is still missing here, so the second message also shows that the missing
    // permission is reported ahead of it.
    env.permissions().setAccessibility(false);
    click();
    EXPECT_EQ(reports, (std::vector<std::string> { "Select a word in any app first", "Velmot needs Accessibility to read the selection" }));
}

} // namespace
} // namespace velmot
