/*
 * These tests cover the path of a text into another app. The static functions come first: typeable
 * cleans the text, escaped shows what cleaning would alter, and chunks cuts it into UTF-16 pieces,
 * while eachTypedChunk cleans and cuts in one pass and must agree with the two separate steps. The
 * fixture then runs an injector on a simulated machine, where insertion chooses between typing,
 * pasting and replacing, and typeChunk and paste post the key events. Results are read from the
 * simulated app's field, the keyboard's record of posted events and the clipboard.
 */
#include "velmot/input/TextInjector.hpp"

#include "velmot/platform/Unicode.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <gtest/gtest.h>
#include <unicode/utf16.h>

namespace velmot {
namespace {

using namespace std::chrono_literals;
using platform::AccessBehavior;
using platform::EventType;
using platform::kCommandFlag;
using platform::kPlainTextType;
using platform::sim::Layout;
using platform::sim::SimApp;
using platform::sim::SimEnvironment;
using Insertion = TextInjector::Insertion;

// Turns UTF-16 chunks back into UTF-8 so they can be compared with ordinary string literals. ICU
// takes the length as a 32-bit integer, which is ample for the texts here.
std::string utf8(const std::u16string& units) { return unicode::toUtf8(icu::UnicodeString(units.data(), static_cast<int32_t>(units.size()))); }

TEST(TextInjectorTest, typeableWithoutLines)
{
    struct Case {
        const char* name;
        std::string input, expected;
    };
    // Breaks are replaced one for one and not collapsed, so "\n\n" and "\r\n" both give two
    // spaces. Of an escape sequence only the ESC character goes, and "[2J" stays as text. The
    // literals are split after some hex escapes because a following "c" or "d" would otherwise be
    // read as another hex digit.
    const Case cases[] = {
        { "plain text untouched", "Hello, world.", "Hello, world." },
        { "a trailing CR becomes a space", "rm -rf build\r", "rm -rf build " },
        { "LF and tab", "one\ntwo\ttwo", "one two two" },
        { "escape, Ctrl-C and DEL dropped", "a\x1b[2Jb\x03" "c\x7f" "d", "a[2Jbcd" },
        { "NEL and the Unicode separators", "a\u0085b\u2028c\u2029d", "a b c d" },
        { "bidi overrides, isolates and BOM dropped", "x\u202Ey\u2066z\uFEFF", "xyz" },
        { "joiners survive", "👩\u200D💻 a\u200Cb", "👩\u200D💻 a\u200Cb" },
        { "non-ASCII survives", "Grüße aus 東京 — ça va?", "Grüße aus 東京 — ça va?" },
        { "a letter's line breaks", "Hi Tom,\n\nThanks.\r\nBest,", "Hi Tom,  Thanks.  Best," },
        { "vertical tab and form feed", "a\vb\fc", "a b c" },
        { "empty", "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TextInjector::typeable(c.input, false), c.expected);
    }
}

TEST(TextInjectorTest, typeableWithLines)
{
    struct Case {
        const char* name;
        std::string input, expected;
    };
    // With lines kept, CR LF counts as one break, unlike in the one-line form. "\r\r\n" is
    // therefore a lone CR followed by a CR LF, and gives two LFs, not three.
    const Case cases[] = {
        { "every kind of line break becomes one LF", "Hi Tom,\r\n\r\nThanks.\rBest,\n[Name]\u0085PS\u2028x\u2029y",
            "Hi Tom,\n\nThanks.\nBest,\n[Name]\nPS\nx\ny" },
        { "tab still a space; escapes, Ctrl-C, DEL, overrides still dropped", "a\tb\x1b" "c\x03" "d\x7f" "e\u202Ef",
            "a bcdef" },
        { "CR CR LF", "a\r\r\nb", "a\n\nb" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TextInjector::typeable(c.input, true), c.expected);
    }
}

// What typing would drop or change is written as its escape, so a sentence that repeats the text
// shows it; everything typed as it stands is kept as it is.
TEST(TextInjectorTest, escapedShowsWhatTypingWouldNotType)
{
    struct Case {
        const char* name;
        std::string input, expected;
    };
    // An escape holds the code point in upper-case hex without leading zeros, so a tab is 9 and
    // ESC is 1B. The NUL case passes its length, since a string built from the bare literal would
    // end at the NUL. 0xC3 opens a two-byte sequence that "(" cannot complete, so that byte alone
    // becomes U+FFFD. Backslashes are not escaped, so the result cannot be turned back into the
    // input without ambiguity.
    const Case cases[] = {
        { "plain and non-ASCII text untouched", "Grüße aus 東京 — ça va?", "Grüße aus 東京 — ça va?" },
        { "a NUL", std::string("a\0b", 3), "a\\u{0}b" },
        { "escape, Ctrl-C, DEL and tab", "a\x1b[2Jb\x03" "c\x7f" "d\te", "a\\u{1B}[2Jb\\u{3}c\\u{7F}d\\u{9}e" },
        { "line breaks, CR LF as two", "a\r\nb\u2028c", "a\\u{D}\\u{A}b\\u{2028}c" },
        { "bidi overrides, isolates and BOM", "x\u202Ey\u2066z\uFEFF", "x\\u{202E}y\\u{2066}z\\u{FEFF}" },
        { "joiners kept", "👩\u200D💻 a\u200Cb", "👩\u200D💻 a\u200Cb" },
        { "a broken byte sequence", "a\xC3(b", "a\\u{FFFD}(b" },
        { "a backslash as it is", "C:\\u{41}", "C:\\u{41}" },
        { "empty", "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TextInjector::escaped(c.input), c.expected);
    }
}

// Every chunk boundary is a character boundary unless a character is longer than the limit,
// and no boundary falls inside a surrogate pair.
void expectWellCut(const std::string& text, const std::vector<std::u16string>& chunks, size_t limit)
{
    std::u16string joined;
    for (const auto& chunk : chunks) {
        EXPECT_FALSE(chunk.empty());
        EXPECT_LE(chunk.size(), limit);
        EXPECT_FALSE(U16_IS_LEAD(chunk.back())) << "ends in half a character";
        EXPECT_FALSE(U16_IS_TRAIL(chunk.front())) << "starts with half a character";
        joined += chunk;
    }
    // Joining the chunks must give the text back, which rules out lost, repeated or reordered
    // characters as well as bad cuts.
    EXPECT_EQ(utf8(joined), text);
}

TEST(TextInjectorTest, chunksKeepCharactersWhole)
{
    const std::string family = "👨‍👩‍👧‍👦"; // 11 UTF-16 units, one character
    // After 18 letters a chunk of 20 has room for 2 more units, so the 11-unit family must move to
    // the next one. The accented letter (2 units) and the flag (4 units) are further characters
    // made of several scalars.
    const std::string text = std::string(18, 'a') + family + "e\u0301🇫🇷" + std::string(25, 'b');
    auto chunks = TextInjector::chunks(text, 20);
    expectWellCut(text, chunks, 20);
    auto familyUnits = unicode::fromUtf8(family);
    std::u16string familyText(familyUnits.getBuffer(), static_cast<size_t>(familyUnits.length()));
    EXPECT_TRUE(std::any_of(chunks.begin(), chunks.end(),
        [&](const std::u16string& chunk) { return chunk.find(familyText) != std::u16string::npos; }));
    EXPECT_EQ(utf8(chunks[0]), std::string(18, 'a')); // the family did not fit beside them

    EXPECT_TRUE(TextInjector::chunks("", 20).empty());

    const std::string england = "🏴󠁧󠁢󠁥󠁮󠁧󠁿"; // 14 units
    // Two of these flags would take 28 units, over the limit of 20, so each one gets a chunk to
    // itself and 6 units stay unused.
    auto flags = TextInjector::chunks(england + england + england, 20);
    ASSERT_EQ(flags.size(), 3u);
    for (const auto& chunk : flags)
        EXPECT_EQ(utf8(chunk), england);
}

TEST(TextInjectorTest, aCharacterLongerThanTheLimitIsCutBetweenScalars)
{
    const std::string family = "x👨‍👩‍👧‍👦y";
    for (int limit : { 1, 2, 3, 4, 5 }) {
        SCOPED_TRACE(limit);
        auto chunks = TextInjector::chunks(family, limit);
        // A character outside the basic plane needs two units, so a limit of 1 cannot be met
        // without splitting a surrogate pair. The check therefore allows 2 units in that case.
        expectWellCut(family, chunks, static_cast<size_t>(std::max(limit, 2)));
    }
}

// A long text is made typeable and cut a block of 64 KB at a time. A character that a block's
// seam falls inside (a flag, a family, a letter with its marks, a tagged flag) is cut as the whole
// text is cut, and every character of the text reaches the chunks.
TEST(TextInjectorTest, aLongTextIsCutAcrossItsBlocksAsTheWholeTextIs)
{
    constexpr size_t kBlock = size_t { 64 } << 10;
    const std::string characters[] = { "🇫🇷", "👨‍👩‍👧‍👦", "e\u0301\u0323", "👍🏽", "🏴󠁧󠁢󠁥󠁮󠁧󠁿", "\u1100\u1161\u11A8" };
    for (const auto& character : characters) {
        // The seam one byte into the character, and at each of its scalars after the first.
        std::vector<size_t> seams { 1 };
        // In UTF-8 a byte whose top two bits are not 10 starts a new scalar. The French flag is
        // two scalars of four bytes, so its seams are 1 and 4.
        for (size_t at = 1; at < character.size(); ++at)
            if ((static_cast<unsigned char>(character[at]) & 0xC0) != 0x80)
                seams.push_back(at);
        for (size_t into : seams) {
            SCOPED_TRACE(character + " cut " + std::to_string(into) + " bytes in");
            // The first seam falls `into` bytes into the character; the next wherever it falls.
            std::string text = std::string(kBlock - into - 1, 'a') + character + "🇩🇪 b\u0308c";
            // The text is filled up to at least two blocks, so that a later seam falls among these
            // characters too.
            while (text.size() < 2 * kBlock)
                text += character + "x" + character + character + " ";
            std::vector<std::u16string> chunks;
            TextInjector::eachTypedChunk(" ", text, TextInjector::kChunkLimit,
                [&](std::u16string_view chunk) { chunks.emplace_back(chunk); });
            // The reference result: the same space and text cleaned in one go, then cut in one go.
            // The comparisons below are wrapped in EXPECT_TRUE, so a failure prints a short
            // message and not two texts of more than 128 KB.
            std::string whole = TextInjector::typeable(" " + text, false);
            EXPECT_TRUE(chunks == TextInjector::chunks(whole, TextInjector::kChunkLimit)) << "cut otherwise than the whole";
            std::u16string joined;
            for (const auto& chunk : chunks)
                joined += chunk;
            EXPECT_TRUE(utf8(joined) == whole) << "the text typed differs from the text";
        }
    }
}

// An injector on a simulated machine with one app for each kind of target: Electron, Chromium,
// other apps, one without a bundle identifier, and one whose identifier is in upper case.
class InjectorTest : public ::testing::Test {
protected:
    InjectorTest()
    {
        SimApp slack(801, "com.tinyspeck.slackmacgap", "Slack");
        slack.electron = true;
        env.apps().add(slack);
        SimApp chrome(802, "com.google.Chrome", "Chrome");
        // This makes the simulated app lose typed characters. It is separate from the injector's
        // own verdict, which is also true for 806, where the flag is not set.
        chrome.dropsTyping = true;
        env.apps().add(chrome);
        env.apps().add(SimApp(803, "com.apple.Safari", "Safari"));
        env.apps().add(SimApp(804, "com.apple.TextEdit", "TextEdit"));
        env.apps().add(SimApp(805, std::nullopt, "Bare"));
        env.apps().add(SimApp(806, "COM.BRAVE.BROWSER", "Brave"));
    }
    void behave(AccessBehavior behavior) { env.pasteboards().generalBoard().setBehavior(behavior); }
    std::string field() { return env.apps().text(SimEnvironment::kScribePid); }

    // The order of these members matters: recall is built from env, and the injector from both, so
    // env has to come first and is destroyed last.
    SimEnvironment env;
    TranscriptRecall recall { env.pasteboards().generalBoard(), env.runLoop(), env.platform().appCenter };
    TextInjector injector { env.platform(), recall };
};

TEST_F(InjectorTest, insertionByAppKindAndClipboardAccess)
{
    struct Case {
        const char* name;
        platform::Pid pid;
        bool allowed, keepCopy, lines;
        Insertion expected;
    };
    // One line is pasted only if the app drops typing and the clipboard may be used, through
    // access or a kept copy; otherwise it is typed. Several lines are pasted whenever the
    // clipboard may be used, whatever the app, and otherwise give replace. So 802 without access
    // is typed into, but with a kept copy it is pasted into.
    const Case cases[] = {
        { "Electron is pasted into", 801, true, false, false, Insertion::paste },
        { "Chrome in any case counts as Chromium", 802, true, false, false, Insertion::paste },
        { "a listed browser in upper case", 806, true, false, false, Insertion::paste },
        { "Safari is typed into", 803, true, false, false, Insertion::type },
        { "TextEdit, one line, typed", 804, true, false, false, Insertion::type },
        { "TextEdit, lines, pasted", 804, true, false, true, Insertion::paste },
        { "an app without a bundle id is typed into", 805, true, false, false, Insertion::type },
        { "an app without a bundle id, lines, pasted", 805, true, false, true, Insertion::paste },
        { "no such app, one line", 4242, true, false, false, Insertion::type },
        { "without access Chrome is typed into", 802, false, false, false, Insertion::type },
        { "without access Electron is typed into", 801, false, false, false, Insertion::type },
        { "a kept copy allows the clipboard", 802, false, true, false, Insertion::paste },
        { "multi-line with a kept copy is pasted", 803, false, true, true, Insertion::paste },
        { "multi-line without access replaces", 803, false, false, true, Insertion::replace },
        { "Electron, multi-line, without access", 801, false, false, true, Insertion::replace },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        behave(c.allowed ? AccessBehavior::alwaysAllow : AccessBehavior::defaultBehavior);
        EXPECT_EQ(injector.insertion(c.pid, c.keepCopy, c.lines), c.expected);
    }
    // Ask and alwaysDeny count as no access, just like the default behavior above. Of the
    // behaviors tried here, alwaysAllow alone opens the clipboard.
    for (auto behavior : { AccessBehavior::ask, AccessBehavior::alwaysDeny }) {
        behave(behavior);
        EXPECT_EQ(injector.insertion(802, false, false), Insertion::type);
    }
}

TEST_F(InjectorTest, whoDropsSyntheticTyping)
{
    EXPECT_TRUE(injector.dropsTyping(801));
    EXPECT_TRUE(injector.dropsTyping(802));
    EXPECT_TRUE(injector.dropsTyping(806));
    EXPECT_FALSE(injector.dropsTyping(803));
    EXPECT_FALSE(injector.dropsTyping(805));
    EXPECT_FALSE(injector.dropsTyping(4242));
}

TEST_F(InjectorTest, theShortcutUsesTheKeyThatTypesV)
{
    struct Case {
        Layout layout;
        uint16_t keyCode;
    };
    // A key code stands for a physical key, so the one that types "v" moves with the layout: 9 on
    // US and AZERTY, 47 on Dvorak. With no layout to look in, the code falls back to 9.
    const Case cases[] = { { Layout::us, 9 }, { Layout::dvorak, 47 }, { Layout::azerty, 9 }, { Layout::none, 9 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.layout));
        env.keyboard().setLayout(c.layout);
        // The record of posted events grows through the whole loop, so each round looks at the two
        // events after this mark.
        size_t before = env.keyboard().posted().size();
        ASSERT_TRUE(injector.paste("x", true, false, false));
        ASSERT_EQ(env.keyboard().posted().size(), before + 2);
        const auto& down = env.keyboard().posted()[before];
        const auto& up = env.keyboard().posted()[before + 1];
        EXPECT_EQ(down.type, EventType::keyDown);
        EXPECT_EQ(up.type, EventType::keyUp);
        EXPECT_EQ(down.keyCode, c.keyCode);
        EXPECT_EQ(up.keyCode, c.keyCode);
        EXPECT_EQ(down.flags, kCommandFlag);
        EXPECT_EQ(down.sourcePid, env.process().pid());
    }
    EXPECT_EQ(field(), "xxxx"); // each one pasted
}

// What a landed take does: type one text in chunks, then paste another, on a Dvorak layout.
TEST_F(InjectorTest, typedAndPastedTextBothLandAndTheClipboardComesBack)
{
    auto& board = env.pasteboards().generalBoard();
    board.personCopies("the person's own copy");
    auto before = board.items();
    env.keyboard().setLayout(Layout::dvorak);
    behave(AccessBehavior::alwaysAllow);

    std::string first = TextInjector::typeable("Dear team,\tthe numbers for 👨‍👩‍👧‍👦 are in. ", false);
    auto chunks = TextInjector::chunks(first);
    ASSERT_GT(chunks.size(), 1u);
    for (const auto& chunk : chunks)
        ASSERT_TRUE(injector.typeChunk(chunk));
    EXPECT_EQ(field(), "Dear team, the numbers for 👨‍👩‍👧‍👦 are in. ");
    // The counter goes up once per chunk or paste, not per event, although each of them posts a
    // key-down and a key-up. That is why it equals the number of key-downs below.
    EXPECT_EQ(injector.posted(), chunks.size());

    ASSERT_TRUE(injector.paste("Second part,\nwith a line.", false, true, false));
    EXPECT_EQ(field(), "Dear team, the numbers for 👨‍👩‍👧‍👦 are in. Second part,\nwith a line.");
    EXPECT_EQ(injector.posted(), chunks.size() + 1);
    EXPECT_EQ(env.keyboard().eventCount(platform::Counted::keyDown), injector.posted());

    // The earlier clipboard is put back later, from the run loop, so simulated time has to pass
    // before it can be compared. The ledger must then hold no pending restore.
    env.advance(1s);
    EXPECT_EQ(board.items(), before);
    EXPECT_FALSE(recall.ledger().restore);
}

TEST_F(InjectorTest, typingFailsFromTheFailingEventOn)
{
    // Events count from 1: "one " uses the first two, so the third opens "two". From there on
    // every post fails, and the failed chunks reach neither the field nor the counter.
    env.keyboard().failPostsFrom(3); // the second chunk's key-down
    EXPECT_TRUE(injector.typeChunk(u"one "));
    EXPECT_FALSE(injector.typeChunk(u"two"));
    EXPECT_FALSE(injector.typeChunk(u"three"));
    EXPECT_EQ(field(), "one ");
    EXPECT_EQ(injector.posted(), 1u);
}

TEST_F(InjectorTest, aChromiumAppLosesTypedCharactersButNotAPaste)
{
    env.apps().frontmost(802);
    env.apps().focusElement(802, platform::sim::SimElement {});
    for (const auto& chunk : TextInjector::chunks("typed into Chrome, and more of it"))
        injector.typeChunk(chunk);
    // The text has 33 units and is cut after 20, behind the "a" of "and". The two events therefore
    // start with "t" and "n", and the rest of each is lost.
    EXPECT_EQ(env.apps().text(802), "tn"); // the first character of each event
    behave(AccessBehavior::alwaysAllow);
    ASSERT_EQ(injector.insertion(802, false, false), Insertion::paste);
    // Focusing a new, empty element clears the leftover "tn", so the field shows the paste alone.
    env.apps().focusElement(802, platform::sim::SimElement {});
    ASSERT_TRUE(injector.paste("pasted into Chrome", false, false, false));
    EXPECT_EQ(env.apps().text(802), "pasted into Chrome");
}

} // namespace
} // namespace velmot
