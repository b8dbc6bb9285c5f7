/*
 * Runs the rephrase section of the self-test and holds three of its check groups: trigger
 * matching, the take's text pipeline and the cleaning of model replies. section sets up a
 * simulated environment and a scratch settings file, then passes one Context to each group in
 * turn, so the groups share the same Checks, machine and folder and run in a fixed order. The
 * groups here are mostly tables of input, expected output and label. Where a result has two parts,
 * style and text, both are folded into one string such as "email: Thanks", so that a single
 * comparison covers them.
 */
#include "velmot/selftest/rephrase/Rephrase.hpp"

#include "velmot/core/Config.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/selftest/kit/ScratchFolder.hpp"
#include "velmot/selftest/kit/SelfTest.hpp"
#include "velmot/take/TakeSession.hpp"
#include "velmot/text/RephraseSettings.hpp"
#include "velmot/text/RephraseTrigger.hpp"
#include "velmot/text/TextCleaner.hpp"
#include "velmot/text/VocabularyCorrector.hpp"

namespace velmot {

namespace rephrasecheck {

namespace {

using Words = std::map<RephraseStyle, std::vector<std::string>>;

// A table row whose expected field has two readings: in triggers it is the folded "style: text" or
// "none", in cleaning it is the cleaned reply itself. The pointers refer to string literals, so
// rows can be copied without owning anything.
struct Sample {
    const char* text;
    const char* expected;
    const char* label;
};

// Folds a match into one string: the style's raw value, a colon, and the text left once the
// trigger is off. "thanks, as e-mail" gives "email: thanks", and a take without a trigger gives
// "none", so a row fails if either the style or the remaining text is wrong.
std::string outcome(std::string_view text, const Words& words)
{
    auto match = RephraseTrigger::match(text, words);
    return match ? std::string(rawValue(match->style)) + ": " + match->text : "none";
}

} // namespace

// Lets two fallbacks be compared through their log text. A missing fallback stays nullopt, so it
// remains distinct from any logged text, even an empty one.
std::optional<std::string> printed(const std::optional<RephraseFallback>& fallback)
{
    return fallback ? std::optional(fallback->logged()) : std::nullopt;
}

// The locals are destroyed in reverse order, so the environment variable is restored before the
// simulated environment and the scratch folder go. Keep the folder first: the settings path points
// into it, and the groups write there through Context.
void section(Checks& checks, bool model)
{
    const ScratchFolder scratch("velmot-selftest-rephrase-");
    // Nothing of the person's machine: a home of its own, the settings in the scratch folder and
    // put back afterwards.
    platform::sim::SimEnvironment env;
    const platform::ScopedEnv config("VELMOT_CONFIG", (scratch.path() / "config.json").string());
    // The settings path has to be redirected before this write, otherwise the value would land in
    // whichever settings file was in effect until then.
    Config::set("rephrase_model", "omlx:selftest");
    Context context { checks, env, scratch.path() };
    triggers(context);
    pipeline(context);
    modifier(context);
    fallbacks(context);
    interrupted(context);
    cleaning(context);
    omlx(context);
    settings(context);
    overlay(context);
    factGuard(context);
    // The model flag goes to this group alone, so the groups before it run the same way with or
    // without an on-device model.
    live(context, model);
}

// Matches against the words of a default-constructed RephraseSettings, so changing those defaults
// can change these results. Together the tables pin down one rule: a trigger counts only at the
// end of the take, after a pause mark, and with some text before it.
void triggers(Context& c)
{
    const Words defaults = RephraseSettings().words;
    // Runs one table under its own heading. Each row is independent, since match gets nothing but
    // the text and the same default words.
    auto table = [&](std::string_view heading, std::initializer_list<Sample> rows) {
        c.checks.heading(heading);
        for (const auto& row : rows)
            c.checks.expect(outcome(row.text, defaults), std::string(row.expected), row.label);
    };
    // Case, trailing punctuation, surrounding quotes and separators inside a phrase do not matter:
    // "as, email," is read as "as email". What comes back keeps the speaker's own spelling and
    // case, so only the trigger and the mark that set it off are cut away.
    table("RephraseTrigger.match",
        {
            { "Thanks for the slides, rephrase.", "rephrase: Thanks for the slides", "rephrase, after a comma" },
            { "Hi Tom, thanks for the slides. As email.", "email: Hi Tom, thanks for the slides.", "as email: the full stop before it is the sentence's, and stays" },
            { "Hi Tom, thanks for the slides, shorter", "shorter: Hi Tom, thanks for the slides", "shorter" },
            { "thanks for the slides, AS EMAIL!", "email: thanks for the slides", "any case, trailing punctuation" },
            { "thanks for the slides, “as email.”", "email: thanks for the slides", "in quotes" },
            { "thanks for the slides, as, email,", "email: thanks for the slides", "Parakeet's commas between the words" },
            { "thanks for the slides. As an email.", "email: thanks for the slides.", "as an email" },
            { "thanks for the slides, as e-mail", "email: thanks for the slides", "as e-mail" },
            { "thanks for the slides. As E Mail.", "email: thanks for the slides.", "as E Mail" },
            { "thanks for the slides; as mail", "email: thanks for the slides", "as mail, after a semicolon" },
        });
    // What becomes of the pause depends on the mark. A full stop, question mark, exclamation mark
    // or row of dots belongs to the sentence and stays, while a colon, spaced hyphen or dash goes
    // together with the spaces around it. So "We ship on Friday! Shorter." keeps its exclamation
    // mark, but "We ship on Friday - shorter." ends at "Friday".
    table("RephraseTrigger.match — the pause, as Parakeet and Whisper write it",
        {
            { "Can you send me the invoice. As email.", "email: Can you send me the invoice.", "a full stop" },
            { "Can you send me the invoice? As email.", "email: Can you send me the invoice?", "a question mark" },
            { "We ship on Friday! Shorter.", "shorter: We ship on Friday!", "an exclamation mark" },
            { "We ship on Friday: shorter", "shorter: We ship on Friday", "a colon" },
            { "We ship on Friday... shorter.", "shorter: We ship on Friday...", "Whisper's three dots" },
            { "We ship on Friday… shorter", "shorter: We ship on Friday…", "an ellipsis" },
            { "Wir verschieben das Meeting mit Herrn Becker – umformulieren", "rephrase: Wir verschieben das Meeting mit Herrn Becker", "an en dash" },
            { "We ship on Friday - shorter.", "shorter: We ship on Friday", "Whisper's spaced hyphen" },
            { "We ship on Friday — shorter", "shorter: We ship on Friday", "an em dash" },
        });
    // The words of both languages are tried on every take, whatever language it is in, which the
    // two mixed rows at the end show.
    table("RephraseTrigger.match — German",
        {
            { "Ich komme morgen um zehn, umformulieren.", "rephrase: Ich komme morgen um zehn", "umformulieren" },
            { "Hallo Anna, ich komme morgen. Als E-Mail.", "email: Hallo Anna, ich komme morgen.", "als E-Mail" },
            { "Hallo Anna, ich komme morgen, als Mail", "email: Hallo Anna, ich komme morgen", "als Mail" },
            { "Hallo Anna, ich komme morgen, als eine E-Mail", "email: Hallo Anna, ich komme morgen", "als eine E-Mail" },
            { "Das Meeting war zu lang, Kürzer!", "shorter: Das Meeting war zu lang", "kürzer" },
            { "Das Angebot ist zu teuer, as email.", "email: Das Angebot ist zu teuer", "an English trigger in German dictation" },
            { "We need it by Friday, umformulieren", "rephrase: We need it by Friday", "and a German one in English" },
        });
    // The rows fail to match for different reasons: the words stand mid-sentence, no pause comes
    // before them, nothing comes before them, or the phrase is incomplete or has something after
    // it. A hyphen counts as a pause only with spaces around it, so neither "follow-up shorter"
    // nor "follow-shorter" has one.
    table("RephraseTrigger.match — not a trigger",
        {
            { "Please rephrase the second paragraph.", "none", "rephrase mid-sentence is a word" },
            { "Send it as email tomorrow.", "none", "as email mid-sentence is words" },
            { "Kannst du das kürzer machen?", "none", "kürzer mid-sentence" },
            { "Can you send me the invoice as an email?", "none", "as an email at the end, with no pause: words" },
            { "The days are getting shorter.", "none", "shorter at the end, with no pause" },
            { "Der Weg ist kürzer.", "none", "kürzer at the end, with no pause" },
            { "Ich schicke es als E-Mail", "none", "als E-Mail, with no pause" },
            { "Bitte noch einmal umformulieren", "none", "umformulieren, with no pause" },
            { "the follow-up shorter", "none", "a hyphen inside a word before it is no pause" },
            { "the follow-shorter", "none", "nor one joining the trigger on" },
            { "He said “shorter”", "none", "nor a quote alone" },
            { "Rephrase.", "none", "a take that is only the trigger is typed" },
            { "as email", "none", "and so is one that is only the phrase" },
            { "thanks, as email a", "none", "an article after the phrase is no phrase" },
            { "thanks, email", "none", "half the phrase is not the phrase" },
            { "I sent the mail", "none", "mail alone is not as email" },
        });
    // Punctuation and case are ignored in the configured word as well as in the spoken text, which
    // is how "TL;DR" meets "tl dr".
    c.checks.expect(outcome("thanks, tl dr", { { RephraseStyle::shorter, { "TL;DR" } } }), std::string("shorter: thanks"),
        "words of one's own, punctuated as typed");
    // The map passed in stands alone and is not merged with the defaults: "shorter" is a default
    // trigger, yet an empty list here leaves nothing to match.
    c.checks.expect(outcome("thanks, shorter", { { RephraseStyle::shorter, {} } }), std::string("none"),
        "a style with no words is never asked for");
}

// Checks that prepare takes off the stop phrase, then the trigger, and only then polishes what is
// left. The vocabulary is picked so that polishing ruins a trigger, which makes a wrong order show
// up in the results.
void pipeline(Context& c)
{
    c.checks.heading("TakeSession.prepare — the order");
    const auto file = c.folder / "vocabulary.txt";
    // Both entries are near enough to trigger words for the corrector to replace them. The two
    // polish checks below establish that first; without it the order rows could pass whichever
    // step came first.
    PrivateFile::write("Emil\nShorten\n", file);
    const auto vocabulary = VocabularyCorrector::load(file);
    // A failed load is recorded as a failing check and ends the group here, because polish and the
    // rows after it dereference the vocabulary.
    if (!vocabulary) {
        c.checks.expect(false, true, "the vocabulary loads");
        return;
    }
    // Removes fillers before correcting words. It refers to the local vocabulary, so it must not
    // outlive this function.
    auto polish = [&](std::string_view text) { return vocabulary->correct(TextCleaner::removeFillers(std::string(text))); };
    c.checks.expect(polish("thanks, as email"), std::string("Thanks, as Emil"), "the vocabulary alone turns email into Emil");
    c.checks.expect(polish("make it shorter"), std::string("Make it Shorten"), "and shorter into Shorten");

    // The two requests differ only in whether the modifier was held. The rows below keep
    // references to them, so they have to be named objects that outlive the tables, not
    // temporaries.
    const RephraseRequest loose { RephraseSettings(), false, std::nullopt };
    const RephraseRequest held { RephraseSettings(), true, std::nullopt };
    const std::optional<std::string> stop = "over and out";
    struct Row {
        const char* take;
        std::optional<std::string> stopPhrase;
        const RephraseRequest& request;
        const char* expected;
        const char* label;
    };
    // Traced for the third row: ", over and out." comes off first, which leaves "as email" at the
    // end; that sets the style to email and comes off too, so polish sees only "Hi Tom, thanks for
    // the slides" and finds no email to turn into Emil. With the modifier held, a spoken trigger
    // still names the style, and rephrase is used only when there is none. In the last row nothing
    // but a filler stands before the trigger, so there is nothing to rewrite and the word itself
    // is typed.
    const Row rows[] = {
        { "Um, hi Tom, thanks for the slides, as email", stop, loose, "email: Hi Tom, thanks for the slides", "the trigger comes off before the vocabulary sees it; the filler after" },
        { "Um, the build failed again, shorter.", stop, loose, "shorter: The build failed again", "shorter, the same" },
        { "Hi Tom, thanks for the slides, as email, over and out.", stop, loose, "email: Hi Tom, thanks for the slides", "the stop phrase comes off first, then the trigger" },
        { "Hi Tom, thanks, over and out, as email", stop, loose, "email: Hi Tom, thanks, over and out", "said the other way round, the stop phrase is not at the end, and stays" },
        { "Hi Tom, thanks for the slides, as email, over and out.", std::nullopt, loose, "none: Hi Tom, thanks for the slides, as Emil, over and out.", "with no stop phrase, nothing ends in a trigger" },
        { "Ich wollte nur sagen, äh, dass das Angebot zu teuer ist, als E-Mail.", stop, loose, "email: Ich wollte nur sagen, dass das Angebot zu teuer ist", "German, a filler removed after the trigger came off" },
        { "Please rephrase the second paragraph.", stop, loose, "none: Please rephrase the second paragraph.", "a word in mid-sentence passes through untouched" },
        { "so um the build failed", stop, held, "rephrase: So the build failed", "the modifier asks for rephrase" },
        { "thanks, as email", stop, held, "email: Thanks", "and a trigger said as well names the style" },
        { "Can you send me the invoice as an email?", stop, held, "rephrase: Can you send me the invoice as an Emil?", "with no pause before it, the modifier rewrites every word said" },
        { "Can you send me the invoice as an email?", stop, loose, "none: Can you send me the invoice as an Emil?", "and without it, every word is typed" },
        { "Um, rephrase.", stop, loose, "none: Rephrase.", "a trigger with only a filler before it is the whole take, typed" },
    };
    for (const auto& row : rows) {
        auto prepared = TakeSession::prepare(row.take, row.stopPhrase, row.request, polish);
        std::string style = prepared.style ? std::string(rawValue(*prepared.style)) : "none";
        c.checks.expect(style + ": " + prepared.text, std::string(row.expected), row.label);
    }

    c.checks.heading("TakeSession.prepare — what Copy Last Transcript keeps");
    // Polishes with removeFillers alone, so the vocabulary cannot alter the trigger words that
    // these rows expect to find in the kept text.
    auto spoken = [&](std::string_view take, const RephraseRequest& request) {
        auto fillersOnly = [](std::string_view text) { return TextCleaner::removeFillers(std::string(text)); };
        return TakeSession::prepare(std::string(take), stop, request, fillersOnly).spoken;
    };
    struct Kept {
        const char* take;
        const RephraseRequest& request;
        const char* expected;
        const char* label;
    };
    // spoken keeps the trigger that text loses, but not the stop phrase or the fillers. The first
    // row therefore ends in "as email" here, while the text prepared for such a take ends at
    // "slides".
    const Kept kept[] = {
        { "Um, hi Tom, thanks for the slides, as email, over and out.", loose, "Hi Tom, thanks for the slides, as email", "the take with its trigger, the stop phrase and fillers gone as for any take" },
        { "Um, the build failed again. Shorter.", loose, "The build failed again. Shorter.", "shorter, the same" },
        { "so um the build failed", held, "So the build failed", "the modifier: the take as said" },
        { "The days are getting shorter.", loose, "The days are getting shorter.", "no trigger: the same as typed" },
    };
    for (const auto& row : kept)
        c.checks.expect(spoken(row.take, row.request), std::string(row.expected), row.label);
}

// The cleaner must remove what a model wraps around a rewrite without touching the same characters
// where the speaker means them, so rows that strip something are set against lookalikes that must
// come back unchanged.
void cleaning(Context& c)
{
    c.checks.heading("Rephrase.clean");
    // The lookalikes rule out simple tests. "\"Hi,\" he said, \"thanks.\"" begins and ends with a
    // quote, yet the quotes do not enclose the whole text; "Here are the three points:" ends in a
    // colon but announces no rewrite; and the underscores in snake_case_name are not the pair
    // around "__slides__".
    const Sample rows[] = {
        { "Here is the rewritten text:\n\nI think we should move the call.", "I think we should move the call.", "a preamble line" },
        { "Sure! Here's the email:\n\nHi Anna,\n\nThanks.", "Hi Anna,\n\nThanks.", "a cheerful one" },
        { "Hier ist die überarbeitete Fassung:\n\nIch komme morgen.", "Ich komme morgen.", "a German one" },
        { "Rewrite: I think we should move the call.", "I think we should move the call.", "the examples' own label" },
        { "Transcript: The app crashed.", "The app crashed.", "or the other one, echoed" },
        { "Subject: Q3 figures\n\nHi Tom,\n\nCould you send them?", "Hi Tom,\n\nCould you send them?", "a subject line" },
        { "\"I think we should move the call.\"", "I think we should move the call.", "quotes around all of it" },
        { "„Ich komme morgen.“", "Ich komme morgen.", "German quotes" },
        { "**Hi Tom,**\n\nThanks for the __slides__.", "Hi Tom,\n\nThanks for the slides.", "bold" },
        { "## Update\nThe build is green.", "Update\nThe build is green.", "a heading" },
        { "```\nThe build is green.\n```", "The build is green.", "a code fence" },
        { "<think>short</think>\nThe build is green.", "The build is green.", "a reasoning block" },
        { "Here are the three points:\n- budget\n- launch", "Here are the three points:\n- budget\n- launch", "the speaker's own colon stays" },
        { "\"Hi,\" he said, \"thanks.\"", "\"Hi,\" he said, \"thanks.\"", "quotes inside stay" },
        { "snake_case_name and #1 priority", "snake_case_name and #1 priority", "underscores and a # that is no heading" },
        { "Transcript: so um the build failed\nRewrite: The build failed.", "The build failed.", "the examples' format, echoed" },
        { "Example 1\nTranscript: Hi Tom, um, thanks.\nRewrite: Hi Tom, thanks.\n\nExample 2\nTranscript: hallo anna\nRewrite: Hallo Anna,\n\ndanke.", "Hallo Anna,\n\ndanke.", "every example echoed: only what follows the last Rewrite:, its lines kept" },
        { "Transcript: x\nrewrite :  Done.", "Done.", "the label in any case and spacing" },
    };
    for (const auto& row : rows)
        c.checks.expect(Rephrase::clean(row.text), std::string(row.expected), row.label);
}

} // namespace rephrasecheck

void SelfTest::rephrase(Checks& checks, bool model) { rephrasecheck::section(checks, model); }

} // namespace velmot
