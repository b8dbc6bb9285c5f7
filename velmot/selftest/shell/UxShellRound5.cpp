/*
 * Runs four groups of self-checks: hotkeys read from stored JSON, icons within menu sections and
 * the menu header's width, parse counts of the vocabulary cache, and when the hub builds its panes
 * again. Each group drives real objects through a series of states, gathers what it sees into a
 * list or value and hands that to Checks beside the expected one. In the menu, vocabulary and hub
 * groups a step starts from the state the step before left, so their order matters. Settings and
 * vocabulary files are written under scratch folders.
 */
#include "velmot/core/Config.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/Json.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/selftest/kit/PrintedTypes.hpp"
#include "velmot/selftest/kit/ScratchFolder.hpp"
#include "velmot/selftest/kit/ScratchSettings.hpp"
#include "velmot/selftest/shell/UxShellLater.hpp"
#include "velmot/selftest/shell/UxShellMachine.hpp"
#include "velmot/selftest/shell/UxShellViews.hpp"
#include "velmot/text/VocabularyCache.hpp"
#include "velmot/text/VocabularyCorrector.hpp"
#include "velmot/text/VocabularyFile.hpp"
#include "velmot/ui/model/HubNavigation.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <thread>

namespace velmot::uxshell {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPrefix = "velmot-r5-";

// A key as the settings file would hold it under "hotkey", from the JSON text of its value.
std::optional<Hotkey> key(const std::string& json)
{
    // The value is pasted in as text, so a case can hold a number no C++ integer could carry, such
    // as 18446744073709551616.
    auto document = platform::parseJson("{\"hotkey\": " + json + "}");
    // Text that fails to parse gives the same nullopt as a refused key, so a new case must be
    // well-formed JSON to test the key itself.
    if (document.is_discarded() || !document.is_object() || !document.contains("hotkey"))
        return std::nullopt;
    return Hotkey::fromStored(document["hotkey"]);
}

// Puts the separator before each part but the first: "a" and "b" with ", " give "a, b", and an
// empty list gives an empty string.
std::string joined(const std::vector<std::string>& parts, std::string_view separator)
{
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i)
        out += (i ? std::string(separator) : "") + parts[i];
    return out;
}

} // namespace

void storedHotkeys(Checks& checks)
{
    checks.heading("Hotkey.fromStored, a hand-edited settings file");
    // 524288 is 0x80000 in decimal, the form the file holds.
    checks.expect(key(R"({"name": "right-option", "keyCode": 61, "flag": 524288})"),
        std::optional<Hotkey>(Hotkey { "right-option", 61, 0x80000 }),
        "a recorded key reads back");

    struct Case {
        std::string_view value;
        std::string_view description;
    };
    // Each value goes in beside the good keycode 61, so the flag alone can cause the refusal.
    // 1572864 is 524288 + 1048576, two bits set at once.
    const Case flags[] = { { "-1", "negative" }, { "-524288", "a modifier, negated" },
        { "18446744073709551616", "past UInt64" }, { "9223372036854775807", "Int.max" }, { "1e300", "huge" },
        { "524288.5", "not a whole number" }, { "\"524288\"", "a string" }, { "0", "no modifier" },
        { "1572864", "two modifiers" } };
    std::vector<std::optional<Hotkey>> read;
    std::vector<std::string> described;
    for (const auto& flag : flags) {
        read.push_back(key(R"({"keyCode": 61, "flag": )" + std::string(flag.value) + "}"));
        described.emplace_back(flag.description);
    }
    // A vector built from a size alone holds that many empty optionals, so this asks that every
    // case was refused.
    checks.expect(read, std::vector<std::optional<Hotkey>>(read.size()),
        "a flag that is " + joined(described, ", ") + " is no key");

    // Here the flag is the good one and the keycode varies. 65536 is one past the largest 16-bit
    // value.
    const std::vector<std::string> codes = { "-1", "65536", "61.5", "1e300" };
    std::vector<std::optional<Hotkey>> byCode;
    for (const auto& code : codes)
        byCode.push_back(key(R"({"keyCode": )" + code + R"(, "flag": 524288})"));
    checks.expect(byCode, std::vector<std::optional<Hotkey>>(codes.size()),
        "and so is a keycode no key sends: " + joined(codes, ", "));

    ScratchFolder folder(kPrefix);
    // Declared after the folder, so it is destroyed first, while the folder still exists. It has
    // to be set before Config::path() is asked where to write.
    platform::ScopedEnv config("VELMOT_CONFIG", (folder.path() / "config.json").string());
    PrivateFile::write(R"({"hotkey": {"name": "right-option", "keyCode": 61, "flag": -1}})", Config::path());
    const auto fromFile = Config::hotkey();
    // An empty result is turned into Fn here, so the check holds whether Config::hotkey() gives
    // nothing or Fn itself.
    checks.expect(fromFile ? fromFile : Hotkey::named("fn"), std::optional<Hotkey>(Hotkey { "fn", 63, 0x800000 }),
        "read from the file at launch, a negative flag is Fn, the default");
}

// Returns one line for each section that mixes items with and without an icon, so an empty result
// means the menu is even. A section with an icon on Copy and none on Quit gives "Copy | no icon:
// Quit". Submenus are walked by recursion, with the parent's title added to the path; hidden says
// whether hidden items count too.
std::vector<std::string> unevenSections(const platform::Menu& menu, bool hidden, const std::string& path)
{
    std::vector<std::string> lines;
    std::vector<std::string> section;
    bool withImage = false;
    bool withoutImage = false;
    // Ends a section and resets the flags for the next. An empty section has neither flag set, so
    // two separators in a row add no line.
    const auto close = [&] {
        if (withImage && withoutImage)
            lines.push_back(path + joined(section, " | "));
        section.clear();
        withImage = withoutImage = false;
    };
    for (const auto& item : menu.items()) {
        if (item->isSeparator()) {
            close();
            continue;
        }
        // Comes before the visibility test, so the submenu of a hidden item is still checked.
        if (item->submenu()) {
            auto inner = unevenSections(*item->submenu(), hidden, path + item->title() + " › ");
            lines.insert(lines.end(), inner.begin(), inner.end());
        }
        // An item with a custom view counts for neither side, whatever hidden says.
        if ((!hidden && item->hidden()) || !item->customView().empty())
            continue;
        if (item->symbol().empty()) {
            withoutImage = true;
            section.push_back("no icon: " + item->title());
        } else {
            withImage = true;
            section.push_back(item->title());
        }
    }
    // No separator need follow the last section, so it is closed here or its result would be lost.
    close();
    return lines;
}

void menuSections(Checks& checks)
{
    using Lines = std::vector<std::string>;
    checks.heading("MenuBarController, icons by section and the header's width");
    auto env = machine();
    ScratchMenu menu(env, Hotkey::fn());
    auto& model = menu->model();
    const auto uneven = [&] { return unevenSections(menu->menu(), false, ""); };

    checks.expect(uneven(), Lines {}, "as launched");
    // The model is changed first and refresh() called after, so the sections are read from a menu
    // that has caught up.
    model.setLoading(ScratchMenu::kModel);
    model.setDownloading(true);
    model.setDownloadFraction(0.42);
    menu->setHealthProblems({});
    menu->refresh();
    checks.expect(uneven(), Lines {},
        "first run, the model downloading: Model: downloading has its icon beside Start Dictation's");
    model.setDownloading(false);
    model.setDownloadFraction(std::nullopt);
    menu->refresh();
    checks.expect(uneven(), Lines {}, "loading");
    model.setLoading(std::nullopt);
    model.setFailed(ScratchMenu::kModel);
    model.setFailure("no weights");
    menu->refresh();
    checks.expect(uneven(), Lines {}, "its first load failed");
    // The failure set above still stands; adding an active model turns a failed first load into a
    // failed swap.
    model.setActive("parakeet-tdt-0.6b-v2");
    menu->refresh();
    checks.expect(uneven(), Lines {}, "a swap failed, the old model serving");

    model.setFailed(std::nullopt);
    model.setFailure(std::nullopt);
    menu->refreshLastTake("Meet me at the station at six");
    menu->updateItem().setTitle("Update to 9.9.9…");
    menu->setHealthProblems({ Health::Problem { "take.failed", "Velmot heard nothing", "Check the mic", "Velmot heard nothing",
        std::chrono::system_clock::now(), false, false } });
    menu->setBlocked(Blocked::microphone);
    menu->setTakeState({ true, false, false });
    checks.expect(uneven(), Lines {}, "microphone access off, a take listening");
    // Counting hidden items catches one without an icon before any state shows it.
    checks.expect(unevenSections(menu->menu(), true, ""), Lines {},
        "every item, shown or not: none can come in without its icon");

    {
        ScratchMenu gone(env, Hotkey::fn(), "r5-no-such-microphone");
        checks.expect(unevenSections(gone->menu(), false, ""), Lines {},
            "a chosen microphone gone: Forget It has an icon beside the warning's");
    }

    auto widths = headerWidths(*menu);
    // A missing entry reads as -1, so a short list fails its check instead of being read past the
    // end.
    const auto entry = [&](size_t index) { return index < widths.size() ? widths[index] : -1.0; };
    checks.expect(entry(0), 460.0, "a refresh while the menu is open keeps the width the menu gave the header");
    checks.expect(entry(1), 344.0, "as the menu opens, it asks for 344 again, so the menu can narrow");
    checks.expect(entry(2), 344.0, "and never less than 344");
    // The size is tested first because two missing entries would both be -1 and compare equal.
    checks.expect(widths.size() == 5 && entry(3) == entry(4), true, "its height is what its lines need");
}

void vocabularyCache(Checks& checks)
{
    checks.heading("VocabularyCache");
    ScratchFolder folder("velmot-r5-vocab-");
    const auto file = folder.path() / "vocabulary.txt";
    // Nine lines make nine terms, the spellings after a colon not counting as terms; b has ten and
    // c eleven, the numbers expected below.
    const std::vector<std::string> a = { "Quorvex", "Brindlemoor: brindlemoor one, Brin two", "Taskwell Labs 2",
        "Velloria Group: the velloria group, velloriagrp", "Okanuma", "Draxfield: draxfield one, Drax two", "Marlowe",
        "Hoxley", "Ambrel" };
    auto b = a;
    b.push_back("Penhallow");
    auto c = b;
    c.push_back("Zirconet");
    // A positive ageing moves the file's date forward. The calls use 0, 5 and 10 seconds, so
    // writes made moments apart still get clearly different dates. The date is set last, since
    // writing the file would change it.
    const auto write = [&](const std::vector<std::string>& lines, double ageing) {
        PrivateFile::write(joined(lines, "\n"), file);
        auto when = fs::file_time_type::clock::now()
            + std::chrono::duration_cast<fs::file_time_type::duration>(std::chrono::duration<double>(ageing));
        fs::last_write_time(file, when);
    };
    const std::vector<std::string> said = { "quorvex is here", "brindlemor and taskwel",
        "the velloria group met taskwell labs 2", "okanuma one called draxfeld", "hoxley tarvn ambrell",
        "nothing to see" };
    // Matches said line by line. "taskwel" stays, as the term is the longer "Taskwell Labs 2",
    // while "the velloria group" is a listed spelling and loses its "the".
    const std::vector<std::string> corrected = { "Quorvex is here", "Brindlemoor and taskwel",
        "Velloria Group met Taskwell Labs 2", "Okanuma one called Draxfield", "Hoxley tarvn Ambrel", "nothing to see" };

    write(a, 0);
    // Parses the file for its present date before p0 is taken, so this parse is left out of the
    // counts below.
    if (auto date = VocabularyCache::modified(file))
        VocabularyCache::corrector(file, *date);
    const int p0 = VocabularyCache::parses();
    const auto parses = [&] { return static_cast<int64_t>(VocabularyCache::parses() - p0); };
    VocabularyFile vocabulary;
    const auto terms = [&] { return static_cast<int64_t>(vocabulary.corrector ? vocabulary.corrector->terms().size() : 0); };
    const auto through = [](const VocabularyCorrector* corrector, const std::vector<std::string>& texts) {
        std::vector<std::string> out;
        for (const auto& text : texts)
            out.push_back(corrector ? corrector->correct(text) : "");
        return out;
    };
    using Counts = std::vector<int64_t>;

    checks.expect(vocabulary.refresh(file), true, "a key going down after the file was prepared picks it up");
    checks.expect(parses(), int64_t { 0 }, "without parsing it: the save, Add Selection or the minute check did");
    checks.expect(through(vocabulary.corrector.get(), said), corrected, "and corrects word for word as before");
    // Loading directly does not go through the cache's count, which is still expected to be 1
    // after the next edit.
    auto direct = VocabularyCorrector::load(file);
    checks.expect(through(vocabulary.corrector.get(), said), through(direct ? &*direct : nullptr, said),
        "as the file parsed directly does");
    write(b, 5);
    checks.expect(vocabulary.refresh(file), true, "an edit nothing prepared is still picked up at the next take");
    checks.expect(Counts { parses(), terms() }, Counts { 1, 10 }, "parsed then, once, as before");

    write(c, 10);
    {
        auto env = machine();
        VocabularyCache::prepare(file, env.pool());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Waits for the second parse, the one from the pool; the deadline keeps a parse that never
        // comes from hanging the run.
        while (parses() <= 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    checks.expect(vocabulary.refresh(file), true, "prepared off the main thread");
    checks.expect(Counts { parses(), terms() }, Counts { 2, 11 }, "the key-down after it parses nothing");

    fs::remove(file);
    // refresh() reports a change for a deleted file too, and leaves no corrector behind.
    bool dropped = vocabulary.refresh(file);
    checks.expect(std::vector<std::string> { dropped ? "dropped" : "kept", vocabulary.corrector ? "some" : "none" },
        std::vector<std::string> { "dropped", "none" }, "a deleted file still drops the dictionary");
}

void hubNavigation(Checks& checks)
{
    checks.heading("HubNavigation");
    // Opening a pane reads the settings: scratch ones, never the person's.
    const ScratchSettings settings("velmot-ux-hub-");
    using Date = ui::HubNavigation::FileDate;
    const auto at = [](int64_t seconds) {
        return Date::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(seconds)));
    };
    // The navigation's callback captures this by reference, so later assignments are seen at the
    // next open, and it must outlive navigation.
    ui::HubNavigation::Inputs inputs { at(1), std::nullopt, true, false };
    ui::HubNavigation navigation([&] { return inputs; });
    std::vector<std::string> opened;
    // Records the pane with the counter after opening it, so a repeated number means nothing was
    // built again.
    const auto open = [&](HubPane pane) {
        navigation.open(pane);
        opened.push_back(std::string(hubPaneName(pane)) + " " + std::to_string(navigation.opened()));
    };
    open(HubPane::general);
    open(HubPane::general);
    inputs.settings = at(2);
    open(HubPane::general);
    inputs.loginItem = false;
    open(HubPane::dictation);
    open(HubPane::dictation);
    // Moving to another pane with the same inputs leaves the counter at 3; the Model pane then
    // raises it to 4 though nothing changed.
    open(HubPane::about);
    open(HubPane::model);
    checks.expect(opened,
        std::vector<std::string> { "General 1", "General 1", "General 2", "Dictation 3", "Dictation 3", "About 3", "Model 4" },
        "the panes are built again after the settings file or the login item changed, not otherwise; the Model pane "
        "every time");
}

} // namespace velmot::uxshell
