// The UX-take checks of the text: the vocabulary following its file, and fillers in German,
// English and mixed takes.

#include "velmot/selftest/take/UxTake.hpp"

#include "velmot/platform/PrivateFile.hpp"
#include "velmot/selftest/kit/ScratchFolder.hpp"
#include "velmot/text/TextCleaner.hpp"
#include "velmot/text/VocabularyCorrector.hpp"
#include "velmot/text/VocabularyFile.hpp"

#include <filesystem>

namespace velmot::uxtake {

namespace {

// One row of a filler check. The views point at string literals, so a row can be copied or kept
// without owning any text.
struct Case {
    std::string_view label;
    std::string_view input;
    std::string_view expected;
};

// Each row is cleaned on its own, so one failing row does not hide the others. The label goes
// along as the message, which lets a run of rows read as one sentence from top to bottom.
void removesFillers(Checks& checks, std::span<const Case> cases)
{
    for (const auto& c : cases)
        checks.expect(TextCleaner::removeFillers(std::string(c.input)), std::string(c.expected), c.label);
}

} // namespace

void vocabularyReload(Context& c)
{
    auto& checks = c.checks;
    namespace fs = std::filesystem;
    checks.heading("VocabularyFile");
    // Never the person's own vocabulary: a file of the check's own, gone with its folder.
    const ScratchFolder scratch("velmot-vocab-");
    const fs::path file = scratch.path() / "vocabulary.txt";
    // One object lives through the whole check, since refresh compares the file with what this
    // object saw before. The steps below depend on their order for the same reason.
    VocabularyFile vocabulary;
    // Gives no value when there is no corrector, so a failed refresh shows up as a mismatch
    // against the expected count and does not dereference null.
    auto terms = [&]() -> std::optional<int> {
        if (!vocabulary.corrector)
            return std::nullopt;
        return static_cast<int>(vocabulary.corrector->terms().size());
    };

    // The answer of refresh is whether something changed. Nothing was loaded and nothing is there,
    // so it is false and no error.
    checks.expect(vocabulary.refresh(file), false, "no file at launch is no dictionary");
    checks.expect(vocabulary.corrector == nullptr, true, "and nothing to correct with");

    PrivateFile::write("Canton", file);
    checks.expect(vocabulary.refresh(file), true, "a file created after launch is picked up at the next take");
    checks.expect(terms(), std::optional(1), "with its term");
    // Nothing was written between the two calls, so the second answers false. The corrector from
    // the first call is expected to stay in use between takes.
    checks.expect(vocabulary.refresh(file), false, "an unchanged file is not read again");

    PrivateFile::write("Canton\nMoltgraph", file);
    // The two writes can come so close together that the file system gives them the same
    // modification time. Five seconds are added so that the edit is sure to carry a different one;
    // without this the next check could fail now and then.
    fs::last_write_time(file, fs::file_time_type::clock::now() + std::chrono::seconds(5));
    checks.expect(vocabulary.refresh(file), true, "an edit is picked up by its modification time");
    checks.expect(terms(), std::optional(2), "with the new term");
    // Both words are misspelt by one letter, so this shows that the reloaded terms are used and
    // not just counted. The condition keeps a missing corrector from being called.
    checks.expect(
        vocabulary.corrector ? std::optional(vocabulary.corrector->correct("cantun and moltgrap")) : std::nullopt,
        std::optional<std::string>("Canton and Moltgraph"), "which corrects at once");

    fs::remove(file);
    // Going from a dictionary to none is a change too, so refresh answers true here, unlike at the
    // start, where the file was missing as well.
    checks.expect(vocabulary.refresh(file), true, "a deleted file drops the dictionary");
    checks.expect(vocabulary.corrector == nullptr, true, "entirely");
}

void fillersInTwoLanguages(Context& c)
{
    auto& checks = c.checks;
    checks.heading("TextCleaner.removeFillers, German and English");
    // “um” is an ordinary word in German and a filler in English, so most rows turn on which
    // language the take is read as. The expected texts also fix the first letter: “apples, um,
    // oranges and pears” comes back as “Apples, oranges and pears”, with a capital although the
    // filler stood in the middle.
    const Case cases[] = {
        { "German “um” before a time stays", "Wir treffen uns um 10 Uhr.", "Wir treffen uns um 10 Uhr." },
        { "and a separable verb's “um” before a full stop", "Ich ziehe nächste Woche um.",
            "Ich ziehe nächste Woche um." },
        { "and before a comma", "Er dreht sich um, und dann geht er.", "Er dreht sich um, und dann geht er." },
        { "and “um zu”", "Um zu gewinnen, müssen wir üben.", "Um zu gewinnen, müssen wir üben." },
        { "while “ähm” goes", "Ähm, wir treffen uns um 10 Uhr.", "Wir treffen uns um 10 Uhr." },
        { "an “äh” set off by commas after “um” takes both commas", "Ich komme um, äh, drei.", "Ich komme um drei." },
        { "elsewhere it leaves the comma “dass” needs", "Ich glaube, äh, dass er kommt.",
            "Ich glaube, dass er kommt." },
        { "and the one before “ob”", "Ich weiß nicht, öhm, ob er kommt.", "Ich weiß nicht, ob er kommt." },
        { "a word that starts with “äh” stays", "Ich bin ähnlich gut.", "Ich bin ähnlich gut." },
        { "a German take keeps every bare “um”", "Wir sind um, dann gehen wir.", "Wir sind um, dann gehen wir." },
        { "English “um” before a comma goes", "Um, I think so.", "I think so." },
        { "between commas, one comma stays for the list", "apples, um, oranges and pears",
            "Apples, oranges and pears" },
        { "and a bare English “um” goes anywhere, as it did", "I think um we should go.", "I think we should go." },
        { "MIT is not German “mit”", "We met at MIT, um, last spring.", "We met at MIT, last spring." },
        { "nor is one German word a German take", "Das Boot was great, um, really.", "Das Boot was great, really." },
        { "“umm” goes anywhere", "Umm I think so.", "I think so." },
        { "uhm and erm go", "Erm, is it uhm umbrella weather?", "Is it umbrella weather?" },
    };
    removesFillers(checks, cases);

    checks.heading("TextCleaner.readsGerman");
    // Label first, then the text with the expected answer. These rows test the language decision
    // by itself, so a failure here explains failures among the rows above that depend on it.
    const std::pair<std::string_view, std::pair<std::string_view, bool>> german[] = {
        { "two German words", { "Wir treffen uns", true } },
        { "one alone is not enough", { "Das Boot is a film", false } },
        { "one with a letter only German has is", { "Ich ziehe nächste Woche um", true } },
        { "an umlaut in a name without German words is not", { "Müller met us, um, at noon", false } },
        { "words in capitals are acronyms, not German", { "MIT and DAS", false } },
        { "a capital to start a sentence still counts", { "Mit dem Zug und dann", true } },
    };
    for (const auto& [label, row] : german)
        checks.expect(TextCleaner::readsGerman(row.first), row.second, label);
}

void mixedFillers(Context& c)
{
    auto& checks = c.checks;
    checks.heading("TextCleaner.removeFillers, a take that mixes German and English");
    // Both fillers stand between commas, and each pair of commas shrinks to one: “ist, um, also”
    // becomes “ist, also” and “Thursday, um, right” becomes “Thursday, right”.
    checks.expect(TextCleaner::removeFillers("Das Meeting ist, um, also, on Thursday, um, right?"),
        std::string("Das Meeting ist, also, on Thursday, right?"), "an “um” between commas goes in a German take too");
    // “Das” is one German word, and the umlaut in “ähm” must not count as the second sign. If it
    // did, the next row would be read as German and keep its bare “um”.
    checks.expect(TextCleaner::readsGerman("Das Boot, ähm, was great"), false, "“ähm” is no German evidence");
    const Case cases[] = {
        { "so a take German only by its “ähm” loses its bare “um”", "Das Boot, ähm, was great um really.",
            "Das Boot, was great really." },
        { "German “um” before a time stays", "Wir treffen uns um 10 Uhr.", "Wir treffen uns um 10 Uhr." },
        { "and a separable verb's “um”", "Ich ziehe um.", "Ich ziehe um." },
        { "and one before a comma", "Er dreht sich um, und dann geht er.", "Er dreht sich um, und dann geht er." },
        { "“äh” between commas leaves one", "Ich glaube, äh, dass er kommt.", "Ich glaube, dass er kommt." },
        { "“um, äh, drei” is “um drei”", "Ich komme um, äh, drei.", "Ich komme um drei." },
    };
    removesFillers(checks, cases);
}

} // namespace velmot::uxtake
