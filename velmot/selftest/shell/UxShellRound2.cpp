/*
 * Compares the wording and decisions of the shell's models with expected values, calling the
 * models directly instead of drawing a window. Every function here takes the shared Checks, opens
 * its own heading and builds what it needs, so none relies on another having run. Where a model
 * reads something wider than its arguments, the function redirects or restores it: the config path
 * goes to a scratch folder, and the process's last outcome is saved and put back. Optional results
 * are compared as optionals, so a missing value shows up as a failed check and not as a bad
 * dereference.
 */
#include "velmot/selftest/shell/UxShellRounds.hpp"

#include "velmot/core/Config.hpp"
#include "velmot/input/SelectedText.hpp"
#include "velmot/models/OMLX.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/selftest/kit/ScratchFolder.hpp"
#include "velmot/selftest/shell/UxShellKit.hpp"
#include "velmot/ui/model/HubNavigation.hpp"
#include "velmot/ui/model/MenuBarController.hpp"
#include "velmot/ui/model/MenuHeaderModel.hpp"
#include "velmot/ui/model/OnboardingView.hpp"
#include "velmot/ui/model/TakeStage.hpp"
#include "velmot/ui/model/VocabularyAddition.hpp"

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace velmot::uxshell {

// --- Round two -----------------------------------------------------------------------------------


void stopPhraseSetting(Checks& checks)
{
    checks.heading("Config.stopPhrase");
    // Declared before the environment override, so it is destroyed after it and the variable never
    // outlasts the folder it points into.
    const ScratchFolder folder("velmot-ux-");
    const platform::ScopedEnv config("VELMOT_CONFIG", (folder.path() / "config.json").string());
    using Phrase = std::optional<std::string>;
    // Has to run before the first set below, because it tests a config with no stop_phrase in it
    // at all.
    checks.expect(Config::stopPhrase(), Phrase("over and out"), "no setting: the default phrase");
    Config::set("stop_phrase", "");
    // Absent and empty are different settings: absent gives the default phrase, while empty gives
    // no phrase.
    checks.expect(Config::stopPhrase(), Phrase(), "an empty phrase is off");
    Config::set("stop_phrase", "  that is all ");
    // Only the outer spaces go: two in front and one behind are dropped, and those between the
    // words stay.
    checks.expect(Config::stopPhrase(), Phrase("that is all"), "a phrase is trimmed");
}

void hotkeyFit(Checks& checks)
{
    checks.heading("Hotkey.fit, names, cancelCapture");
    using Word = std::optional<std::string>;
    // Turns a verdict into a word that can be compared and printed. A key that could not be
    // recorded becomes nullopt, which matches none of the expected words.
    auto word = [](const std::optional<Hotkey>& key) -> Word {
        if (!key)
            return std::nullopt;
        return fitWord(key->fit(false));
    };
    checks.expect(word(Hotkey::recorded(57, ModifierFlag::capsLock)), Word("refused"), "Caps Lock is refused: it toggles, it is not held");
    auto leftCommand = Hotkey::recorded(55, ModifierFlag::command);
    checks.expect(word(leftCommand), Word("warning"), "left ⌘ is taken, with a warning");
    // The text is read only for a key that exists and has a warning. In any other case the check
    // above has already failed.
    if (leftCommand && leftCommand->fit(false).kind == Hotkey::Fit::Kind::warning)
        checks.expect(leftCommand->fit(false).text.find("every ⌘ shortcut would open the mic") != std::string::npos, true,
            "which says what it costs");
    checks.expect(word(Hotkey::recorded(56, ModifierFlag::shift)), Word("warning"), "left Shift is warned about too");
    std::vector<std::string> fine;
    // An unknown name adds nothing, so the list comes out shorter than three and the comparison
    // below fails.
    for (const char* name : { "fn", "right-command", "right-shift" })
        if (auto key = Hotkey::named(name))
            fine.push_back(fitWord(key->fit(false)));
    checks.expect(fine, std::vector<std::string> { "fine", "fine", "fine" }, "Fn, right ⌘ and right Shift are fine");
    for (const char* name : { "left-option", "right-option" }) {
        auto key = Hotkey::named(name);
        // An unknown name is given the fine verdict on purpose: it then misses the warning branch
        // and lands in the failing check.
        auto fit = key ? key->fit(false) : Hotkey::Fit::fine();
        if (fit.kind == Hotkey::Fit::Kind::warning)
            checks.expect(fit.text.starts_with("Option types @, € and brackets on many layouts"), true,
                std::string(name) + " is warned about: Option types @, € and brackets");
        else
            checks.expect(false, true, std::string(name) + " is warned about");
    }
    // The key arrives with the Command flag, yet the name has to come from key code 105 and not
    // from the flag.
    auto f13 = Hotkey::recorded(105, ModifierFlag::command);
    checks.expect(f13 ? std::optional(f13->name) : std::nullopt, std::optional<std::string>("f13"),
        "F13 remapped to a modifier is recorded by its name");
    checks.expect(f13 ? std::optional(f13->label()) : std::nullopt, std::optional<std::string>("F13"), "and written as on the key");
    auto label = [](const std::optional<Hotkey>& key) { return key ? std::optional(key->label()) : std::nullopt; };
    checks.expect(label(Hotkey::recorded(80, ModifierFlag::control)), std::optional<std::string>("F19"), "F19 too");
    // Code 179 comes with the fn flag but must not be labelled Fn, since the label follows the
    // code.
    checks.expect(label(Hotkey::recorded(179, ModifierFlag::fn)), std::optional<std::string>("the key you chose"),
        "a key with no name is “the key you chose”, never “Key 179”");
    checks.expect(std::vector<std::optional<std::string>> { Hotkey::fn().label(), label(Hotkey::named("right-option")) },
        std::vector<std::optional<std::string>> { "Fn", "Right Option" }, "named keys keep their names");

    auto mac = simulatedMac();
    std::ostringstream err;
    // The stream for the monitor's messages is declared first and so outlives the monitor.
    HotkeyMonitor monitor(HotkeyMonitor::Facilities(mac->platform()), Hotkey { "fn", 63, ModifierFlag::fn }, std::nullopt, {}, false, err);
    // Setting a handler is what arms the capture, so an empty one is enough here. No key is ever
    // sent.
    monitor.setOnCapture([](const HotkeyMonitor::Captured&) { });
    checks.expect(monitor.isCapturing(), true, "Record a Key arms the capture");
    monitor.cancelCapture();
    checks.expect(monitor.isCapturing(), false, "and cancelling disarms it, so the next ⌘ is not taken as the key");
}

void privacyLine(Checks& checks)
{
    checks.heading("PrivacyLine");
    const std::string onThisMac = "Dictation and audio stay on this Mac unless you use an oMLX server on another machine.";
    checks.expect(ui::PrivacyLine::text(std::nullopt), onThisMac, "no oMLX host: on this Mac");
    checks.expect(ui::PrivacyLine::text(OMLX::address("127.0.0.1:8000")), onThisMac, "loopback: on this Mac");
    checks.expect(ui::PrivacyLine::text(OMLX::address("localhost:9000")), onThisMac, "localhost too");
    const std::string elsewhere = ui::PrivacyLine::text(OMLX::address("studio.local:8000"));
    // The prefix is shared with the local sentence above, so even a reworded line fails if it
    // still opens with that promise.
    checks.expect(elsewhere.starts_with("Dictation and audio stay"), false, "another machine: the promise is not made");
    checks.expect(elsewhere.find("studio.local") != std::string::npos, true, "and About names where the audio goes");
}

void lastTakeRow(Checks& checks)
{
    checks.heading("LastTakeRow");
    checks.expect(LastTakeRow::outcome(TakeOutcome::typed()), std::string("Typed"), "typed");
    checks.expect(LastTakeRow::outcome(TakeOutcome::copiedFocusMoved()), std::string("Copied because focus moved"), "focus moved");
    checks.expect(LastTakeRow::outcome(TakeOutcome::copiedBlocked("1Password")), std::string("Copied, 1Password was blocking typing"),
        "secure input, by the app holding it");
    checks.expect(LastTakeRow::outcome(TakeOutcome::copiedFailed()), std::string("Copied, typing failed"), "typing failed");
    // No outcome at all is a case of its own and gets a neutral title, since nothing is known
    // about how that text was delivered.
    checks.expect(LastTakeRow::outcome(std::nullopt), std::string("Last transcript"),
        "a transcript from an earlier run claims no outcome");

    // The subtitle as the menu shows it; the newest take's outcome is the process's own, so it is
    // put back.
    {
        // A copy and not a reference, because the assignment below overwrites the shared value
        // that outcome() refers to.
        const auto before = LastTake::outcome();
        ScratchMenuBar menu;
        LastTake::outcome() = TakeOutcome::typed();
        menu->refreshLastTake("Let’s move the review.");
        // Restored before the subtitle is read, so the check relies on refreshLastTake having
        // already taken the outcome in.
        LastTake::outcome() = before;
        checks.expect(menu->lastTakeItem().subtitle(), std::optional<std::string>("Typed · click to copy"),
            "and says what a click does");
    }
    checks.expect(LastTakeRow::title("Let’s move the review.", 42), std::string("“Let’s move the review.”"), "short: whole, quoted");
    // The limit is 42 characters. Up to “Thursday” there are 33, and the next word would bring it
    // to 43, so the cut falls before that word.
    checks.expect(LastTakeRow::title("Let’s move the review to Thursday afternoon, after the deck is done.", 42),
        std::string("“Let’s move the review to Thursday…”"), "long: cut at a word, with an ellipsis");
    // The line break and the double space each become a single space, so the title fits on one
    // menu row.
    checks.expect(LastTakeRow::title("one\ntwo  three", 42), std::string("“one two three”"), "on one line");
}

void vocabularyAddition(Checks& checks)
{
    checks.heading("VocabularyAddition");
    using V = VocabularyAddition;
    // One row per rule: the selected text, the vocabulary file as it stands, and the verdict. An
    // Added verdict carries the cleaned term and the entire new file text, so line breaks are
    // compared too.
    struct Case {
        const char* label;
        std::string selection;
        std::string file;
        V::Verdict expected;
    };
    // In the second row the file does not end in a newline, so one must be put in before the new
    // term, or it would run into the “kanton” alias. In the third row the verdict repeats the
    // selection's own lower case and not the file's “Canton”.
    const Case cases[] = {
        { "a word, trimmed of spaces and punctuation, into an empty file", " Okonkwo. ", "", V::Added { "Okonkwo", "Okonkwo\n" } },
        { "appended on a line of its own", "Quarvelin", "# names\nCanton: kanton",
            V::Added { "Quarvelin", "# names\nCanton: kanton\nQuarvelin\n" } },
        { "already there, whatever the case, aliases or not", "canton", "Canton: kanton\n", V::AlreadyThere { "canton" } },
        { "a comment does not count", "Canton", "# Canton\n", V::Added { "Canton", "# Canton\nCanton\n" } },
        { "a passage is refused", "one two three four five", "", V::NotATerm {} },
        { "and so is more than one line", "line\nbreak", "", V::NotATerm {} },
        { "and nothing", "  ", "", V::NotATerm {} },
    };
    for (const auto& c : cases)
        checks.expect(V::adding(c.selection, c.file).verdict, c.expected, c.label);
}

void onboardingCopy(Checks& checks)
{
    checks.heading("TryItStage, HandsFreeTip");
    const Hotkey fn = Hotkey::fn();
    checks.expect(ui::OnboardingView::stageLine(TakeStage::listening, fn, false, std::nullopt).text,
        std::string("Listening · let go of Fn when you are done"), "listening names the key to let go of");
    // Only the shortcut is looked for, which leaves the rest of the sentence free to change.
    checks.expect(ui::OnboardingView::stageLine(TakeStage::copied, fn, false, std::nullopt).text.find("⌘V") != std::string::npos,
        true, "a copied take says how to paste it");
    const auto shift = LatchKey::named("shift");
    checks.expect(HandsFreeTip::text(fn, shift, "over and out"),
        std::optional<std::string>("Hold Fn, tap Shift, then let go: Velmot keeps listening. Tap Fn again, or say “over and out”, to finish."),
        "hands-free, with the stop phrase");
    // The optional is tested before its text is read, so a missing tip fails the check without
    // being dereferenced.
    auto noPhrase = HandsFreeTip::text(fn, shift, std::nullopt);
    checks.expect(noPhrase && noPhrase->ends_with("Tap Fn again to finish."), true, "without a stop phrase, the tap alone");
    // The latch key decides whether there is a tip: without one the stop phrase is not enough,
    // though it is passed here.
    checks.expect(HandsFreeTip::text(fn, std::nullopt, "over and out"), std::optional<std::string>(),
        "and nothing when this run cannot go hands-free");
}

void reviewFixes(Checks& checks)
{
    checks.heading("VocabularyAddition.noSelection, Add Selection's wording");
    using Reading = SelectedText::Reading;
    // noSelection answers with a plain string in which empty means nothing to say. That becomes
    // nullopt here, so silence and a message cannot be confused in the comparison.
    auto message = [](const Reading& reading, std::string_view app) {
        auto text = VocabularyAddition::noSelection(reading, app);
        return text.empty() ? std::optional<std::string>() : std::optional(text);
    };
    checks.expect(message(SelectedText::Unreadable {}, "Slack"),
        std::optional<std::string>("Slack doesn’t share its selection with Velmot. Copy the word and add it in Settings › Vocabulary."),
        "an app that keeps its selection to itself is named, with the way round it");
    checks.expect(message(SelectedText::NothingSelected {}, "TextEdit"), std::optional<std::string>("Select a word in TextEdit first"),
        "an app that shares it, with nothing selected, is asked for a selection");
    // The reading holds a real selection, so the function that explains a missing one has to stay
    // silent.
    checks.expect(message(SelectedText::Selected { "Canton" }, "TextEdit"), std::optional<std::string>(), "a selection needs no excuse");
}

} // namespace velmot::uxshell
