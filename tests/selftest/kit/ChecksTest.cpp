/*
 * Pins down the exact text and failure count that Checks gives for numbers, text, optionals,
 * containers, dates and user-defined types. The sample types stand in for a program's own, and
 * their PrintedType specialisations tell the printer which names and fields to use. In most tests
 * expectation() runs one comparison on a fresh Checks writing to a string, and expectPass or
 * expectFailure then compares the whole output, so a stray space fails a test. Tests about several
 * rows, headings or caught errors build their own Checks, because those effects carry over from
 * one call to the next.
 */
#include "velmot/selftest/kit/Checks.hpp"

#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace velmot {

namespace sample {
    enum class Stage { typed, copiedBlocked };

    struct Key {
        std::string name;
        int64_t keyCode;
        uint32_t flag;
    };

    struct Tap { };
    struct Silence {
        float peak;
    };
    struct Unstable {
        std::string text;
        double seconds;
    };
    using Outcome = std::variant<Tap, Silence, Unstable>;
} // namespace sample

// For an enumeration, name() gives the bare case shown at the top of a row, and type is added only
// when the value is nested, as in velmot.TakeStage.typed. The printed type name is this string,
// not the C++ name Stage.
template <> struct PrintedType<sample::Stage> {
    static constexpr std::string_view type = "TakeStage";
    static std::string_view name(sample::Stage stage)
    {
        // A further enumerator would print as copiedBlocked until it gets a branch here.
        return stage == sample::Stage::typed ? "typed" : "copiedBlocked";
    }
};
// A record has a type but no case name, so even at the top of a row it prints its type, followed
// by its fields in parentheses.
template <> struct PrintedType<sample::Key> {
    static constexpr std::string_view type = "Hotkey";
    static auto fields(const sample::Key& k)
    {
        // The order of the tuple is the order in which the fields print, so moving an entry
        // changes the expected text in recordsCompareFieldByField.
        return std::tuple { printed::field("name", k.name), printed::field("keyCode", k.keyCode),
            printed::field("flag", k.flag) };
    }
};
// An alternative of the variant supplies a case name instead of a type. With no fields it prints
// as tap, without parentheses.
template <> struct PrintedType<sample::Tap> {
    static constexpr std::string_view name = "tap";
    static auto fields(const sample::Tap&) { return std::tuple {}; }
};
template <> struct PrintedType<sample::Silence> {
    static constexpr std::string_view name = "silence";
    static auto fields(const sample::Silence& s) { return std::tuple { printed::field("peak", s.peak) }; }
};
template <> struct PrintedType<sample::Unstable> {
    static constexpr std::string_view name = "unstable";
    static auto fields(const sample::Unstable& u)
    {
        // The text prints as a bare quoted value and the seconds with their label, giving
        // unstable("x", seconds: 1.0).
        return std::tuple { printed::field("", u.text), printed::field("seconds", u.seconds) };
    }
};
// Only the qualifying type name belongs to the variant itself; the case and its payload come from
// the specialisation of the alternative it holds.
template <> struct PrintedType<sample::Outcome> {
    static constexpr std::string_view type = "TakeSession.Outcome";
};

namespace {

// What one expectation prints, and how it changed the failure count.
struct Printed {
    std::string text;
    int64_t failures;
};

// T is deduced from actual alone, since type_identity_t keeps expected out of deduction. That lets
// a caller pass std::nullopt against a std::optional<int64_t> and have it converted.
template <class T> Printed expectation(const T& actual, const std::type_identity_t<T>& expected, std::string_view label = "it")
{
    std::ostringstream out;
    Checks checks(out);
    checks.expect(actual, expected, label);
    return { out.str(), checks.failures() };
}

// The label has to be the one given to expectation(), as it is part of the compared line.
void expectPass(const Printed& printed, std::string_view label = "it")
{
    EXPECT_EQ(printed.text, "✓ " + std::string(label) + "\n");
    EXPECT_EQ(printed.failures, 0);
}

// Takes expected before actual, following the printed lines, while expectation() takes actual
// first. The label is fixed, so this works only for results made with the default label.
void expectFailure(const Printed& printed, std::string_view expected, std::string_view actual)
{
    EXPECT_EQ(printed.text,
        "✗ it\n    expected: " + std::string(expected) + "\n    actual:   " + std::string(actual) + "\n");
    EXPECT_EQ(printed.failures, 1);
}

TEST(ChecksTest, aPassPrintsOneLineAndAFailureThreeWithAlignedValues)
{
    std::ostringstream out;
    Checks checks(out);
    checks.expect(true, true, "holds");
    // The first argument is the actual value, so 3 appears on the second detail line, under the
    // expected 4.
    checks.expect(int64_t { 3 }, int64_t { 4 }, "counts");
    checks.expect(std::string("a"), std::string("a"), "");
    checks.expect(false, true, "flips");
    EXPECT_EQ(out.str(),
        "✓ holds\n"
        "✗ counts\n"
        "    expected: 4\n"
        "    actual:   3\n"
        "✓ \n"
        "✗ flips\n"
        "    expected: true\n"
        "    actual:   false\n");
    // Two of the four rows miss, "counts" and "flips"; the count follows rows, not printed lines.
    EXPECT_EQ(checks.failures(), 2);
}

// Headings and skip lines are printed by the sections themselves and never count.
TEST(ChecksTest, headingsAndSkipLines)
{
    std::ostringstream out;
    Checks checks(out);
    // A heading puts an empty line before its text, while skipped() puts none and joins its name
    // and reason with a dash. The third call passes a ready-made skip text as a heading, so it
    // gets the empty line too.
    checks.heading("Round 9 \u00B7 shell");
    checks.skipped("AccentColor", "no checkout beside this binary");
    checks.heading("OMLXKey.store \u2014 skipped: needs --keychain");
    EXPECT_EQ(out.str(),
        "\nRound 9 \u00B7 shell\n"
        "AccentColor \u2014 skipped: no checkout beside this binary\n"
        "\nOMLXKey.store \u2014 skipped: needs --keychain\n");
    EXPECT_EQ(checks.failures(), 0);
}

// Quotes, tabs and non-ASCII characters in a label go out unescaped, unlike strings printed inside
// a list.
TEST(ChecksTest, aLabelIsPrintedAsBuilt)
{
    expectPass(expectation(1, 1, "luminance 0.25 — width 12.5 \"px\"\t"), "luminance 0.25 — width 12.5 \"px\"\t");
}

TEST(ChecksTest, wholeNumbers)
{
    expectFailure(expectation(int64_t { -7 }, int64_t { 9 }), "9", "-7");
    // The lowest value is written as a subtraction because 2147483648 alone does not fit in a
    // 32-bit int.
    expectFailure(expectation(int32_t { -2147483647 - 1 }, int32_t { 0 }), "0", "-2147483648");
    // The highest unsigned value would come out as -1 if it passed through a signed 32-bit type on
    // its way to the text.
    expectFailure(expectation(uint32_t { 4294967295u }, uint32_t { 1 }), "1", "4294967295");
    // An unsigned 8-bit value is a number, not a character.
    expectFailure(expectation(uint8_t { 65 }, uint8_t { 10 }), "10", "65");
    // A vector of uint8_t is a list of numbers; a vector of std::byte is shown by its length
    // instead, as byteBuffersAndLocations expects.
    expectFailure(expectation(std::vector<uint8_t> { 0, 255 }, std::vector<uint8_t> {}), "[]", "[0, 255]");
}

TEST(ChecksTest, floatingPointPrintsTheShortestDecimalThatReadsBack)
{
    struct Case {
        const char* name;
        double value;
        const char* printed;
    };
    // The rows close in on the switch to exponent form from both sides: 0.0001 stays decimal but
    // 0.00001 becomes 1e-05, and 9007199254740992 (2^53) keeps its digits but 1e16 does not.
    // Finite values in decimal form always show a point, hence 42.0.
    const Case cases[] = {
        { "integral keeps its point", 42, "42.0" },
        { "fraction", 0.1, "0.1" },
        { "shortest round trip", 0.1 + 0.2, "0.30000000000000004" },
        { "negative", -2.5, "-2.5" },
        { "small but not tiny", 0.0001, "0.0001" },
        { "tiny", 0.00001, "1e-05" },
        { "tiny with digits", 1.5e-7, "1.5e-07" },
        { "large but exact", 9007199254740992.0, "9007199254740992.0" },
        { "huge", 1e16, "1e+16" },
        { "negative zero", -0.0, "-0.0" },
        { "infinity", std::numeric_limits<double>::infinity(), "inf" },
        { "negative infinity", -std::numeric_limits<double>::infinity(), "-inf" },
        { "not a number", std::nan(""), "nan" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(printed::plain(c.value), c.printed);
    }
    // A float must be shortened as a float. Widened to double first, 0.1f would need the digits
    // 0.10000000149011612 to read back.
    EXPECT_EQ(printed::plain(0.1f), "0.1");
    EXPECT_EQ(printed::plain(16777216.0f), "16777216.0");
    EXPECT_EQ(printed::plain(1e8f), "1e+08");
}

TEST(ChecksTest, floatingPointUsesIeeeEquality)
{
    // NaN is unequal to itself, so the row fails although both lines read the same.
    expectFailure(expectation(std::nan(""), std::nan("")), "nan", "nan");
    // Zeros of either sign are equal, even though they print differently as 0.0 and -0.0.
    expectPass(expectation(0.0, -0.0));
    expectPass(expectation(-0.0f, 0.0f));
    // There is no tolerance: the sum is one step away from 0.3 and the shortest round-trip text
    // makes that visible.
    expectFailure(expectation(0.1 + 0.2, 0.3), "0.3", "0.30000000000000004");
    // Wrapping the value in an optional keeps the NaN rule.
    expectFailure(expectation(std::optional<double>(std::nan("")), std::optional<double>(std::nan(""))),
        "Optional(nan)", "Optional(nan)");
    expectFailure(expectation(std::vector<float> { 1.0f }, std::vector<float> { 1.5f }), "[1.5]", "[1.0]");
}

TEST(ChecksTest, textComparesUnderCanonicalEquivalence)
{
    // Both strings show the same word, but the first holds one accented code point (5 bytes in all
    // in UTF-8) and the second a plain e plus a combining accent (6 bytes), so a byte comparison
    // would call them different.
    const std::string precomposed = "caf\u00E9";
    const std::string decomposed = "cafe\u0301";
    expectPass(expectation(precomposed, decomposed));
    expectPass(expectation(std::vector<std::string> { precomposed }, std::vector<std::string> { decomposed }));
    expectPass(expectation(std::optional<std::string>(decomposed), std::optional<std::string>(precomposed)));
    // Equivalence does not mean ignoring accents: a grave and an acute e remain different.
    expectFailure(expectation(std::string("caf\u00E8"), precomposed), precomposed, "caf\u00E8");
    // Malformed bytes are equal only to the same bytes.
    expectFailure(expectation(std::string("\xFF"), std::string("\xFE")), "\xFE", "\xFF");
}

TEST(ChecksTest, textIsBareAtTheTopAndQuotedInsideAList)
{
    // A trailing space is invisible at the top of the line, but not inside a list.
    expectFailure(expectation(std::string("ship it "), std::string("ship it")), "ship it", "ship it ");
    expectFailure(expectation(std::vector<std::string> { "ship it ", "say \"hi\"\\" }, std::vector<std::string> { "ship it" }),
        "[\"ship it\"]", "[\"ship it \", \"say \\\"hi\\\"\\\\\"]");
    // Newline, return and tab have short escapes; another control character such as 0x1B is
    // written as its hexadecimal code point in braces.
    EXPECT_EQ(printed::quoted(std::string("a\nb\rc\td\x1B")), "\"a\\nb\\rc\\td\\u{1B}\"");
}

TEST(ChecksTest, optionals)
{
    expectPass(expectation(std::optional<std::string> {}, std::nullopt));
    // Text within an optional is quoted as it is in a list, which tells the string "nil" from an
    // empty optional.
    expectFailure(expectation(std::optional<std::string> {}, std::optional<std::string>("fn")), "Optional(\"fn\")", "nil");
    expectFailure(expectation(std::optional<int64_t>(42), std::nullopt), "nil", "Optional(42)");
    expectFailure(expectation(std::optional<bool>(true), std::optional<bool>(false)), "Optional(false)", "Optional(true)");
    expectFailure(expectation(std::optional<std::vector<std::string>>(std::vector<std::string> { "a" }), std::nullopt),
        "nil", "Optional([\"a\"])");
}

TEST(ChecksTest, listsCompareElementByElement)
{
    expectPass(expectation(std::vector<int64_t> {}, std::vector<int64_t> {}));
    // A list that merely begins with the expected elements still fails, since the lengths must
    // match too.
    expectFailure(expectation(std::vector<int64_t> { 1, 2 }, std::vector<int64_t> { 1 }), "[1]", "[1, 2]");
    expectFailure(expectation(std::vector<std::optional<std::string>> { "a", std::nullopt },
                      std::vector<std::optional<std::string>> { "a", "b" }),
        "[Optional(\"a\"), Optional(\"b\")]", "[Optional(\"a\"), nil]");
    // std::vector<bool> hands out proxy objects rather than bool references, so its elements need
    // to reach the printer as bools to read true or false.
    expectFailure(expectation(std::vector<bool> { true }, std::vector<bool> { false }), "[false]", "[true]");
}

TEST(ChecksTest, setsCompareMembersAndQuoteAsSet)
{
    expectPass(expectation(std::set<std::string> { "b", "a" }, std::set<std::string> { "a", "b" }));
    // The container's own equality would compare bytes; members have to be matched under the same
    // text rule as single strings.
    expectPass(expectation(std::unordered_set<std::string> { "caf\u00E9" }, std::unordered_set<std::string> { "cafe\u0301" }));
    expectFailure(expectation(std::set<std::string> { "a" }, std::set<std::string> { "a", "b" }), "[\"a\", \"b\"]", "[\"a\"]");
    // At the top a set looks like a list, but within an optional it is wrapped in Set(...).
    expectFailure(expectation(std::optional<std::set<std::string>>(std::set<std::string> { "x" }), std::nullopt), "nil",
        "Optional(Set([\"x\"]))");
    expectFailure(expectation(std::set<double> {}, std::set<double> { 1.0 }), "[1.0]", "[]");
}

TEST(ChecksTest, mapsCompareKeysAndValues)
{
    using Map = std::map<std::string, int64_t>;
    expectPass(expectation(Map {}, Map {}));
    // The text rule holds for keys as well, so these two maps count as having the same key.
    expectPass(expectation(std::unordered_map<std::string, int64_t> { { "caf\u00E9", 1 } },
        std::unordered_map<std::string, int64_t> { { "cafe\u0301", 1 } }));
    // An empty map prints [:], which sets it apart from the [] of an empty list or set.
    expectFailure(expectation(Map {}, Map { { "a", 1 } }), "[\"a\": 1]", "[:]");
    expectFailure(expectation(Map { { "a", 1 }, { "b", 2 } }, Map { { "a", 1 }, { "b", 3 } }), "[\"a\": 1, \"b\": 3]",
        "[\"a\": 1, \"b\": 2]");
}

TEST(ChecksTest, enumerationsPrintTheirCaseAndQualifyItWhenNested)
{
    using sample::Stage;
    expectPass(expectation(Stage::typed, Stage::typed));
    expectFailure(expectation(Stage::copiedBlocked, Stage::typed), "typed", "copiedBlocked");
    // Nesting adds the namespace and the type from PrintedType to the case.
    expectFailure(expectation(std::optional<Stage>(Stage::typed), std::nullopt), "nil", "Optional(velmot.TakeStage.typed)");
    expectFailure(expectation(std::vector<Stage> { Stage::typed }, std::vector<Stage> {}), "[]", "[velmot.TakeStage.typed]");
}

TEST(ChecksTest, enumerationsWithPayloadCompareCaseAndPayload)
{
    using namespace sample;
    expectPass(expectation(Outcome { Silence { 0.5f } }, Outcome { Silence { 0.5f } }));
    expectPass(expectation(Outcome { Unstable { "cafe\u0301", 1 } }, Outcome { Unstable { "caf\u00E9", 1 } }));
    expectFailure(expectation(Outcome { Tap {} }, Outcome { Silence { 0.25f } }), "silence(peak: 0.25)", "tap");
    // The same alternative on both sides is not enough: the payloads, 2 and 1 seconds, differ.
    expectFailure(expectation(Outcome { Unstable { "x", 2 } }, Outcome { Unstable { "x", 1 } }),
        "unstable(\"x\", seconds: 1.0)", "unstable(\"x\", seconds: 2.0)");
    expectFailure(expectation(std::optional<Outcome>(Outcome { Tap {} }), std::nullopt), "nil",
        "Optional(velmot.TakeSession.Outcome.tap)");
    // The payload follows floating-point equality, so two outcomes that print alike still differ
    // when they hold NaN.
    expectFailure(expectation(std::optional<Outcome>(Outcome { Silence { std::nanf("") } }),
                      std::optional<Outcome>(Outcome { Silence { std::nanf("") } })),
        "Optional(velmot.TakeSession.Outcome.silence(peak: nan))", "Optional(velmot.TakeSession.Outcome.silence(peak: nan))");
}

TEST(ChecksTest, recordsCompareFieldByField)
{
    using sample::Key;
    const Key fn { "fn", 63, 0x800000 };
    expectPass(expectation(fn, Key { "fn", 63, 0x800000 }));
    // The flags differ by one hexadecimal digit, 0x80000 against 0x800000, and print in decimal as
    // 524288 and 8388608.
    expectFailure(expectation(fn, Key { "fn", 63, 0x80000 }), "Hotkey(name: \"fn\", keyCode: 63, flag: 524288)",
        "Hotkey(name: \"fn\", keyCode: 63, flag: 8388608)");
    expectFailure(expectation(std::optional<Key>(fn), std::nullopt), "nil",
        "Optional(velmot.Hotkey(name: \"fn\", keyCode: 63, flag: 8388608))");
}

TEST(ChecksTest, datesPrintTheInstantInUtcToTheSecond)
{
    using namespace std::chrono;
    const sys_seconds march = sys_days { 2024y / March / 1 } + 9h + 5min + 7s;
    expectPass(expectation(march, march));
    // The comparison keeps the 250 ms that the text drops, so the row fails with two identical
    // lines.
    expectFailure(expectation(system_clock::time_point(march + 250ms), system_clock::time_point(march)),
        "2024-03-01 09:05:07 +0000", "2024-03-01 09:05:07 +0000");
    expectFailure(expectation(std::optional<sys_seconds>(sys_days { 1969y / December / 31 } + 23h + 59min + 59s), std::nullopt),
        "nil", "Optional(1969-12-31 23:59:59 +0000)");
    // The instant is rounded down to the second: 1 ms before the epoch belongs to 23:59:59 of the
    // day before. Cutting toward zero would print 1970-01-01 00:00:00.
    EXPECT_EQ(printed::plain(system_clock::time_point(sys_seconds {} - 1ms)), "1969-12-31 23:59:59 +0000");
}

TEST(ChecksTest, byteBuffersAndLocations)
{
    expectFailure(expectation(std::vector<std::byte>(3), std::vector<std::byte> {}), "0 bytes", "3 bytes");
    // Only the length is printed, so buffers of equal size and different content fail with the
    // same text twice.
    expectFailure(expectation(std::vector<std::byte> { std::byte { 1 } }, std::vector<std::byte> { std::byte { 2 } }),
        "1 bytes", "1 bytes");
    expectFailure(expectation(std::filesystem::path("/tmp/a b"), std::filesystem::path("/tmp/c")), "file:///tmp/c",
        "file:///tmp/a b");
}

// A failed row stays three lines: why a step threw is told in the actual value's line.
TEST(ChecksTest, aStepThatThrewIsToldInTheActualLineOfEachRowThatFailsUntilTheNextHeading)
{
    std::ostringstream out;
    Checks checks(out);
    // A caught error prints nothing and counts nothing by itself. It is kept, and the notes are
    // joined in order with "; " on the actual line of a failing row.
    checks.caught("read the record", std::runtime_error("open /x: Permission denied"));
    checks.caught("write it back", std::runtime_error("disk full"));
    // A passing row neither shows the notes nor uses them up; the failing row after it still has
    // both.
    checks.expect(int64_t(1), 1, "passes");
    checks.expect(int64_t(1), 2, "fails");
    // The heading drops the notes, so the next failure prints its plain value.
    checks.heading("next");
    checks.expect(int64_t(1), 2, "fails alone");
    EXPECT_EQ(out.str(),
        "✓ passes\n"
        "✗ fails\n    expected: 2\n"
        "    actual:   1 (caught: read the record: open /x: Permission denied; write it back: disk full)\n"
        "\nnext\n"
        "✗ fails alone\n    expected: 2\n    actual:   1\n");
    EXPECT_EQ(checks.failures(), 2);
}

} // namespace
} // namespace velmot
