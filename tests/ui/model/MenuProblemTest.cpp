// Problem rows as plain values: from Health, the Fn key, a failed update; symbols and ordering.

#include "velmot/ui/model/MenuProblem.hpp"

#include <gtest/gtest.h>

namespace velmot {
namespace {

using Action = MenuProblem::Action;

// A failed-update record of a newer build, announced at an earlier launch.
UpdateAttempt failedAttempt(std::string version, std::optional<std::string> download = std::nullopt)
{
    // The record is filled by position, so the order of these values has to follow the struct's.
    // The date is value-initialised, which puts it at the clock's epoch; the row texts checked
    // below depend on the version and the download.
    return UpdateAttempt { std::move(version), "200", std::move(download), UpdateAttempt::Date(), true };
}

// Builds a problem with just the three fields the rows are made from. Anything else in
// Health::Problem keeps its default, and leaving out the detail gives none rather than an empty
// string.
Health::Problem problem(std::string id, std::string text, std::optional<std::string> detail = std::nullopt)
{
    Health::Problem made;
    made.id = std::move(id);
    made.text = std::move(text);
    made.detail = std::move(detail);
    return made;
}

// A table drives fromHealth: each id must give the expected row id and action, while the detail
// passes through unchanged.
TEST(MenuProblemTest, healthProblemsBecomeRowsWithTheirAction)
{
    struct Case {
        std::string_view id;
        std::string_view rowId;
        Action action;
    };
    // Both secure input ids, from the doctor and from a take, become the one row id "secure
    // input", so ordered() can merge them as duplicates. An id the mapping does not know, such as
    // "something.new", still gets a row and leads to the general pane.
    const Case cases[] = {
        { "doctor.input monitoring", "doctor.input monitoring", Action::permission(Blocked::inputMonitoring) },
        { "doctor.accessibility", "doctor.accessibility", Action::permission(Blocked::accessibility) },
        { "doctor.microphone", "doctor.microphone", Action::permission(Blocked::microphone) },
        { "doctor.secure input", "secure input", Action::secureInput() },
        { "take.secureInput", "secure input", Action::secureInput() },
        { "take.failed", "take.failed", Action::micCheck() },
        { "take.standIn", "take.standIn", Action::micCheck() },
        { "model.unknown", "model.unknown", Action::hub(HubPane::model) },
        { "config.unreadable", "config.unreadable", Action::hub(HubPane::general) },
        { "something.new", "something.new", Action::hub(HubPane::general) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto row = MenuProblem::fromHealth(problem(std::string(c.id), "text", "detail"));
        EXPECT_EQ(row.id, c.rowId);
        EXPECT_EQ(row.action, c.action);
        EXPECT_EQ(row.detail, "detail");
    }
    // The title is the text in sentence case; the rest keeps its case; no detail stays none.
    EXPECT_EQ(MenuProblem::fromHealth(problem("x", "the mic in USB Hub failed")).title, "The mic in USB Hub failed");
    // The capital of ß is two letters, so the title grows by one: "ßig" becomes "SSig".
    // Upper-casing a single byte or a single character in place would fail here.
    EXPECT_EQ(MenuProblem::fromHealth(problem("x", "ßig")).title, "SSig");
    // Empty text has no first letter to raise; the title stays empty.
    EXPECT_EQ(MenuProblem::fromHealth(problem("x", "")).title, "");
    EXPECT_EQ(MenuProblem::fromHealth(problem("x", "Already")).detail, std::nullopt);
}

// fnUsage gives a row just when the key carries the Fn flag and the system setting is something
// other than 0.
TEST(MenuProblemTest, theFnRowDependsOnTheKeysFlagAndTheSystemSetting)
{
    struct Case {
        std::string_view name;
        Hotkey key;
        // Nothing means the setting was never written, which is not the same as 0: 0 gives no row,
        // a missing value gives the cautious "may also" title.
        std::optional<int64_t> usage;
        std::optional<std::string_view> title;
    };
    // The flag decides, not the key code: key 179 with the Fn flag gets the same title as Fn
    // itself, while key 200 with the Command flag gets no row under the same setting of 1. The
    // unknown value 9 shares the title of a missing one.
    const Case cases[] = {
        { "right option, any setting", *Hotkey::named("right-option"), 2, std::nullopt },
        { "fn, do nothing", Hotkey::fn(), 0, std::nullopt },
        { "fn, input source", Hotkey::fn(), 1, "Fn also switches the input source" },
        { "fn, emoji", Hotkey::fn(), 2, "Fn also opens Emoji & Symbols" },
        { "fn, dictation", Hotkey::fn(), 3, "Fn also starts macOS dictation" },
        { "fn, never set", Hotkey::fn(), std::nullopt, "Fn may also open emoji or switch keyboards" },
        { "fn, unknown value", Hotkey::fn(), 9, "Fn may also open emoji or switch keyboards" },
        { "a recorded key with the Fn flag", Hotkey::captured(179, ModifierFlag::fn), 1, "Fn also switches the input source" },
        { "a recorded key with another flag", Hotkey::captured(200, ModifierFlag::command), 1, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto row = MenuProblem::fnUsage(c.key, c.usage);
        // This has to be an ASSERT: a row without an expected title would make the code below
        // dereference an empty optional. When both are empty the case is finished.
        ASSERT_EQ(row.has_value(), c.title.has_value());
        if (!row)
            continue;
        EXPECT_EQ(row->id, "fn.usage");
        EXPECT_EQ(row->title, *c.title);
        EXPECT_EQ(row->detail, "Set “Press 🌐 key to” to Do Nothing in Keyboard settings, so holding Fn only dictates.");
        EXPECT_EQ(row->action, Action::keyboardSettings());
    }
}

// The title names the version in both cases; the detail depends on whether the record holds a
// download. With one, a click downloads it, without one, a click tries again.
TEST(MenuProblemTest, aFailedUpdateRowSaysWhatAClickDoes)
{
    auto with = MenuProblem::failedUpdate(failedAttempt("2.4.1", "https://example.com/Velmot.zip"));
    EXPECT_EQ(with.id, "update.failed");
    EXPECT_EQ(with.title, "Velmot couldn't install 2.4.1");
    EXPECT_EQ(with.detail, "Something on this Mac stopped the update. Click to download it, then drag Velmot into Applications.");
    EXPECT_EQ(with.action, Action::failedUpdate());
    auto without = MenuProblem::failedUpdate(failedAttempt("2.4.1"));
    EXPECT_EQ(without.detail, "Something on this Mac stopped the update. Click to try again.");
}

// All four rows are built with the same title and action, so the differences in symbol and
// quietness can come from the id alone.
TEST(MenuProblemTest, symbolsAndQuietRows)
{
    struct Case {
        std::string_view id;
        std::string_view symbol;
        bool quiet;
    };
    const Case cases[] = {
        { "mic.missing", "mic.slash", true },
        { "model.unknown", "info.circle", true },
        { "take.failed", "exclamationmark.triangle.fill", false },
        { "fn.usage", "exclamationmark.triangle.fill", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        MenuProblem row { std::string(c.id), "T", std::nullopt, Action::micCheck() };
        EXPECT_EQ(row.symbol(), c.symbol);
        EXPECT_EQ(row.isQuiet(), c.quiet);
    }
}

// Twelve rows go in and ten come out: the second "config.unreadable" and the second
// "doctor.microphone" are dropped, then the rest are sorted by rank.
TEST(MenuProblemTest, orderedKeepsTheFirstRowOfEachIdAndSortsStablyByRank)
{
    auto make = [](std::string id, Action action, std::string title = "T") { return MenuProblem { std::move(id), std::move(title), std::nullopt, action }; };
    std::vector<MenuProblem> rows {
        make("update.failed", Action::failedUpdate()),
        make("config.unreadable", Action::hub(HubPane::general)),
        make("mic.missing", Action::micCheck()),
        make("fn.usage", Action::keyboardSettings()),
        make("secure input", Action::secureInput()),
        make("take.standIn", Action::micCheck()),
        make("take.failed", Action::micCheck()),
        // A later row of a known id is dropped even though it ranks higher.
        make("config.unreadable", Action::permission(Blocked::accessibility), "late"),
        make("doctor.microphone", Action::permission(Blocked::microphone), "first"),
        make("doctor.microphone", Action::permission(Blocked::microphone), "second"),
        make("doctor.accessibility", Action::permission(Blocked::accessibility)),
        make("model.unknown", Action::hub(HubPane::model)),
    };
    std::vector<std::string> ids;
    for (const auto& row : MenuProblem::ordered(rows))
        ids.push_back(row.id);
    // Rank is not a matter of the action alone: "mic.missing" shares micCheck with the two take
    // rows yet lands behind "secure input". "take.standIn" stays ahead of "take.failed", as in the
    // input. "config.unreadable" sits near the end, so duplicates are dropped before the sort and
    // the later, higher row has no effect.
    EXPECT_EQ(ids, (std::vector<std::string> { "doctor.microphone", "doctor.accessibility", "take.standIn", "take.failed", "secure input",
                       "mic.missing", "fn.usage", "update.failed", "config.unreadable", "model.unknown" }));
    auto ordered = MenuProblem::ordered(rows);
    // The ids can't tell which of two duplicates survived; the title can.
    EXPECT_EQ(ordered.front().title, "first");
    EXPECT_EQ(ordered.back().action, Action::hub(HubPane::model));
    EXPECT_TRUE(MenuProblem::ordered({}).empty());
}

// The addresses are compared in full because they are handed to the system as they stand. The
// keyboard page is also the one the welcome flow opens on its Fn step.
TEST(MenuProblemTest, blockedPermissionsNameTheirPages)
{
    EXPECT_EQ(blockedLabel(Blocked::inputMonitoring), "Input Monitoring is off");
    EXPECT_EQ(blockedLabel(Blocked::accessibility), "Accessibility is off");
    EXPECT_EQ(blockedLabel(Blocked::microphone), "Microphone access is off");
    EXPECT_EQ(settingsURL(Blocked::inputMonitoring), "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent");
    EXPECT_EQ(MenuProblem::keyboardSettings, "x-apple.systempreferences:com.apple.Keyboard-Settings.extension");
}

// Decoding is all or nothing: one field of the wrong type refuses the whole record. A download of
// null counts as no download and does not refuse it.
TEST(MenuProblemTest, anUpdateAttemptKeepsItsDownloadOnlyAsAString)
{
    auto withDownload = UpdateAttempt::decode(R"({"version": "2.0", "build": "200", "at": 0, "announced": true, "download": "https://x/y.zip"})");
    ASSERT_TRUE(withDownload);
    EXPECT_EQ(withDownload->version, "2.0");
    EXPECT_EQ(withDownload->download, "https://x/y.zip");
    EXPECT_EQ(UpdateAttempt::decode(R"({"version": "2.0", "build": "200", "at": 0, "announced": true, "download": null})")->download,
        std::nullopt);
    // Among these are valid JSON that is no object, a number where a string belongs, a cut-off
    // object and two dates the clock can't hold. Empty version and build strings are not what
    // refuses the last two, since the late record below has them as well and decodes.
    for (std::string_view bad : { "", "[]", "{}", R"({"version": "2.0", "build": "200", "at": 0, "announced": true, "download": 3})",
             R"({"version": 2, "build": "200", "at": 0, "announced": true})", "{\"version\": \"2\"", "null",
             R"({"version":"","build":"","at":9e9,"announced":true})", R"({"version":"","build":"","at":-2e10,"announced":true})" }) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(UpdateAttempt::decode(bad), std::nullopt);
    }
    // The clock holds dates until 2262.
    auto late = UpdateAttempt::decode(R"({"version":"","build":"","at":8e9,"announced":true})");
    ASSERT_TRUE(late);
    // The seconds count from the start of 2001, not 1970: 8e9 seconds are 92592 whole days, which
    // lead to 6 July 2254. The refused 9e9 would fall in 2286, past the clock's end.
    EXPECT_EQ(std::chrono::floor<std::chrono::days>(late->at), std::chrono::sys_days(std::chrono::year(2254) / 7 / 6));
}

} // namespace
} // namespace velmot
