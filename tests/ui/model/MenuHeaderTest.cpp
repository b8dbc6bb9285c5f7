// The menu's wording (state line after silence, spoken form, last-take row), the header and model
// records that notify only on a real change, toggles, and the menu model's tracking.

#include "velmot/models/ModelStatus.hpp"
#include "velmot/platform/Menu.hpp"
#include "velmot/ui/model/MenuHeaderModel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmot {
namespace {

// Names up to 28 characters stay whole. A longer one keeps its first 27 characters plus an
// ellipsis, so the result is again 28 long.
TEST(MenuHeaderTest, silenceCutsOnlyNamesLongerThan28Characters)
{
    struct Case {
        std::string_view name, device, expected;
    };
    // The cut ignores word boundaries: the upstairs room's name ends in "Microphone o…". A letter
    // with its combining accent is one character, so the accented name keeps 27 visible characters
    // although it holds more code points.
    const Case cases[] = {
        { "22 characters", "USB Audio Interface 22", "No audio from USB Audio Interface 22 · check the mic and mute" },
        { "exactly 28", "ABCDEFGHIJKLMNOPQRSTUVWXYZ12", "No audio from ABCDEFGHIJKLMNOPQRSTUVWXYZ12 · check the mic and mute" },
        { "29 cut to 27", "ABCDEFGHIJKLMNOPQRSTUVWXYZ123", "No audio from ABCDEFGHIJKLMNOPQRSTUVWXYZ1… · check the mic and mute" },
        { "46 characters", "Studio Display Microphone of the upstairs room",
            "No audio from Studio Display Microphone o… · check the mic and mute" },
        { "combining marks count once", "Ame\u0301lie’s Be\u0301ats Headphones Pro Max 2",
            "No audio from Ame\u0301lie’s Be\u0301ats Headphones P… · check the mic and mute" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HeaderLine::silence(c.device), c.expected);
    }
}

// Only a dot with a blank on both sides becomes a comma, and each occurrence is replaced. A dot
// inside a word is left alone, as is the ellipsis.
TEST(MenuHeaderTest, spokenFormPausesWhereTheDotStands)
{
    EXPECT_EQ(HeaderLine::spoken("Not ready · the model did not load"), "Not ready, the model did not load");
    EXPECT_EQ(HeaderLine::spoken("Downloading the speech model · 42%"), "Downloading the speech model, 42%");
    EXPECT_EQ(HeaderLine::spoken("a · b · c"), "a, b, c");
    EXPECT_EQ(HeaderLine::spoken("Transcribing…"), "Transcribing…");
    EXPECT_EQ(HeaderLine::spoken("no·blanks"), "no·blanks");
}

// White space is collapsed first, then the length is compared with the limit. Only a text that is
// too long is cut and has punctuation trimmed at its ends.
TEST(MenuHeaderTest, lastTakeTitleCutsAtAWordAndTrimsPunctuation)
{
    struct Case {
        std::string_view name, text;
        size_t limit;
        std::string_view expected;
    };
    // The cut goes back to the last space within the limit. With limit 10, "alpha, beta gamma
    // delta" starts with "alpha, bet", falls back to "alpha," and loses the comma. A first word
    // without a space in reach is cut hard. With limit 20, "long" ends exactly at the limit and is
    // still dropped, because no space follows it inside the first 20 characters; leading marks
    // count towards the limit, though they are trimmed later.
    const Case cases[] = {
        { "fits", "Let’s move the review.", 42, "“Let’s move the review.”" },
        { "cut at a word", "Let’s move the review to Thursday afternoon, after the deck is done.", 42,
            "“Let’s move the review to Thursday…”" },
        { "white space collapsed", "one  two\nthree", 42, "“one two three”" },
        { "leading and trailing white space", " \t one two \n", 42, "“one two”" },
        { "no-break and ideographic spaces", "one\u00A0two\u3000three", 42, "“one two three”" },
        { "exactly the limit", "abcde fghij", 11, "“abcde fghij”" },
        { "first word longer than the limit", "Supercalifragilistic, yes", 10, "“Supercalif…”" },
        { "comma before the cut", "alpha, beta gamma delta", 10, "“alpha…”" },
        { "leading quote and ellipsis trimmed", "“…well, this is long text here", 20, "“well, this is…”" },
        { "uncut keeps punctuation", "“…quoted!”", 42, "““…quoted!””" },
        { "graphemes count once", "e\u0301e\u0301e\u0301 e\u0301e\u0301e\u0301 e\u0301", 8, "“e\u0301e\u0301e\u0301 e\u0301e\u0301e\u0301…”" },
        { "emoji with modifier counts once", "👍🏽👍🏽 ok fine", 6, "“👍🏽👍🏽 ok…”" },
        { "only white space", " \n ", 42, "“”" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LastTakeRow::title(c.text, c.limit), c.expected);
    }
}

// No outcome at all gives a neutral text instead of an empty one. The blocked outcome carries the
// name of the app, which is inserted into the sentence.
TEST(MenuHeaderTest, lastTakeOutcomeTexts)
{
    struct Case {
        std::optional<TakeOutcome> outcome;
        std::string_view expected;
    };
    const Case cases[] = {
        { std::nullopt, "Last transcript" },
        { TakeOutcome::typed(), "Typed" },
        { TakeOutcome::copiedFocusMoved(), "Copied because focus moved" },
        { TakeOutcome::copiedBlocked("Vault"), "Copied, Vault was blocking typing" },
        { TakeOutcome::copiedFailed(), "Copied, typing failed" },
        { TakeOutcome::copiedNotEditable(), "Copied, no text field was focused" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(LastTakeRow::outcome(c.outcome), c.expected);
    }
}

TEST(MenuHeaderTest, togglesAreEqualFieldByField)
{
    // The double parentheses are needed: the preprocessor would otherwise split the braces at
    // their commas and pass the macro too many arguments.
    EXPECT_EQ((MenuToggle { true, true, std::nullopt }), (MenuToggle { true, true, std::nullopt }));
    EXPECT_NE((MenuToggle { true, true, "Off while hands-free" }), (MenuToggle { true, true, "Needs the model" }));
    // No note and an empty note are different values, so switching between them counts as a
    // change.
    EXPECT_NE((MenuToggle { true, true, std::nullopt }), (MenuToggle { true, true, "" }));
    EXPECT_NE((MenuToggle { true, true, std::nullopt }), (MenuToggle { false, true, std::nullopt }));
    EXPECT_NE((MenuToggle { true, true, std::nullopt }), (MenuToggle { true, false, std::nullopt }));
}

TEST(MenuHeaderTest, headerNotifiesOnlyOnARealChangeAndRowsReadTheirNotes)
{
    MenuHeaderModel header;
    int changes = 0;
    auto subscription = header.onChange([&] { ++changes; });
    header.setState("Ready · hold Fn to dictate");
    header.setState("Ready · hold Fn to dictate");
    header.setAttention(false);
    header.setMicrophoneNote("Not connected");
    header.setMicrophoneNote("Not connected");
    // Two of the five calls count: the first state and the first note. Clearing the attention flag
    // changes nothing, because it starts out false.
    EXPECT_EQ(changes, 2);

    header.setMicrophone("USB Mic");
    auto row = headerRowText(header, MenuHeaderRow::microphone);
    // Whether a note is an error follows from its text: "Not connected" and "Did not load" are
    // errors, "System default" is not.
    EXPECT_TRUE(row.noteIsError);
    EXPECT_EQ(row.accessibilityLabel, "Microphone, USB Mic, Not connected");
    EXPECT_EQ(row.hint, "Opens Mic Check and the microphone choice");
    header.setMicrophoneNote("System default");
    EXPECT_FALSE(headerRowText(header, MenuHeaderRow::microphone).noteIsError);
    // Without a note the accessibility label ends after the microphone's name, with no trailing
    // comma.
    header.setMicrophoneNote(std::nullopt);
    EXPECT_EQ(headerRowText(header, MenuHeaderRow::microphone).accessibilityLabel, "Microphone, USB Mic");
    header.setModelNote("Did not load");
    EXPECT_TRUE(headerRowText(header, MenuHeaderRow::model).noteIsError);
    EXPECT_EQ(headerRowText(header, MenuHeaderRow::key).title, "Shortcut");

    // Without a callback a click does nothing.
    header.click(MenuHeaderRow::model);
}

TEST(MenuHeaderTest, modelStatusFieldsNotifyOnlyOnARealChange)
{
    ModelStatus model;
    int changes = 0;
    auto subscription = model.onChange([&] { ++changes; });
    model.setLoading("parakeet-tdt-0.6b-v3");
    model.setLoading("parakeet-tdt-0.6b-v3");
    model.setDownloading(false);
    model.setDownloadFraction(std::nullopt);
    // Only the first setLoading() counts. The repeated name, and setting the flag and the fraction
    // to the values they start with, do not notify.
    EXPECT_EQ(changes, 1);
    model.setDownloadFraction(0.4);
    model.setDownloadFraction(0.4);
    model.setLoading(std::nullopt);
    // Two more: the new fraction once, and the clearing of the loading model, which is a real
    // change from a name to none.
    EXPECT_EQ(changes, 3);
}

// Cutting off instead of rounding, with a cap at 99, keeps a download from reading 100% before it
// is finished.
TEST(MenuHeaderTest, percentTruncatesAndStaysBelow100)
{
    struct Case {
        double fraction;
        std::string_view expected;
    };
    // Negative values are raised to 0. Infinity gives 0% and not the 99% cap, so values that are
    // not finite have to be sorted out before the range is limited.
    const Case cases[] = {
        { 0.42, "42%" },
        { 0.29, "28%" }, // just under 29 in binary floating point
        { 1.0, "99%" },
        { 0.999, "99%" },
        { 0, "0%" },
        { -0.5, "0%" },
        { std::numeric_limits<double>::quiet_NaN(), "0%" },
        { std::numeric_limits<double>::infinity(), "0%" },
        { -std::numeric_limits<double>::infinity(), "0%" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fraction);
        EXPECT_EQ(ModelStatus::percent(c.fraction), c.expected);
    }
}

TEST(MenuHeaderTest, menuItemsInsertRemoveAndTrack)
{
    platform::Menu menu;
    int changes = 0;
    auto subscription = menu.onChange([&] { ++changes; });
    auto a = std::make_shared<platform::MenuItem>("A");
    auto b = std::make_shared<platform::MenuItem>("B");
    auto c = std::make_shared<platform::MenuItem>("C");
    menu.add(a);
    menu.add(c);
    menu.insert(b, 1);
    // An index past the end appends, so the separator lands at position 3.
    menu.insert(platform::MenuItem::separator(), 99);
    ASSERT_EQ(menu.size(), 4u);
    EXPECT_EQ(menu.item(1)->title(), "B");
    EXPECT_TRUE(menu.item(3)->isSeparator());
    EXPECT_EQ(menu.remove(0), a);
    // Removing an item also clears its link to the menu, which leaves it free to be added
    // elsewhere.
    EXPECT_EQ(a->menu(), nullptr);
    EXPECT_EQ(menu.remove(7), nullptr);
    c->setTitle("C");
    // Four insertions and one removal make five. Removing at an index out of range and setting the
    // title it already has add nothing.
    EXPECT_EQ(changes, 5);
    // A change to an item is passed on to the menu that holds it, so watching the menu is enough.
    c->setSubtitle("sub");
    EXPECT_EQ(changes, 6);

    // An item moved into another menu leaves the first.
    platform::Menu other;
    other.add(b);
    // Three items were left after the removal above; adding B to the other menu took it out of
    // this one without a call to remove().
    EXPECT_EQ(menu.size(), 2u);
    EXPECT_EQ(b->menu(), &other);

    std::vector<std::string> events;
    menu.setDelegate({ [&](platform::Menu&) { events.push_back("willOpen"); },
        [&](platform::Menu&) { events.push_back("didClose"); } });
    c->setAction([&] { events.push_back("action"); });
    menu.open();
    c->setEnabled(false);
    // A disabled item refuses the choice without side effects: the menu stays open and no action
    // runs.
    EXPECT_FALSE(menu.choose(*c));
    EXPECT_TRUE(menu.isOpen());
    c->setEnabled(true);
    EXPECT_TRUE(menu.choose(*c));
    // The menu reports its closing before the action runs, so an action already finds the menu
    // gone. There is just one willOpen, because the refused choice did not close the menu.
    EXPECT_EQ(events, (std::vector<std::string> { "willOpen", "didClose", "action" }));

    // Cancelling from inside a view's event closes once the event is handled.
    events.clear();
    menu.open();
    // While an event is being delivered, the cancellation is only noted. The handler therefore
    // still sees an open menu, and didClose follows once it has returned. The controller's header
    // row clicks rely on this order.
    menu.deliverViewEvent([&] {
        menu.cancelTracking();
        events.push_back(menu.isOpen() ? "still open" : "closed");
    });
    EXPECT_FALSE(menu.isOpen());
    EXPECT_EQ(events, (std::vector<std::string> { "willOpen", "still open", "didClose" }));
}

} // namespace
} // namespace velmot
