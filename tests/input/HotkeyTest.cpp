/*
 * Pins down how a push-to-talk key is looked up, stored, judged and described. A key code and
 * modifier flag become a Hotkey through the table, through an extra name or as a bare code; that
 * value is then written to JSON, read back, checked for fitness and turned into a line for the
 * user. LatchKey is tested alongside because its choices depend on the flag of the chosen Hotkey.
 * Each test walks a local list of cases and shares no state with the others, so they can run in
 * any order.
 */
#include "velmot/input/Hotkey.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>

namespace velmot {
namespace {

using json = nlohmann::json;
using Kind = Hotkey::Fit::Kind;

TEST(HotkeyTest, everyNamedKeyRoundTripsThroughItsStoredForms)
{
    struct Case {
        std::string_view name;
        int64_t keyCode;
        uint64_t flag;
        std::string_view label;
    };
    // The rows follow the order of Hotkey::table(), because the loop compares by index and names()
    // joins in the same order. Moving a row in the table means moving it here and in the names()
    // string below. Left and right keys share one flag, as with 0x80000 for both option keys, so
    // the key code is what tells them apart.
    const Case cases[] = {
        { "fn", 63, 0x800000, "Fn" },
        { "right-option", 61, 0x80000, "Right Option" },
        { "left-option", 58, 0x80000, "Left Option" },
        { "right-command", 54, 0x100000, "Right Command" },
        { "left-command", 55, 0x100000, "Left Command" },
        { "right-control", 62, 0x40000, "Right Control" },
        { "left-control", 59, 0x40000, "Left Control" },
        { "right-shift", 60, 0x20000, "Right Shift" },
        { "left-shift", 56, 0x20000, "Left Shift" },
        { "caps-lock", 57, 0x10000, "Caps Lock" },
    };
    // Stops the test when the sizes differ, since the loop indexes table() with positions taken
    // from cases and could otherwise read past its end.
    ASSERT_EQ(Hotkey::table().size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        Hotkey expected { std::string(c.name), c.keyCode, c.flag };
        EXPECT_EQ(Hotkey::table()[i].name, c.name);
        EXPECT_EQ(Hotkey::named(c.name), expected);
        std::string shouted(c.name);
        // Lookup by name ignores letter case, so "RIGHT-OPTION" must find the same key as
        // "right-option". The cast to unsigned char is needed because std::toupper is undefined
        // for negative values other than EOF.
        for (auto& ch : shouted)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(Hotkey::named(shouted), expected);
        EXPECT_EQ(Hotkey::captured(c.keyCode, c.flag), expected);
        // Two stored forms are accepted: a bare name string, and the object that stored() writes.
        // Both must give the same key.
        EXPECT_EQ(Hotkey::fromStored(json(std::string(c.name))), expected);
        EXPECT_EQ(Hotkey::fromStored(expected.stored()), expected);
        // JSON equality covers the whole object, so an additional or renamed member in stored()
        // fails here too.
        EXPECT_EQ(expected.stored(), (json { { "name", c.name }, { "keyCode", c.keyCode }, { "flag", c.flag } }));
        EXPECT_EQ(expected.label(), c.label);
    }
    EXPECT_EQ(Hotkey::fn(), *Hotkey::named("fn"));
    EXPECT_EQ(Hotkey::names(),
        "fn, right-option, left-option, right-command, left-command, right-control, left-control, right-shift, "
        "left-shift, caps-lock");
}

TEST(HotkeyTest, namesAndKeyCodesAreDistinct)
{
    std::set<std::string_view> names;
    std::set<int64_t> codes;
    for (const auto& row : Hotkey::table()) {
        names.insert(row.name);
        codes.insert(row.keyCode);
    }
    // A set drops duplicates, so a repeated name or code would leave it smaller than the table.
    // Lookup by name or by code would be ambiguous with such a repeat.
    EXPECT_EQ(names.size(), Hotkey::table().size());
    EXPECT_EQ(codes.size(), Hotkey::table().size());
}

TEST(HotkeyTest, recordedKeysAreNamedByTableExtraNameOrCode)
{
    struct Case {
        int64_t keyCode;
        uint64_t flag;
        std::string_view name;
        std::string_view label;
    };
    // None of these pairs matches a table row, so captured() falls back first to an extra name
    // such as "f13" and then to "key " plus the code. Code 0 is an ordinary key here, giving "key
    // 0", and must not be treated as missing. Keys named only by code share one generic label.
    const Case cases[] = {
        { 105, ModifierFlag::fn, "f13", "F13" },
        { 107, ModifierFlag::fn, "f14", "F14" },
        { 113, ModifierFlag::fn, "f15", "F15" },
        { 106, ModifierFlag::fn, "f16", "F16" },
        { 64, ModifierFlag::fn, "f17", "F17" },
        { 79, ModifierFlag::fn, "f18", "F18" },
        { 80, ModifierFlag::fn, "f19", "F19" },
        { 90, ModifierFlag::fn, "f20", "F20" },
        { 110, ModifierFlag::control, "menu", "Menu" },
        { 114, ModifierFlag::command, "insert", "Insert" },
        { 179, ModifierFlag::fn, "key 179", "the key you chose" },
        { 0, ModifierFlag::shift, "key 0", "the key you chose" },
        // A table code with a flag of another row is not that row.
        { 61, ModifierFlag::command, "key 61", "the key you chose" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto key = Hotkey::captured(c.keyCode, c.flag);
        EXPECT_EQ(key.name, c.name);
        EXPECT_EQ(key.keyCode, c.keyCode);
        EXPECT_EQ(key.flag, c.flag);
        EXPECT_EQ(key.label(), c.label);
        // Keys outside the table must survive storage as well: 179 with the fn flag is written as
        // an object and comes back as "key 179" with the same flag.
        EXPECT_EQ(Hotkey::fromStored(key.stored()), key);
    }
}

TEST(HotkeyTest, storedFormsThatDoNotReadGiveNothing)
{
    // Builds an object around a valid name so that each case spoils one number only. With 61 and
    // 524288 it would read as right-option, so a refusal comes from the changed field and shows
    // that the reader doesn't fall back to the name.
    auto recorded = [](json keyCode, json flag) {
        return json { { "name", "right-option" }, { "keyCode", keyCode }, { "flag", flag } };
    };
    struct Case {
        std::string_view name;
        json value;
    };
    // The flag must be a whole number holding exactly one known modifier: 0xA0000 is 0x80000 plus
    // 0x20000, option and shift together, and is refused, as is 0. The largest accepted key code
    // is 65535, so 65536 fails. INT64_MAX + 1 fits only an unsigned 64-bit number and 1e30 fits
    // neither kind, so these cases cover conversions that could wrap or overflow.
    const Case cases[] = {
        { "absent", json() },
        { "unknown name", "banana" },
        { "empty name", "" },
        { "number", 61 },
        { "boolean", true },
        { "array", json::array({ 61, 524288 }) },
        { "negative flag", recorded(61, -1) },
        { "flag at the signed limit", recorded(61, INT64_MAX) },
        { "flag beyond the signed limit", recorded(61, uint64_t(INT64_MAX) + 1) },
        { "flag beyond 64 bits", recorded(61, 1e30) },
        { "fractional flag", recorded(61, 524288.5) },
        { "flag as text", recorded(61, "524288") },
        { "flag of two modifiers", recorded(61, 0xA0000) },
        { "flag of no modifier", recorded(61, 0) },
        { "negative key code", recorded(-1, 524288) },
        { "key code beyond 65535", recorded(65536, 524288) },
        { "key code as text", recorded("61", 524288) },
        { "key code fractional", recorded(61.5, 524288) },
        { "no key code", json { { "name", "fn" }, { "flag", 524288 } } },
        { "no flag", json { { "name", "fn" }, { "keyCode", 61 } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Hotkey::fromStored(c.value), std::nullopt);
    }
}

TEST(HotkeyTest, storedObjectIsReadByCodeAndFlagNotByName)
{
    EXPECT_EQ(Hotkey::fromStored(json { { "name", "right-option" }, { "keyCode", 61 }, { "flag", 524288 } }),
        Hotkey::named("right-option"));
    // The stored name "fn" is ignored: code 65535 with the option flag matches no table row, so
    // the key is named afresh from its code.
    EXPECT_EQ(Hotkey::fromStored(json { { "name", "fn" }, { "keyCode", 65535 }, { "flag", 524288 } })->name,
        "key 65535");
    // The name may be left out altogether, since 60 and 0x20000 already identify right-shift.
    EXPECT_EQ(Hotkey::fromStored(json { { "keyCode", 60 }, { "flag", 0x20000 } }), Hotkey::named("right-shift"));
}

TEST(HotkeyTest, latchOptionsLeaveOutTheKeysOwnFlag)
{
    // Puts a space after each name, the last included, which is why the expected strings end in a
    // space. Comparing one joined string checks both the contents and the order of the options.
    auto names = [](const Hotkey& key) {
        std::string joined;
        for (const auto& latch : key.latchOptions())
            joined += latch.name + " ";
        return joined;
    };
    struct Case {
        std::string_view key;
        std::string_view options;
    };
    // Fn and caps lock carry flags that no latch uses, so all four latches remain. The other keys
    // lose the latch with their own flag, whichever side they are on, because holding the key
    // would already set that flag.
    const Case cases[] = {
        { "fn", "shift control command option " },
        { "caps-lock", "shift control command option " },
        { "right-shift", "control command option " },
        { "left-control", "shift command option " },
        { "right-command", "shift control option " },
        { "right-option", "shift control command " },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(names(*Hotkey::named(c.key)), c.options);
    }
}

TEST(HotkeyTest, latchKeyResolvesToAnOptionOfTheKey)
{
    struct Case {
        std::string_view name;
        std::optional<std::string_view> stored;
        std::string_view key;
        std::string_view latch;
    };
    // A stored name is kept only if it is among the key's latchOptions(). Otherwise the first
    // remaining option is used: "option" on right-option falls back to "shift", while "shift" on
    // left-shift falls back to "control", since shift is itself excluded there.
    const Case cases[] = {
        { "absent on fn", std::nullopt, "fn", "shift" },
        { "absent on a shift key", std::nullopt, "right-shift", "control" },
        { "stored option on fn", "option", "fn", "option" },
        { "any letter case", "CoMmAnD", "fn", "command" },
        { "option clashes with an option key", "option", "right-option", "shift" },
        { "shift clashes with a shift key", "shift", "left-shift", "control" },
        { "unknown name", "hyper", "fn", "shift" },
        { "empty name", "", "right-control", "shift" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LatchKey::resolve(c.stored, *Hotkey::named(c.key)).name, c.latch);
    }
    EXPECT_EQ(LatchKey::named("Control"), (LatchKey { "control", ModifierFlag::control }));
    // Fn is a modifier flag and a hotkey name, but not a latch.
    EXPECT_EQ(LatchKey::named("fn"), std::nullopt);
}

TEST(HotkeyTest, fitJudgesEachKey)
{
    const std::string voiceOver = "VoiceOver uses Control and Option — every VoiceOver command would open the mic.";
    const std::string option = "Option types @, € and brackets on many layouts — typing one would open the mic.";
    const std::string capsLock
        = "Caps Lock switches on and off rather than being held, so it can’t be a push-to-talk key.";
    struct Case {
        std::string_view name;
        Hotkey key;
        bool voiceOver;
        Hotkey::Fit fit;
    };
    // Order of judgement matters. Right option gets the typing warning normally but the VoiceOver
    // warning when that is on, so the VoiceOver check wins. Caps lock blocks in both states, and
    // left shift keeps its own warning under VoiceOver. The last row has the option flag on code
    // 110 and is still fine, so the flag alone doesn't bring the option warning.
    const Case cases[] = {
        { "fn", Hotkey::fn(), false, Hotkey::Fit::fine() },
        { "fn under VoiceOver", Hotkey::fn(), true, Hotkey::Fit::fine() },
        { "right command", *Hotkey::named("right-command"), true, Hotkey::Fit::fine() },
        { "right shift", *Hotkey::named("right-shift"), true, Hotkey::Fit::fine() },
        { "right control", *Hotkey::named("right-control"), false, Hotkey::Fit::fine() },
        { "right control under VoiceOver", *Hotkey::named("right-control"), true, Hotkey::Fit::warning(voiceOver) },
        { "left control under VoiceOver", *Hotkey::named("left-control"), true, Hotkey::Fit::warning(voiceOver) },
        { "right option under VoiceOver", *Hotkey::named("right-option"), true, Hotkey::Fit::warning(voiceOver) },
        { "left option under VoiceOver", *Hotkey::named("left-option"), true, Hotkey::Fit::warning(voiceOver) },
        { "right option", *Hotkey::named("right-option"), false, Hotkey::Fit::warning(option) },
        { "left option", *Hotkey::named("left-option"), false, Hotkey::Fit::warning(option) },
        { "left command", *Hotkey::named("left-command"), false,
            Hotkey::Fit::warning("Left ⌘ is used by shortcuts — every ⌘ shortcut would open the mic.") },
        { "left shift", *Hotkey::named("left-shift"), true,
            Hotkey::Fit::warning("Left Shift is used for capitals — every capital letter would open the mic.") },
        { "caps lock", *Hotkey::named("caps-lock"), false, Hotkey::Fit::blocking(capsLock) },
        { "caps lock under VoiceOver", *Hotkey::named("caps-lock"), true, Hotkey::Fit::blocking(capsLock) },
        { "recorded by code", Hotkey::captured(179, ModifierFlag::fn), true, Hotkey::Fit::fine() },
        { "option flag on another code", Hotkey::captured(110, ModifierFlag::option), false, Hotkey::Fit::fine() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.key.fit(c.voiceOver), c.fit);
    }
    // Right control is fine only with VoiceOver off, so this shows that the default argument
    // behaves as false.
    EXPECT_EQ(Hotkey::named("right-control")->fit(), Hotkey::Fit::fine());
}

TEST(HotkeyTest, recordedTakesExactlyOneModifier)
{
    struct Case {
        std::string_view name;
        int64_t keyCode;
        uint64_t flags;
        std::optional<std::string_view> key;
    };
    // Flags arrive as a raw mask. Bits that are not known modifiers are dropped, so fn | 0x100
    // still yields "fn", but exactly one modifier must remain. Caps lock counts as one, so left
    // shift pressed while it is on, 0x20000 | 0x10000, gives no key.
    const Case cases[] = {
        { "right option", 61, ModifierFlag::option, "right-option" },
        { "fn with an unrelated bit", 63, ModifierFlag::fn | 0x100, "fn" },
        { "caps lock", 57, ModifierFlag::capsLock, "caps-lock" },
        { "function key as fn", 105, ModifierFlag::fn, "f13" },
        { "no modifier", 61, 0, std::nullopt },
        { "two modifiers", 61, ModifierFlag::option | ModifierFlag::shift, std::nullopt },
        { "caps lock beside shift", 56, ModifierFlag::shift | ModifierFlag::capsLock, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto key = Hotkey::recorded(c.keyCode, c.flags);
        // Ends the test on a mismatch, so inside the if below c.key is known to hold a value.
        ASSERT_EQ(key.has_value(), c.key.has_value());
        if (key) {
            EXPECT_EQ(key->name, *c.key);
        }
    }
}

TEST(HotkeyTest, recordedLineWordsTheResult)
{
    struct Case {
        std::string_view name;
        // Takes either a captured Hotkey or a HotkeyChord, which stands for a key combination and
        // carries no key.
        HotkeyCaptured captured;
        bool voiceOver;
        std::string_view line;
    };
    // A fine key gives just its label, a warning is appended after the label, and a blocking fit
    // replaces the line with "Not recorded." and the reason. The label's first letter is raised,
    // turning "the key you chose" into "The key you chose". The warning texts repeat those in the
    // fit test, so a change of wording must be made in both places.
    const Case cases[] = {
        { "fn", Hotkey::fn(), false, "Push-to-talk key: Fn." },
        { "right control under VoiceOver", *Hotkey::named("right-control"), true,
            "Push-to-talk key: Right Control. VoiceOver uses Control and Option — every VoiceOver command would open "
            "the mic." },
        { "right control", *Hotkey::named("right-control"), false, "Push-to-talk key: Right Control." },
        { "left shift", *Hotkey::named("left-shift"), false,
            "Push-to-talk key: Left Shift. Left Shift is used for capitals — every capital letter would open the "
            "mic." },
        { "by code", Hotkey::captured(179, ModifierFlag::fn), false, "Push-to-talk key: The key you chose." },
        { "function key", Hotkey::captured(105, ModifierFlag::fn), false, "Push-to-talk key: F13." },
        { "chord", HotkeyChord {}, false,
            "Not recorded. That was a key combination. Press one key on its own, then let go." },
        { "caps lock", *Hotkey::named("caps-lock"), false,
            "Not recorded. Caps Lock switches on and off rather than being held, so it can’t be a push-to-talk "
            "key." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Hotkey::recordedLine(c.captured, c.voiceOver), c.line);
    }
}

} // namespace
} // namespace velmot
