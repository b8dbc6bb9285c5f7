/*
 * Exercises how Config reads, writes and refuses its settings, against real files in a temporary
 * home. The tests put text on disk directly, call Config, and then compare the bytes on disk, the
 * getters, the warnings on stderr and the dated copies kept beside the file. A missing or blank
 * file counts as no settings and may be written, while a broken, unreadable or too deeply nested
 * one makes a write throw and stays as it was. The fixture's manual clock decides the names of the
 * dated copies, so tests that need several copies advance it between steps.
 */
#include "velmot/core/Config.hpp"

#include "core/NestedSettings.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/FileFaults.hpp"
#include "velmot/platform/StateWrites.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <cerrno>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unicode/timezone.h>

namespace velmot {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using std::chrono::seconds;
using std::chrono::sys_days;
using namespace std::chrono_literals;

std::string contentsOf(const fs::path& file)
{
    // Binary mode keeps the bytes exact. A file that can't be opened yields an empty string rather
    // than an error, so a missing file shows up as a mismatch with the expected text.
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path& file, std::string_view text)
{
    // Parent folders are made first, because an ofstream does not create them. The stream is a
    // temporary, so it is flushed and closed by the end of the statement, before Config looks at
    // the file.
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

unsigned modeOf(const fs::path& file)
{
    // Zeroed so that a failed stat returns mode 0, which can't pass for the 0600 the tests expect.
    // The mask below keeps just the nine permission bits.
    struct stat info {};
    ::stat(file.c_str(), &info);
    return info.st_mode & 0777;
}

// 31 January 2025, 13:05:09 UTC: 14:05:09 in Berlin.
const auto kStart = sys_days(std::chrono::year(2025) / 1 / 31) + 13h + 5min + 9s;

// Holds the state a test shares with Config. The clock is built from tracker_, so tracker_ has to
// be declared before it, and Config holds the clock's address from SetUp to TearDown.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override { Config::useClock(&clock_); }
    void TearDown() override
    {
        // Config must let go of the clock before the fixture's members are destroyed. The stop
        // flag outlives the fixture, so it is cleared here as well; left set, it would suppress
        // writes in the tests that follow.
        Config::useClock(nullptr);
        platform::StateWrites::stopped.store(false);
    }

    fs::path settings() const { return home_.path() / ".config/velmot/config.json"; }
    fs::path folder() const { return settings().parent_path(); }

    // Lists the names, not the paths, of the dated copies beside the settings file. A missing
    // folder gives an empty list, as iterating over it would throw.
    std::vector<std::string> badCopies() const
    {
        std::vector<std::string> names;
        if (!fs::exists(folder()))
            return names;
        for (const auto& entry : fs::directory_iterator(folder()))
            if (entry.path().filename().string().starts_with("config.json.bad-"))
                names.push_back(entry.path().filename().string());
        // Directory order is unspecified. The timestamps in the names have a fixed width with the
        // year first, so sorting by text also sorts by time.
        std::sort(names.begin(), names.end());
        return names;
    }

    platform::sim::TemporaryHome home_;
    platform::IdleTracker tracker_;
    platform::sim::ManualClock clock_ { tracker_, "Europe/Berlin", kStart };
};

TEST_F(ConfigTest, pathFollowsTheVariable)
{
    struct Case {
        std::string_view name;
        std::optional<std::string> variable;
        fs::path expected;
    };
    // An empty variable counts as unset. A tilde is expanded only as the first path component, so
    // the one in the middle of /x/~/y.json stays literal.
    const Case cases[] = {
        { "unset", std::nullopt, settings() },
        { "empty", "", settings() },
        { "absolute", "/etc/velmot.json", "/etc/velmot.json" },
        { "tilde", "~/dots/velmot.json", home_.path() / "dots/velmot.json" },
        { "tilde alone", "~", home_.path() },
        { "tilde inside", "/x/~/y.json", "/x/~/y.json" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ScopedEnv variable("VELMOT_CONFIG", c.variable);
        EXPECT_EQ(Config::path(), c.expected);
    }
}

TEST_F(ConfigTest, writesHoldTheExactForm)
{
    struct Step {
        std::string_view name;
        std::function<void()> write;
        std::string_view bytes;
    };
    // The steps build on each other: each one changes the file the step before it left, so neither
    // their order nor a single entry can change without adjusting the expected bytes after it.
    // 60.0 is written as 60, while 2.5 keeps its fraction, and removing a key that isn't there
    // does no harm.
    const Step steps[] = {
        { "first key makes the file", [] { Config::set("hotkey", "right-option"); },
            "{\n  \"hotkey\" : \"right-option\"\n}" },
        { "whole double without fraction", [] { Config::set("mic_idle", 60.0); },
            "{\n  \"hotkey\" : \"right-option\",\n  \"mic_idle\" : 60\n}" },
        { "booleans, keys sorted", [] { Config::set("clipboard", true); },
            "{\n  \"clipboard\" : true,\n  \"hotkey\" : \"right-option\",\n  \"mic_idle\" : 60\n}" },
        { "real number", [] { Config::set("mic_idle", 2.5); },
            "{\n  \"clipboard\" : true,\n  \"hotkey\" : \"right-option\",\n  \"mic_idle\" : 2.5\n}" },
        { "recorded key as an object", [] { Config::set("hotkey", Hotkey::captured(105, ModifierFlag::fn).stored()); },
            "{\n  \"clipboard\" : true,\n  \"hotkey\" : {\n    \"flag\" : 8388608,\n    \"keyCode\" : 105,\n"
            "    \"name\" : \"f13\"\n  },\n  \"mic_idle\" : 2.5\n}" },
        { "slashes and escapes", [] { Config::set("omlx_host", "http://mac.local:8000/v1 \"a\\b\"\t\n\x01é"); },
            "{\n  \"clipboard\" : true,\n  \"hotkey\" : {\n    \"flag\" : 8388608,\n    \"keyCode\" : 105,\n"
            "    \"name\" : \"f13\"\n  },\n  \"mic_idle\" : 2.5,\n"
            "  \"omlx_host\" : \"http:\\/\\/mac.local:8000\\/v1 \\\"a\\\\b\\\"\\t\\n\\u0001é\"\n}" },
        { "remove", [] { Config::remove({ "hotkey", "omlx_host", "absent" }); },
            "{\n  \"clipboard\" : true,\n  \"mic_idle\" : 2.5\n}" },
        { "integer stays integer", [] { Config::set("mic_idle", 15); },
            "{\n  \"clipboard\" : true,\n  \"mic_idle\" : 15\n}" },
        { "last key removed", [] { Config::remove({ "clipboard", "mic_idle" }); }, "{\n\n}" },
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.write();
        EXPECT_EQ(contentsOf(settings()), step.bytes);
        // Checked after every write, as a rewrite could loosen the permissions just as the first
        // creation could.
        EXPECT_EQ(modeOf(settings()), 0600u);
    }
}

TEST_F(ConfigTest, keysTheProgramDoesNotKnowAreKept)
{
    // The unknown keys survive with their values, but not their layout: 1e2 comes back as 100,
    // keys are sorted at each level with capitals before small letters, and the array keeps its
    // order.
    put(settings(), R"({"zeta":[1,{"b":null,"a":-0.5}],"Upper":"x","mic_idle":1e2})");
    Config::set("preview", false);
    EXPECT_EQ(contentsOf(settings()),
        "{\n  \"Upper\" : \"x\",\n  \"mic_idle\" : 100,\n  \"preview\" : false,\n"
        "  \"zeta\" : [\n    1,\n    {\n      \"a\" : -0.5,\n      \"b\" : null\n    }\n  ]\n}");
}

TEST_F(ConfigTest, writtenFormReadsBackAsTheSameValues)
{
    // Values that a careless number format would damage. 12345678901234567890 is above the signed
    // 64-bit maximum of 9223372036854775807 and would lose digits as a double, so it has to stay
    // an unsigned integer; 1e-7 and 1/3 have to come back as exactly the same doubles.
    json values = { { "small", 1e-7 }, { "third", 1.0 / 3 }, { "big", 12345678901234567890ull }, { "neg", -42 },
        { "huge", 1e300 }, { "text", "über/ñ" } };
    auto read = json::parse(Config::writtenForm(values));
    EXPECT_EQ(read["small"].get<double>(), 1e-7);
    EXPECT_EQ(read["third"].get<double>(), 1.0 / 3);
    EXPECT_EQ(read["big"].get<uint64_t>(), 12345678901234567890ull);
    EXPECT_EQ(read["neg"].get<int64_t>(), -42);
    EXPECT_EQ(read["huge"].get<double>(), 1e300);
    EXPECT_EQ(read["text"], "über/ñ");
}

TEST_F(ConfigTest, aValueThatCannotBeWrittenChangesNothing)
{
    Config::set("mic_idle", 5);
    auto before = contentsOf(settings());
    // JSON has no spelling for NaN or infinity, so the value has to be refused before the file is
    // touched.
    EXPECT_THROW(Config::set("mic_idle", std::nan("")), Error);
    EXPECT_THROW(Config::set("mic_idle", INFINITY), Error);
    // Ill-formed UTF-8 would make a file that reads as broken and refuses every later write.
    struct Case {
        std::string_view name, text;
    };
    // One sample for each way UTF-8 can be ill-formed here: a byte that can't occur, a lead byte
    // without its continuation, the encoded surrogate U+D800, and a slash spelled in two bytes
    // instead of one.
    const Case cases[] = {
        { "stray byte", "Mic \xff" },
        { "cut sequence", "\xc3" },
        { "surrogate", "\xed\xa0\x80" },
        { "overlong slash", "\xc0\xaf" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(Config::set("input_device_name", std::string(c.text)), Error);
        // Keys end up in the file as text too, so they are held to the same rule as values.
        EXPECT_THROW(Config::set(std::string(c.text), true), Error);
    }
    EXPECT_EQ(contentsOf(settings()), before);
    EXPECT_EQ(Config::doubleValue("mic_idle"), 5.0);
}

using test::nested;

// A file nested far beyond any setting reads, and a write refuses it whole instead of walking it.
TEST_F(ConfigTest, aDeeplyNestedFileIsNeverWrittenAndNeverCrashes)
{
    for (const auto& c : test::tooDeepSettings()) {
        SCOPED_TRACE(c.name);
        put(settings(), c.text);
        // Single values can still be read from such a file, and it doesn't count as unreadable.
        // The refusal comes from set, remove and current, which deal with the document as a whole.
        EXPECT_EQ(Config::boolValue("preview"), false);
        EXPECT_FALSE(Config::isUnreadable());
        EXPECT_EQ(Config::value(SettingsKey::hotkey).name, "fn");
        try {
            Config::set("preview", true);
            FAIL() << "a write went through";
        } catch (const Config::TooDeep& error) {
            EXPECT_EQ(std::string(error.what()),
                "Velmot can't change its settings file, because it nests values more than 128 levels deep, which no "
                "setting needs. Fix " + settings().string() + ", or delete the file to start again.");
        }
        EXPECT_THROW(Config::remove({ "preview" }), Config::TooDeep);
        EXPECT_THROW(Config::current(), Config::TooDeep);
        EXPECT_EQ(contentsOf(settings()), c.text);
        // The file is valid JSON, merely too deep, so it isn't set aside as a broken one would be.
        EXPECT_TRUE(badCopies().empty());
    }

    // The deepest a file may be is written as it was read.
    put(settings(), "{\"junk\":" + nested(127, "[", "]") + "}");
    // The outer object is a level of its own: with 127 arrays inside it the file is exactly 128
    // deep and is accepted. The 128 arrays tried next would make 129, so that set throws and
    // leaves both keys as they were.
    Config::set("preview", true);
    EXPECT_EQ(Config::boolValue("preview"), true);
    EXPECT_THROW(Config::set("junk", json::parse(nested(128, "[", "]"))), Error);
    EXPECT_EQ(Config::boolValue("preview"), true);
    EXPECT_EQ(Config::current()["junk"], json::parse(nested(127, "[", "]")));
}

TEST_F(ConfigTest, gettersReadTypedValues)
{
    put(settings(),
        R"({"s":"text","empty":"","i":15,"r":2.5,"t":true,"f":false,"n":null,"o":{},"a":[1],"big":18446744073709551615})");
    struct Case {
        std::string_view key;
        std::optional<std::string> text;
        std::optional<double> number;
        std::optional<bool> flag;
    };
    // A getter answers only for its own type and gives nullopt for others, for null and for a
    // missing key, so no row fills more than one column. Empty text counts as no text. Integers
    // are read as doubles, so the largest unsigned 64-bit value arrives rounded to 2^64, as does
    // the literal it is compared with.
    const Case cases[] = {
        { "s", "text", std::nullopt, std::nullopt },
        { "empty", std::nullopt, std::nullopt, std::nullopt },
        { "i", std::nullopt, 15.0, std::nullopt },
        { "r", std::nullopt, 2.5, std::nullopt },
        { "big", std::nullopt, 18446744073709551615.0, std::nullopt },
        { "t", std::nullopt, std::nullopt, true },
        { "f", std::nullopt, std::nullopt, false },
        { "n", std::nullopt, std::nullopt, std::nullopt },
        { "o", std::nullopt, std::nullopt, std::nullopt },
        { "a", std::nullopt, std::nullopt, std::nullopt },
        { "missing", std::nullopt, std::nullopt, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(Config::stringValue(c.key), c.text);
        EXPECT_EQ(Config::doubleValue(c.key), c.number);
        EXPECT_EQ(Config::boolValue(c.key), c.flag);
    }
}

TEST_F(ConfigTest, writingOneKeyKeepsTheOthers)
{
    EXPECT_EQ(Config::stringValue("hotkey"), std::nullopt);
    Config::set("hotkey", "right-option");
    Config::set("mic_idle", 60.0);
    EXPECT_EQ(Config::stringValue("hotkey"), "right-option");
    EXPECT_EQ(Config::doubleValue("mic_idle"), 60.0);
    EXPECT_EQ(Config::hotkey(), Hotkey::named("right-option"));
    Config::remove({ "hotkey" });
    EXPECT_EQ(Config::stringValue("hotkey"), std::nullopt);
    // Without a stored key, stringValue reports nothing, while value falls back to the setting's
    // default.
    EXPECT_EQ(Config::value(SettingsKey::hotkey), Hotkey::fn());
    EXPECT_EQ(Config::doubleValue("mic_idle"), 60.0);
}

TEST_F(ConfigTest, missingFileIsNoSettingsAndRemovingAbsentKeysWritesNothing)
{
    // A missing file is nullopt to load but an empty object to current, and isUnreadable keeps it
    // apart from a file that exists and can't be used.
    EXPECT_EQ(Config::load(), std::nullopt);
    EXPECT_EQ(Config::current(), json::object());
    EXPECT_FALSE(Config::isUnreadable());
    Config::remove({ "hotkey" });
    EXPECT_FALSE(fs::exists(settings()));
    // The odd spacing is deliberate: any rewrite would normalise it, so unchanged bytes prove that
    // nothing was written.
    put(settings(), R"({"a" :1})");
    Config::remove({ "b" });
    EXPECT_EQ(contentsOf(settings()), R"({"a" :1})");
}

TEST_F(ConfigTest, blankFileIsNoSettings)
{
    for (std::string_view blank : { "", " \n\t\r\n " }) {
        // Dumped as JSON so that the whitespace shows as escapes in a failure message.
        SCOPED_TRACE(json(blank).dump());
        put(settings(), blank);
        ::testing::internal::CaptureStderr();
        // Unlike a missing file, a blank one loads as an empty object. It is not broken either, so
        // the write below goes through without a warning or a copy.
        EXPECT_EQ(Config::load(), json::object());
        EXPECT_FALSE(Config::isUnreadable());
        Config::set("preview", false);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(contentsOf(settings()), "{\n  \"preview\" : false\n}");
        EXPECT_TRUE(badCopies().empty());
    }
}

TEST_F(ConfigTest, brokenFileIsNeverWrittenOverAndIsKeptOnce)
{
    // The value opens with a curly quotation mark, which is not a JSON string delimiter, so the
    // parse fails.
    const std::string broken = "{\n  \"hotkey\" : “right-option\"\n}";
    put(settings(), broken);
    ::testing::internal::CaptureStderr();
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        try {
            Config::set("preview", false);
            ADD_FAILURE() << "set wrote over a broken file";
        } catch (const Config::Unreadable& error) {
            EXPECT_TRUE(std::string_view(error.what()).starts_with(
                "Velmot can't read its settings file, so it didn't change it."));
            EXPECT_EQ(std::string(error.what()),
                "Velmot can't read its settings file, so it didn't change it. Fix the mistake in " + settings().string()
                    + ", or delete the file to start again.");
        }
        EXPECT_THROW(Config::remove({ "hotkey" }), Config::Unreadable);
        EXPECT_THROW(Config::current(), Config::Unreadable);
        EXPECT_TRUE(Config::isUnreadable());
        EXPECT_EQ(contentsOf(settings()), broken);
        // A second copy would get a name of its own, so it could not hide behind the first.
        clock_.advance(1s);
    }
    // The capture spans all three attempts, each with several calls that read the file. The exact
    // match below therefore shows that the warning and the note about the copy are each printed
    // once, not once per call or per attempt.
    auto err = ::testing::internal::GetCapturedStderr();

    // Made at the first refusal, 14:05:09 in Berlin.
    ASSERT_EQ(badCopies(), std::vector<std::string> { "config.json.bad-2025-01-31-140509" });
    auto copy = folder() / badCopies().front();
    EXPECT_EQ(contentsOf(copy), broken);
    // The copy holds the same settings as the original, so it has to be private too, whatever mode
    // the broken file had.
    EXPECT_EQ(modeOf(copy), 0600u);
    EXPECT_EQ(err,
        "warning: " + settings().string() + " is not valid JSON — ignoring it\n"
            + "warning: kept a copy of the unreadable settings at " + copy.string() + "\n");

    // While the file is broken, reads act as if nothing were stored: hotkey gives nullopt, and the
    // settings with a default give that default.
    EXPECT_EQ(Config::load(), std::nullopt);
    EXPECT_EQ(Config::hotkey(), std::nullopt);
    EXPECT_EQ(Config::stopPhrase(), "over and out");
    EXPECT_EQ(Config::value(SettingsKey::micIdle), 30);

    // Fixed by hand: reads and writes work again, and no copy is added.
    put(settings(), "{\"hotkey\":\"right-option\"}");
    EXPECT_FALSE(Config::isUnreadable());
    Config::set("preview", false);
    EXPECT_EQ(Config::hotkey(), Hotkey::named("right-option"));
    // The copy made earlier stays in place after the repair; nothing cleans it up.
    EXPECT_EQ(badCopies().size(), 1u);
}

TEST_F(ConfigTest, anythingButAnObjectIsBroken)
{
    // Some of these are valid JSON but not an object. The last is an object with correct syntax,
    // yet 1e400 is beyond the largest double, about 1.8e308, so it is treated as broken as well.
    for (std::string_view text : { "not json", "[1, 2]", "\"fn\"", "42", "{\"a\":1,}", "{\"a\":1e400}" }) {
        SCOPED_TRACE(text);
        put(settings(), text);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(Config::stringValue("hotkey"), std::nullopt);
        EXPECT_EQ(Config::value(SettingsKey::preview), true);
        EXPECT_THROW(Config::set("preview", false), Config::Unreadable);
        auto err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("is not valid JSON — ignoring it"), std::string::npos);
        EXPECT_EQ(contentsOf(settings()), text);
    }
}

TEST_F(ConfigTest, brokenFileWarnsOncePerModification)
{
    put(settings(), "not json");
    // Fetching the captured text also ends the capture, so each call needs a CaptureStderr of its
    // own before it. Resuming the search one character further on counts repeated warnings.
    auto warnings = [] {
        auto err = ::testing::internal::GetCapturedStderr();
        size_t count = 0;
        for (size_t at = err.find("is not valid JSON"); at != std::string::npos;
             at = err.find("is not valid JSON", at + 1))
            ++count;
        return count;
    };
    ::testing::internal::CaptureStderr();
    for (int read = 0; read < 9; ++read)
        Config::load();
    EXPECT_EQ(warnings(), 1u);

    // Edited but still broken: once more. The time is moved explicitly, as an edit within the
    // same clock tick would not change it.
    put(settings(), "still not json");
    fs::last_write_time(settings(), fs::last_write_time(settings()) + 5s);
    ::testing::internal::CaptureStderr();
    for (int read = 0; read < 9; ++read)
        Config::boolValue("preview");
    EXPECT_EQ(warnings(), 1u);
}

TEST_F(ConfigTest, eachBrokenContentGetsItsCopyAndThreeAreKept)
{
    ::testing::internal::CaptureStderr();
    for (int edit = 0; edit < 5; ++edit) {
        // The texts all have the same length, so a size comparison could not tell one edit from
        // the next. Copies are made at 14:05:09 to 14:05:13, and pruning to three drops those of
        // seconds 09 and 10.
        put(settings(), "broken " + std::to_string(edit));
        EXPECT_TRUE(Config::isUnreadable());
        clock_.advance(1s);
    }
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(badCopies(),
        (std::vector<std::string> { "config.json.bad-2025-01-31-140511", "config.json.bad-2025-01-31-140512",
            "config.json.bad-2025-01-31-140513" }));
    EXPECT_EQ(contentsOf(folder() / "config.json.bad-2025-01-31-140513"), "broken 4");
}

TEST_F(ConfigTest, pruningKeepsTheNamesThatSortLast)
{
    // Created out of order, so that the names alone decide what stays and not the files' age. The
    // copies from 2023 and 2024 go; the last two entries don't carry this file's prefix and must
    // be left alone.
    for (auto name : { "config.json.bad-2024-12-01-000000", "config.json.bad-2025-01-31-140509",
             "config.json.bad-2023-05-05-120000", "config.json.bad-2025-02-01-000000", "config.json.bad-2025-01-31-140510",
             "config.json.bak", "other.json.bad-2020-01-01-000000" })
        put(folder() / name, "x");
    Config::pruneBadCopies(settings());
    EXPECT_EQ(badCopies(),
        (std::vector<std::string> { "config.json.bad-2025-01-31-140509", "config.json.bad-2025-01-31-140510",
            "config.json.bad-2025-02-01-000000" }));
    EXPECT_TRUE(fs::exists(folder() / "config.json.bak"));
    EXPECT_TRUE(fs::exists(folder() / "other.json.bad-2020-01-01-000000"));
}

TEST_F(ConfigTest, badCopyIsNamedByLocalTime)
{
    struct Case {
        std::string_view zone;
        std::string_view name;
    };
    // One instant, 13:05:09 UTC, in three zones. Auckland is 13 hours ahead in January, which
    // carries the name over to 02:05:09 on 1 February, so the date must be converted along with
    // the time.
    const Case cases[] = {
        { "Europe/Berlin", "/a/records.json.bad-2025-01-31-140509" },
        { "UTC", "/a/records.json.bad-2025-01-31-130509" },
        { "Pacific/Auckland", "/a/records.json.bad-2025-02-01-020509" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(c.zone)));
        EXPECT_EQ(Config::badCopy("/a/records.json", kStart, *zone), fs::path(c.name));
    }
    // Without an explicit zone the name follows Berlin time, the zone the fixture's clock was
    // built with.
    EXPECT_EQ(Config::badCopy("/a/records.json", kStart), fs::path("/a/records.json.bad-2025-01-31-140509"));
}

TEST_F(ConfigTest, fileThatCannotBeReadIsRefusedWithoutCopy)
{
    put(settings(), "{\"preview\":false}");
    platform::FaultPlan plan;
    // The file itself is valid; only Config's attempt to read it fails. Since nothing is known
    // about its content, it is neither reported as invalid JSON nor copied, and preview reads as
    // nullopt rather than the stored false.
    plan.fail(settings(), platform::FileOp::read, EACCES);
    platform::FileFaults::Scope faults(plan);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Config::boolValue("preview"), std::nullopt);
    EXPECT_TRUE(Config::isUnreadable());
    EXPECT_THROW(Config::set("preview", true), Config::Unreadable);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(badCopies().empty());
    EXPECT_EQ(contentsOf(settings()), "{\"preview\":false}");
}

// A settings file past the state files' cap (a link to a pseudo-file, say) is refused as one that
// cannot be read: never read whole at every setting, nor copied aside as broken.
TEST_F(ConfigTest, aFilePastTheStateFilesCapIsRefusedWithoutCopy)
{
    // This is 2097152 bytes that would not parse either. The empty stderr and the lack of a copy
    // show that the size is refused before the content is judged.
    put(settings(), std::string(size_t(2) << 20, 'x'));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Config::boolValue("preview"), std::nullopt);
    EXPECT_TRUE(Config::isUnreadable());
    EXPECT_THROW(Config::set("preview", true), Config::Unreadable);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(badCopies().empty());
    EXPECT_EQ(fs::file_size(settings()), size_t(2) << 20);
}

TEST_F(ConfigTest, folderInPlaceOfTheFileIsRefused)
{
    fs::create_directories(settings());
    ::testing::internal::CaptureStderr();
    // The same answer as for a missing file, so callers need isUnreadable to tell that something
    // is in the way.
    EXPECT_EQ(Config::load(), std::nullopt);
    EXPECT_TRUE(Config::isUnreadable());
    EXPECT_THROW(Config::set("preview", true), Config::Unreadable);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(fs::is_directory(settings()));
    EXPECT_TRUE(badCopies().empty());
}

TEST_F(ConfigTest, failedWriteLeavesTheOldFileWhole)
{
    Config::set("preview", false);
    platform::FaultPlan plan;
    // The fault hits the creation of a file in the folder, not the settings file: a write first
    // needs a new file beside the old one. With that step failing, the old content is still
    // complete. The first set has to come before the plan takes effect.
    plan.fail(folder(), platform::FileOp::create, ENOSPC);
    platform::FileFaults::Scope faults(plan);
    EXPECT_THROW(Config::set("preview", true), PosixError);
    EXPECT_EQ(contentsOf(settings()), "{\n  \"preview\" : false\n}");
}

TEST_F(ConfigTest, linkedSettingsFileStaysALink)
{
    auto target = home_.path() / "dotfiles/velmot.json";
    put(target, "{\"keep\":1}");
    fs::create_directories(folder());
    // A relative target is resolved from the folder that holds the link, so two steps up from
    // .config/velmot lead to the home folder.
    fs::create_symlink("../../dotfiles/velmot.json", settings());
    Config::set("preview", false);
    // symlink_status looks at the link itself; status would follow it and report the target.
    // Replacing the path directly would have left a regular file here and the target unchanged.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(settings())));
    EXPECT_EQ(contentsOf(target), "{\n  \"keep\" : 1,\n  \"preview\" : false\n}");

    // A link whose target is missing: the target is made, the link kept.
    auto dangling = home_.path() / "elsewhere/new.json";
    // This removes only the link. The folder of the next target doesn't exist yet, so the write
    // has to create it as well.
    fs::remove(settings());
    fs::create_symlink(dangling, settings());
    Config::set("preview", true);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(settings())));
    EXPECT_EQ(contentsOf(dangling), "{\n  \"preview\" : true\n}");
}

TEST_F(ConfigTest, stopPhraseIsTrimmedAndBlankSwitchesItOff)
{
    struct Case {
        std::string_view name;
        std::optional<json> stored;
        std::optional<std::string> phrase;
    };
    // Blank text is a choice and switches the phrase off, whereas an absent key or a value that
    // isn't text gives the default. Trimming covers Unicode spaces and the line separator U+2028,
    // not just ASCII, and leaves inner blanks alone.
    const Case cases[] = {
        { "absent", std::nullopt, "over and out" },
        { "empty", "", std::nullopt },
        { "blanks", "  \t\n ", std::nullopt },
        { "no-break and ideographic spaces", "\u00a0\u3000", std::nullopt },
        { "padded", "  stop now  ", "stop now" },
        { "inner blanks kept", "\nstop   now\u2028", "stop   now" },
        { "not text", 5, "over and out" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case stored, so a case without a value really tests an absent
        // key.
        Config::remove({ "stop_phrase" });
        if (c.stored)
            Config::set("stop_phrase", *c.stored);
        EXPECT_EQ(Config::stopPhrase(), c.phrase);
    }
}

TEST_F(ConfigTest, micIdleIsAdmittedWithinItsBounds)
{
    struct Case {
        std::string_view name;
        json stored;
        std::optional<double> number;
    };
    // A number above the cap is lowered to it, so 1e9 becomes 86400, but a negative one is
    // rejected and value falls back to 30. Text is not converted, even when it looks like a
    // number.
    const Case cases[] = {
        { "integer", 45, 45.0 },
        { "zero", 0, 0.0 },
        { "real", 2.5, 2.5 },
        { "negative", -1, std::nullopt },
        { "at the cap", 86400, 86400.0 },
        { "above the cap", 1e9, 86400.0 },
        { "text", "45", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Config::set("mic_idle", c.stored);
        EXPECT_EQ(Config::number(SettingsKey::micIdle), c.number);
        EXPECT_EQ(Config::value(SettingsKey::micIdle), c.number.value_or(30.0));
    }
    // NaN and infinity are passed to admit directly, because set refuses to write them. Infinity
    // is rejected, not lowered to the cap as 1e9 is.
    EXPECT_EQ(SettingsKey::micIdle.admit(NAN), std::nullopt);
    EXPECT_EQ(SettingsKey::micIdle.admit(INFINITY), std::nullopt);
    EXPECT_EQ(SettingsKey::micIdle.admit(-0.5), std::nullopt);
}

TEST_F(ConfigTest, noWritesOnceStopped)
{
    Config::set("preview", false);
    platform::StateWrites::stopped.store(true);
    Config::set("preview", true);
    Config::remove({ "preview" });
    // Either call would show if it had gone through: the set would make this true, and the remove
    // would make it nullopt.
    EXPECT_EQ(Config::boolValue("preview"), false);

    // A broken file is still reported, but no dated copy of it is written.
    put(settings(), "not json");
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(Config::isUnreadable());
    // With writes stopped, this returns quietly even over a broken file, where it would otherwise
    // throw Unreadable.
    Config::set("preview", true);
    EXPECT_EQ(::testing::internal::GetCapturedStderr().find("kept a copy"), std::string::npos);
    EXPECT_TRUE(badCopies().empty());
    EXPECT_EQ(contentsOf(settings()), "not json");

    platform::StateWrites::stopped.store(false);
    put(settings(), "{}");
    Config::set("preview", true);
    EXPECT_EQ(Config::boolValue("preview"), true);
}

// Every settings key: its default without a file, and a written value that reads back through
// its getter while every other key keeps its value.
TEST_F(ConfigTest, everySettingsKeyRoundTrips)
{
    // Builds a value that differs between variants and, for text, between keys. Booleans flip with
    // the variant, so a write that did nothing in the second round would be caught whatever the
    // default is. The numbers 10.25 and 11.25 are exact in binary and within the bounds of
    // mic_idle.
    auto sample = [](const SettingInfo& info, int variant) -> json {
        switch (info.type) {
        case SettingType::boolean: return variant % 2 == 0;
        case SettingType::number: return 10 + variant + 0.25;
        case SettingType::text: return "value " + std::to_string(variant) + " of " + std::string(info.key);
        case SettingType::hotkey: return Hotkey::captured(100 + variant, ModifierFlag::command).stored();
        }
        return nullptr;
    };
    // Reads through the typed getter and returns JSON, so the result compares directly with the
    // sample. A missing value makes value() throw, which fails the test. The hotkey branch ignores
    // the key's name, as Config::hotkey takes none.
    auto readBack = [](const SettingInfo& info) -> json {
        switch (info.type) {
        case SettingType::boolean: return Config::boolValue(info.key).value();
        case SettingType::number: return Config::doubleValue(info.key).value();
        case SettingType::text: return Config::stringValue(info.key).value();
        case SettingType::hotkey: return Config::hotkey().value().stored();
        }
        return nullptr;
    };

    EXPECT_EQ(Config::value(SettingsKey::hotkey), Hotkey::fn());
    EXPECT_EQ(Config::value(SettingsKey::micIdle), 30.0);
    EXPECT_EQ(Config::stopPhrase(), "over and out");
    for (auto text : { SettingsKey::latchKey, SettingsKey::model, SettingsKey::inputDevice, SettingsKey::onboardingStep,
             SettingsKey::omlxHost }) {
        SCOPED_TRACE(text.key);
        EXPECT_EQ(Config::stringValue(text.key), std::nullopt);
    }
    for (auto flag : { SettingsKey::stickyHold, SettingsKey::micAlwaysOn, SettingsKey::preview,
             SettingsKey::keepFillers, SettingsKey::logTranscripts, SettingsKey::clipboard, SettingsKey::transcriptRecall,
             SettingsKey::overlay, SettingsKey::modelRecorded, SettingsKey::onboarded,
             SettingsKey::tamselVocabularyMerged }) {
        SCOPED_TRACE(flag.key);
        EXPECT_EQ(Config::value(flag), flag.fallback);
    }

    // Each round writes all the keys before it reads any of them, so a write that disturbs another
    // key is noticed.
    for (int variant = 0; variant < 2; ++variant) {
        for (const auto& info : SettingsKey::table)
            Config::set(info.key, sample(info, variant));
        for (const auto& info : SettingsKey::table) {
            SCOPED_TRACE(info.key);
            EXPECT_EQ(readBack(info), sample(info, variant));
        }
    }
    // Equal sizes show that the writes left no keys in the file beyond those in the table.
    EXPECT_EQ(Config::load()->size(), std::size(SettingsKey::table));
}

} // namespace
} // namespace velmot
