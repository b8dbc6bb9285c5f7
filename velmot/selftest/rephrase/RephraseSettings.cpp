/*
 * Checks that rephrase settings survive a round trip through the configuration, what the overlay
 * shows while a rewrite runs, and which facts the guard holds a rewrite to; on request it also
 * measures Apple's model live. The sample takes from rambles() tie the parts together: the guard
 * checks lean on the first German one, and the live run sends them all through the model and then
 * the guard. The settings checks change shared configuration step by step, so their order matters,
 * and they leave a model set when they finish.
 */
#include "velmot/core/Config.hpp"
#include "velmot/input/Hotkey.hpp"
#include "velmot/selftest/rephrase/Rephrase.hpp"
#include "velmot/take/RephrasingText.hpp"
#include "velmot/take/TakeSession.hpp"
#include "velmot/text/AppleRephrase.hpp"
#include "velmot/text/RephraseGuard.hpp"
#include "velmot/text/RephraseSettings.hpp"
#include "velmot/ui/model/RephraseSectionModel.hpp"

#include <fmt/format.h>

#include <chrono>
#include <regex>

namespace velmot::rephrasecheck {

namespace {

using List = std::vector<std::string>;

// Gives the text form a model has in the configuration, so that model choices can be compared as
// strings: qwen3-8b on oMLX becomes "omlx:qwen3-8b", and any other kind is "apple".
std::optional<std::string> stored(const RephraseModel& model)
{
    return model.kind == RephraseModel::Kind::omlx ? "omlx:" + model.id : "apple";
}

// Index 3 is the fourth ramble, the first German one. factGuard expects Donnerstag, Becker and
// halb drei from it, so reordering the rambles or rewording this one breaks those checks.
const std::string& germanTake() { return rambles()[3].text; }

std::string replaced(std::string text, std::string_view what, std::string_view with)
{
    // The search resumes behind the inserted text. With "\n" replaced by "\n" plus spaces,
    // starting again at the same place would find the new line break forever. `what` must not be
    // empty, since an empty string matches everywhere.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

} // namespace

// Each style comes once in English and then once in German, with fillers, repeats, names and
// amounts for the model to deal with. The order counts: germanTake picks by index, and live reruns
// the first one with a prewarmed session. The list is built on the first call and lives until the
// program ends, so references into it stay valid.
const std::vector<Ramble>& rambles()
{
    static const std::vector<Ramble> all = {
        { RephraseStyle::rephrase,
            "Um, so I think we should, uh, I think we should push the the release to next week, because the signing "
            "certificate expired and, um, Jonas needs at least two days to get a new one from Apple. And uh, then "
            "everything has to be re-notarized as well, so, yeah, all that, too. Next Wednesday maybe." },
        { RephraseStyle::email,
            "Hi Sarah, so I just wanted to follow up on our call from Tuesday. Um, we agreed that you'd send over the "
            "revised contract by Friday and that the price stays at 12,400 euros for the first year. And uh, if "
            "anything changes, just let me know. And yeah, thanks again, talk soon." },
        { RephraseStyle::shorter,
            "So the thing is, the app crashed three times this morning, and I looked at the logs and it's always the "
            "same thing. It's the audio device switching when the AirPods connect. And um, I think the fix is to wait "
            "for the device to settle before we start recording, which is what we do for Bluetooth already, but not "
            "for AirPods for some reason." },
        { RephraseStyle::rephrase,
            "Also, ich wollte nur kurz sagen, dass, äh, dass wir das Meeting am Donnerstag, also das mit dem Herrn "
            "Becker, dass wir das auf halb drei verschieben müssen, weil ich vorher noch einen Arzttermin habe. Und äh "
            "ja, das wäre es eigentlich." },
        { RephraseStyle::email,
            "Guten Tag Herr Lindqvist, vielen Dank für Ihr Angebot. Ähm, wir haben uns entschieden, mit dem Paket für "
            "3.200 Euro anzufangen. Ist die Installation im Preis enthalten, und wann wäre der früheste Termin?" },
        { RephraseStyle::shorter,
            "Ja, also die Sache ist die, dass der Server heute Nacht wieder ausgefallen ist, und zwar wieder wegen dem "
            "vollen Speicher. Die Logdateien werden einfach nicht rotiert, und das müssen wir jetzt endlich mal "
            "fixen, sonst passiert das jede Woche wieder." },
    };
    return all;
}

// Writes through Config and reads back through RephraseSettings::fromFile, one snapshot per step.
// Only rephrase_model is removed up front, so the comparison with the defaults needs the other
// rephrase keys to be unset on entry. The hotkey is set as a witness: it must still be there after
// the rephrase keys have changed.
void settings(Context& c)
{
    auto& checks = c.checks;
    checks.heading("RephraseSettings, through Config.set");
    Config::set("hotkey", "right-option");
    Config::remove({ "rephrase_model" });
    auto read = RephraseSettings::fromFile();
    checks.expect(read == RephraseSettings(), true, "nothing set: the defaults");
    checks.expect(read.on, true, "on");
    checks.expect(stored(read.model), stored(RephraseModel::apple()), "Apple's model");
    checks.expect(read.timeout, 15.0, "15 seconds");
    checks.expect(read.words[RephraseStyle::email], { "as email", "als E-Mail" }, "English and German words");

    Config::set("rephrase", false);
    // Cut at the commas, this gives tl;dr, kurz and two blanks. The blanks are dropped, and the
    // semicolon does not separate, so two words remain.
    RephraseSettings::save(" tl;dr ,  kurz,, ", RephraseStyle::shorter);
    Config::set("rephrase_modifier", "control");
    Config::set("rephrase_model", "omlx:qwen3-8b");
    Config::set("rephrase_timeout", 20);
    read = RephraseSettings::fromFile();
    checks.expect(read.on, false, "the switch");
    checks.expect(read.words[RephraseStyle::shorter], { "tl;dr", "kurz" }, "a style's words, split at commas and trimmed");
    checks.expect(read.words[RephraseStyle::rephrase], { "rephrase", "umformulieren" }, "the others untouched");
    checks.expect(read.modifier, std::optional<std::string>("control"), "the modifier");
    checks.expect(read.model == RephraseModel::omlx("qwen3-8b"), true, "an oMLX model");
    checks.expect(stored(read.model), std::optional<std::string>("omlx:qwen3-8b"), "stored with oMLX's prefix");
    checks.expect(read.timeout, 20.0, "the timeout");
    auto hotkey = Config::hotkey();
    checks.expect(hotkey ? std::optional(hotkey->name) : std::nullopt, std::optional<std::string>("right-option"),
        "and every other setting kept");
    // With nothing to load, an empty object takes its place and the lookup just finds no key. An
    // element that is not a string is dumped as JSON, so it shows in the comparison instead of
    // throwing.
    auto file = Config::load().value_or(nlohmann::json::object());
    List words;
    if (auto found = file.find("rephrase_words_shorter"); found != file.end() && found->is_array())
        for (const auto& word : *found)
            words.push_back(word.is_string() ? word.get<std::string>() : word.dump());
    checks.expect(words, { "tl;dr", "kurz" }, "kept as a list in the file");

    // A comma between spaces leaves no word at all. That must remove the key, not store an empty
    // list, so that the style falls back to its default words.
    RephraseSettings::save(" , ", RephraseStyle::shorter);
    checks.expect(RephraseSettings::fromFile().words[RephraseStyle::shorter], { "shorter", "kürzer" },
        "an emptied field is the defaults again");
    auto after = Config::load();
    checks.expect(!after || !after->contains("rephrase_words_shorter"), true, "with its key gone from the file");
    Config::set("rephrase_timeout", 1);
    checks.expect(RephraseSettings::fromFile().timeout, 3.0, "a timeout under 3 seconds is 3");

    // The current value joins the presets in ascending order and without a duplicate: 15 is
    // already one of them, 25 lands between 20 and 30, and 120 goes to the end.
    checks.expect(ui::RephraseSectionModel::timeouts(15), { 10, 15, 20, 30, 60 }, "the timeout picker: its presets");
    checks.expect(ui::RephraseSectionModel::timeouts(25), { 10, 15, 20, 25, 30, 60 },
        "and a value set by hand among them, not a blank");
    checks.expect(ui::RephraseSectionModel::timeouts(120), { 10, 15, 20, 30, 60, 120 }, "the longest too");

    Config::set("rephrase_modifier", "off");
    const auto fn = Hotkey::named("fn");
    checks.expect(fn && !RephraseModifiers::resolve(RephraseSettings::fromFile().modifier, *fn, nullptr).has_value(),
        true, "off, stored");
    for (std::string_view key : { "rephrase", "rephrase_modifier", "rephrase_timeout", "hotkey" })
        Config::remove({ key });
    // Unlike the keys removed above, this one stays set when the function returns.
    // rephrase_words_shorter needs no removal, because saving the blank field already dropped it.
    Config::set("rephrase_model", "omlx:selftest");
}

// The caller has to supply holdsNotices, while showsInPill may be left empty and then falls back
// to TakeSession's own rule. That way the same expectations can be run against another
// implementation.
void overlay(Context& c, const OverlayRules& rules)
{
    const std::function<bool(const ui::OverlayState&, bool)> showsInPill
        = rules.showsInPill ? rules.showsInPill : std::function<bool(const ui::OverlayState&, bool)>(TakeSession::showsInPill);
    auto& checks = c.checks;
    using State = TakeSession::State;
    checks.heading("RecordingOverlay.State.rephrasing");
    // "live words" stands for the text heard so far. It is passed in every time, so a main line
    // that reads otherwise shows that the state's own text wins.
    auto lines = [](const State& state) { return state.lines("live words", std::nullopt, std::nullopt, std::nullopt); };
    const auto email = State::rephrasing(std::string(rephrasingText(RephraseStyle::email)), true);
    checks.expect(lines(email).main, std::optional<std::string>("As email…"), "the style, not the live words");
    checks.expect(lines(email).helper, std::optional<std::string>("Esc types it as spoken"), "and how to skip it");
    const auto unarmed = State::rephrasing(std::string(rephrasingText(RephraseStyle::email)), false);
    checks.expect(lines(unarmed).helper, std::optional<std::string>(),
        "but not when Esc could not be had: another app holds it");
    const auto rephrasing = State::rephrasing(std::string(rephrasingText(RephraseStyle::rephrase)), true);
    checks.expect(lines(rephrasing).main, std::optional<std::string>("Rephrasing…"), "Rephrasing…");

    // The pill holds notices back while it is busy, the microphone open or not.
    checks.expect(rules.holdsNotices(rephrasing), true, "a take still going: a notice waits for it");
    // Being busy must not be worked out from the microphone: it is already closed while the
    // rewrite runs, and a notice still has to wait.
    checks.expect(rules.holdsNotices(rephrasing) && !rephrasing.listening(), true, "with the mic closed");

    auto stage = TakeSession::stage(rephrasing);
    checks.expect(stage ? std::optional(std::string(rawValue(*stage))) : std::nullopt,
        std::optional<std::string>("transcribing"), "Try It still sees transcribing");
    checks.expect(TakeSession::flashSeconds(rephrasing), std::optional<double>(), "it stays until the text is typed");

    checks.expect(showsInPill(rephrasing, false), false, "the overlay switched off shows none of it");
    // The same switched-off overlay as above, with a tip in place of the rephrasing state. A user
    // who sees no overlay would otherwise not learn why the text came out as spoken.
    const auto note = State::tip(TakeSession::asSpoken(RephraseFallback::timedOut(), {}).value_or(""));
    checks.expect(showsInPill(note, false), true, "but the note after a fallback, briefly, all the same");
}

// Runs the guard over tables of takes and rewrites. RephraseGuard::kept returns the misses: a fact
// the rewrite lost appears as it was spoken, one it made up appears with a plus sign, and an empty
// list means the rewrite may be typed. The last section checks how verdict words such misses for
// the user and for the log.
void factGuard(Context& c)
{
    auto& checks = c.checks;
    const std::string german = germanTake();
    auto kept = [](std::string_view take, std::string_view rewrite, RephraseStyle style = RephraseStyle::rephrase) {
        return RephraseGuard::kept(take, rewrite, style);
    };

    checks.heading("RephraseGuard — the facts of a take");
    struct Facts {
        std::string take;
        List expected;
        const char* label;
    };
    // German capitalizes all nouns, so a capital letter does not make a name there: Meeting and
    // Arzttermin must not turn up, while Becker does because Herrn stands before it.
    const Facts facts[] = {
        { german, { "Donnerstag", "Becker", "halb drei" }, "German: a weekday, a name after Herrn, a time in words, and no nouns" },
        { "Hallo Frau Dr. Weber, passt der Termin am 12. März um zwei Uhr dreißig? Das Angebot liegt bei 3.200 Euro.",
            { "Weber", "12", "März", "zwei Uhr dreißig", "3.200" }, "German: past a second title, a date, a time, an amount" },
        { "Hi Sarah, Marek's price stays at 12,400 euros until May and we meet at half past three on Thursday. I may "
          "need one more.",
            { "Sarah", "Marek", "12,400", "May", "half past three", "Thursday" },
            "English: names mid-sentence, an amount, a month, a time; not I, a lone one, or may the verb" },
        { "Okay, so the app crashed three times. Next week we fix it.", { "three" }, "English: no name at a sentence's start" },
    };
    // An empty rewrite has lost everything, so the result lists each fact the guard finds in the
    // take, in spoken order.
    for (const auto& row : facts)
        checks.expect(kept(row.take, ""), row.expected, row.label);

    checks.heading("RephraseGuard — reformatted is kept");
    struct Pair {
        std::string take;
        std::string rewrite;
        const char* label;
    };
    // These rows differ in form, not in fact. A spoken time leaves the half of the day open: halb
    // drei is half past two, so 2:30 and 14:30 both fit, and viertel nach drei fits 15:15. Amounts
    // go by value, with comma and dot both read as thousands separators: 3.200, 3,200 and 3200 are
    // one number. A bracketed placeholder and a sign-off do not count as invented names.
    const Pair same[] = {
        { "Wir verschieben auf zwei Uhr dreißig.", "Wir verschieben auf 14:30 Uhr.", "zwei Uhr dreißig as 14:30" },
        { "Wir verschieben auf zwei Uhr dreißig.", "Wir verschieben auf 2:30.", "and as 2:30" },
        { german, "Ich wollte sagen, dass wir das Meeting am Donnerstag mit Herrn Becker auf 14:30 Uhr verschieben müssen, weil ich vorher einen Arzttermin habe.", "halb drei as 14:30" },
        { german, "Das Meeting am Donnerstag mit Herrn Becker müssen wir auf 2.30 Uhr verschieben.", "and as 2.30" },
        { "Das Paket für 3.200 Euro.", "Das Paket für 3200 €.", "3.200 Euro as 3200 €" },
        { "We pay €3,200 for it.", "We pay 3.200 euros for it.", "€3,200 as 3.200 euros" },
        { "It costs twelve thousand dollars.", "It costs $12,000.", "twelve thousand as 12,000" },
        { "Es kostet 12,000 Dollar.", "Es kostet zwölf tausend Dollar.", "and the other way" },
        { "I need about forty five minutes.", "I need about forty-five minutes.", "forty five as forty-five" },
        { "Das dauert fünfundzwanzig Minuten.", "Das dauert 25 Minuten.", "fünfundzwanzig as 25" },
        { "Bis Montag um 10 Uhr.", "Bis Montag um 10:00 Uhr.", "10 Uhr as 10:00" },
        { "We meet at three o'clock.", "We meet at 3 pm.", "three o'clock as 3" },
        { "Meet at a quarter to four on Thursday.", "Meet at 3:45 on Thu.", "quarter to four as 3:45, Thursday as Thu" },
        { "Treffen um viertel nach drei.", "Treffen um 15:15 Uhr.", "viertel nach drei as 15:15" },
        { "Wir sehen uns am Montagmorgen.", "Wir sehen uns am Montag.", "a weekday in a compound" },
        { "Ich treffe Herrn Becker.", "Ich treffe Herrn Beckers Team.", "a name with a genitive s" },
        { "Hi Tom, could you send me the figures for Q3 by Friday?", "Hi Tom,\n\nCould you send me the figures for Q3 by Friday?\n\nThanks,\n[Name]", "an email's placeholder and sign-off" },
        { "Hallo, danke für die Unterlagen.", "Hallo,\n\ndanke für die Unterlagen.\n\nViele Grüße\n[Ihr Name]", "a German one" },
    };
    for (const auto& row : same)
        checks.expect(kept(row.take, row.rewrite), List {}, row.label);

    checks.heading("RephraseGuard — lost or made up is a miss");
    using S = RephraseStyle;
    struct Miss {
        std::string take;
        std::string rewrite;
        RephraseStyle style;
        List expected;
        const char* label;
    };
    // Three rows below share this rewrite, which leaves out Becker, and differ only in style.
    // Rephrase and email report the name; shorter lets it go.
    const std::string dropped = "Das Meeting am Donnerstag verschieben wir auf halb drei.";
    // One rewrite can fail both ways. Halb drei allows 2:30 or 14:30, so 15:30 leaves the spoken
    // time lost and is itself an addition, which gives two entries. A bare drei gives only the
    // loss.
    const Miss misses[] = {
        { german, "Ich wollte sagen, dass wir das Meeting am Donnerstag mit Herrn Becker verschieben müssen, weil ich vorher einen Arzttermin habe.", S::rephrase, { "halb drei" }, "a dropped time" },
        { german, "Das Meeting am Donnerstag mit Herrn Becker verschieben wir auf drei.", S::rephrase, { "halb drei" }, "drei alone is not halb drei" },
        { german, "Das Meeting am Donnerstag mit Herrn Becker verschieben wir auf 15:30.", S::rephrase, { "halb drei", "+15:30" }, "nor is 15:30" },
        { "The price stays at 12,400 euros for the first year.", "The price stays the same for the first year.", S::rephrase, { "12,400" }, "a dropped amount" },
        { german, dropped, S::rephrase, { "Becker" }, "a dropped name" },
        { german, dropped, S::email, { "Becker" }, "from an email too" },
        { german, dropped, S::shorter, {}, "but shorter may drop a name" },
        { german, "Das Meeting verschieben wir.", S::shorter, { "Donnerstag", "halb drei" }, "and never a date or a time" },
        { "Let's meet on Thursday.", "Let's meet on Thursday at 10.", S::rephrase, { "+10" }, "an invented number" },
        { "Thanks for the slides.", "Thanks for the slides, Tom.", S::rephrase, { "+Tom" }, "an invented name" },
        { "Hallo, danke für die Unterlagen.", "Sehr geehrter Herr Müller,\n\ndanke für die Unterlagen.\n\n[Name]", S::email, { "+Müller" }, "an email's made-up surname" },
    };
    for (const auto& row : misses)
        checks.expect(kept(row.take, row.rewrite, row.style), row.expected, row.label);
    // 14:35 is the right time, yet the guard cannot match it to this wording and reports a miss.
    // When in doubt it prefers the take as spoken to a rewrite it cannot confirm. Only the
    // presence of a miss is checked, not its text.
    checks.expect(kept("Treffen um fünf nach halb drei.", "Treffen um 14:35.").empty(), false,
        "a form it does not know is a miss");

    checks.heading("RephraseGuard.verdict");
    // No verdict means nothing is amiss, and it stays nullopt here so that it cannot be mistaken
    // for an empty note.
    auto note = [](std::string_view take, std::string_view rewrite, RephraseStyle style) {
        auto verdict = RephraseGuard::verdict(take, rewrite, style);
        return verdict ? std::optional(verdict->note) : std::nullopt;
    };
    auto log = [](std::string_view take, std::string_view rewrite, RephraseStyle style) {
        auto verdict = RephraseGuard::verdict(take, rewrite, style);
        return verdict ? std::optional(verdict->log) : std::nullopt;
    };
    const std::string lostTime = "Ich wollte sagen, dass wir das Meeting am Donnerstag mit Herrn Becker verschieben müssen, weil ich vorher einen Arzttermin habe.";
    checks.expect(note(german, lostTime, S::rephrase), std::optional<std::string>("the rewrite dropped halb drei"),
        "the note names the first fact lost");
    checks.expect(log(german, lostTime, S::rephrase), std::optional<std::string>("1 fact: dropped number word"),
        "the log, its kind");
    // Becker and halb drei are both gone, hence two facts, each logged by kind. The log line
    // leaves out the words themselves, which come from what the user said.
    checks.expect(log(german, "Das Meeting am Donnerstag verschieben wir.", S::rephrase),
        std::optional<std::string>("2 facts: dropped name, dropped number word"), "and the count, never the words");
    checks.expect(note("Let's meet on Thursday.", "Let's meet on Thursday at 10.", S::email),
        std::optional<std::string>("the rewrite added 10"), "a made-up fact is named as added");
    checks.expect(!RephraseGuard::verdict(german, german, S::rephrase).has_value(), true, "nothing lost: typed");
}

// Runs only when asked for, and returns without a failed check when the model reports a problem,
// so a machine without it can still pass. It first times each ramble once, then repeats the first
// with a prewarmed session, and last tallies how the guard judges repeated rewrites.
void live(Context& c, bool model)
{
    auto& out = c.checks.out();
    if (!model) {
        out << "\nApple's model, live — skipped: needs --model\n";
        return;
    }
    out << "\nApple's model, live\n";
    auto& languageModel = c.env.platform().languageModel;
    if (auto problem = AppleRephrase::problem(languageModel)) {
        out << "  " << problem->detail() << " — nothing to measure\n";
        return;
    }
    // A model that answers: every ramble timed, then the guard over repeated runs.
    using Clock = std::chrono::steady_clock;
    // A failure becomes text that starts with "(failed", so one bad rewrite does not end the run.
    // The check in the loop below looks for that prefix, so the two must change together. The time
    // covers failed calls as well.
    auto timed = [&](const std::string& text, RephraseStyle style, const std::optional<AppleRephrase::Warm>& warm) {
        const auto start = Clock::now();
        std::string output;
        try {
            output = Rephrase::clean(AppleRephrase::rewrite(languageModel, text, style, warm));
        } catch (const std::exception& error) {
            output = std::string("(failed: ") + error.what() + ")";
        }
        return std::pair(output, std::chrono::duration<double>(Clock::now() - start).count());
    };
    int n = 0;
    for (const auto& ramble : rambles()) {
        ++n;
        auto [output, seconds] = timed(ramble.text, ramble.style, std::nullopt);
        out << fmt::format("\n  [{} · {}] {:.2f}s{}\n  in:  {}\n  out: {}\n", n, rawValue(ramble.style), seconds,
            n == 1 ? " (the first call: the model loads)" : "", ramble.text, replaced(output, "\n", "\n       "));
        c.checks.expect(output.empty() || output.starts_with("(failed"), false,
            "a rewrite came back for ramble " + std::to_string(n));
    }
    // The session is made for the rephrase style because ramble 1, which is about to be repeated,
    // has that style. If the model reports a problem by now, warm stays empty.
    std::optional<AppleRephrase::Warm> warm;
    if (!AppleRephrase::problem(languageModel)) {
        warm = AppleRephrase::Warm { RephraseStyle::rephrase, AppleRephrase::session(languageModel, RephraseStyle::rephrase) };
        warm->session->prewarm();
        // The pause gives the prewarming time to take effect and lies before timed starts its
        // clock, so it does not count towards the result.
        c.env.platform().clock.sleepFor(platform::Seconds(1.5), platform::ClockKind::continuous);
    }
    auto again = timed(rambles()[0].text, RephraseStyle::rephrase, warm);
    out << fmt::format("\n  ramble 1 again, its session prewarmed 1.5 s before: {:.2f}s\n", again.second);

    constexpr int kRuns = 10;
    out << "\nRephraseGuard on Apple's model, " << kRuns << " runs a ramble\n";
    // Takes halb drei, 14:30, 2:30 and the same with a dot. The word boundaries keep 12:30 from
    // passing as 2:30.
    const std::regex time("halb drei|\\b(14|2)[:.]30\\b");
    n = 0;
    for (const auto& ramble : rambles()) {
        ++n;
        int typed = 0, keptBack = 0, other = 0, timeless = 0;
        for (int run = 1; run <= kRuns; ++run) {
            auto race = RephraseRace::make();
            auto [text, fallback] = Rephrase::outcome(ramble.text, 30, race, c.env.platform().clock,
                [&](std::stop_token stop) { return AppleRephrase::rewrite(languageModel, ramble.text, ramble.style, {}, stop); });
            const std::string shown = replaced(text, "\n", " ⏎ ");
            const std::string head = "  [" + std::to_string(n) + "] " + std::to_string(run) + ": ";
            // A fallback comes first, because then there is no rewrite for the guard to judge.
            // Each run raises exactly one of other, keptBack and typed, so the three add up to
            // kRuns for every ramble. timeless counts a part of typed, not a fourth outcome.
            if (fallback) {
                ++other;
                out << head << "Typed as spoken · " << fallback->reason() << "\n";
            } else if (auto verdict = RephraseGuard::verdict(ramble.text, text, ramble.style)) {
                ++keptBack;
                out << head << "✋ " << verdict->note << " · " << verdict->log << "\n      " << shown << "\n";
            } else {
                ++typed;
                out << head << "typed · " << shown << "\n";
                // A second opinion on the guard: the rewrite has passed it, and the pattern looks
                // for the time on its own. Only the fourth ramble contains halb drei, so timeless
                // stays 0 for the others.
                if (ramble.text.find("halb drei") != std::string::npos && !std::regex_search(text, time))
                    ++timeless;
            }
        }
        out << "  [" << n << " · " << rawValue(ramble.style) << "] typed " << typed << ", kept as spoken by the guard "
            << keptBack << ", other fallbacks " << other << "\n";
        // The tallies are only printed, as they depend on what the model writes. This is the one
        // firm demand on the repeated runs, and it also holds if the guard kept every rewrite
        // back.
        if (ramble.text.find("halb drei") != std::string::npos)
            c.checks.expect(timeless, 0, "no rewrite of the halb drei ramble was typed without its time");
    }
}

} // namespace velmot::rephrasecheck
