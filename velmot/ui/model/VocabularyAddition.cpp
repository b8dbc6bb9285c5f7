/*
 * Turns a text selection into one new line of the vocabulary file and words the result as a
 * sentence. Control runs from addSelection, which obtains a reading, through outcome to either
 * noSelection or add. There add reads the file, lets adding decide on the text alone, and saves
 * only on an Added verdict. The verdict carries the complete new file text, so deciding and
 * writing stay separate.
 */
#include "velmot/ui/model/VocabularyAddition.hpp"

#include "velmot/platform/Platform.hpp"
#include "velmot/platform/StateWrites.hpp"
#include "velmot/platform/Unicode.hpp"
#include "velmot/text/VocabularyCache.hpp"
#include "velmot/text/VocabularyCorrector.hpp"
#include "velmot/text/VocabularyText.hpp"

#include <unicode/uchar.h>

#include <memory>

namespace velmot {

namespace {

constexpr std::string_view kOpenQuote = "\u201C";
constexpr std::string_view kCloseQuote = "\u201D";
constexpr std::string_view kNoTrust = "Velmot needs Accessibility to read the selection";
constexpr std::string_view kNoFrontApp = "Select a word in any app first";
constexpr std::string_view kUnreadableFile = "Could not add it: Velmot can't read vocabulary.txt";
constexpr std::string_view kNotATerm = "Select a name or a few words, not a passage";
constexpr std::string_view kCouldNotAdd = "Could not add it: ";
constexpr std::string_view kUninstalling = "Velmot is being uninstalled";
constexpr std::string_view kThisApp = "This app";

bool holdsLineBreak(const icu::UnicodeString& text)
{
    // Steps by code point, so a character stored as two UTF-16 units is tested once and whole.
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1))
        if (unicode::isLineBreak(text.char32At(i)))
            return true;
    return false;
}

bool isTerm(const icu::UnicodeString& term)
{
    // A colon ends the name when nameOf reads a line, so a term "a:b" would come back as "a".
    if (term.isEmpty() || holdsLineBreak(term) || term.indexOf(u':') >= 0)
        return false;
    // There is one more bound than there are characters: 49 bounds mean 48 characters, the longest
    // term accepted.
    if (static_cast<int>(unicode::characterBounds(term).size()) - 1 > VocabularyAddition::kLongestTerm)
        return false;
    // The corrector's own idea of a word, so a term never holds more words than it can match.
    return VocabularyCorrector::wordCount(unicode::toUtf8(term)) <= VocabularyAddition::kMostWords;
}

// The name a file line gives, before any aliases; nothing for a comment or a blank line.
std::optional<icu::UnicodeString> nameOf(const icu::UnicodeString& rawLine)
{
    auto line = unicode::trimmedBlanks(rawLine);
    if (line.isEmpty() || line.startsWith(u"#"))
        return std::nullopt;
    // A leading colon is skipped, not taken as the end of the name: both ":kube: cube" and "kube:
    // cube" give "kube". A line of just ":" gives an empty name, which matches no term because
    // isTerm refuses empty ones.
    int32_t start = line.startsWith(u":") ? 1 : 0;
    int32_t colon = line.indexOf(u':', start);
    int32_t end = colon < 0 ? line.length() : colon;
    return unicode::trimmedBlanks(icu::UnicodeString(line, start, end - start));
}

bool fileNames(const icu::UnicodeString& text, const icu::UnicodeString& term)
{
    int32_t start = 0;
    // Runs one step past the last character, so a final line without a line break is compared too:
    // in "a\nb" the name "b" is looked at when i is 3.
    for (int32_t i = 0;; ++i) {
        bool atEnd = i >= text.length();
        if (!atEnd && !unicode::isLineBreak(text.charAt(i)))
            continue;
        // Two breaks in a row leave i equal to start, and the empty line is passed over.
        if (i > start) {
            auto name = nameOf(icu::UnicodeString(text, start, i - start));
            if (name && name->caseCompare(term, U_FOLD_CASE_DEFAULT) == 0)
                return true;
        }
        if (atEnd)
            return false;
        start = i + 1;
    }
}

std::string inQuotes(std::string_view term) { return std::string(kOpenQuote) + std::string(term) + std::string(kCloseQuote); }

} // namespace

VocabularyAddition VocabularyAddition::adding(std::string_view selection, std::string_view fileText)
{
    // Trimmed before the checks, so the limits and the search for a duplicate apply to exactly
    // what would be written.
    auto term = unicode::trimmedWithPunctuation(unicode::fromUtf8(selection));
    if (!isTerm(term))
        return { NotATerm {} };
    if (fileNames(unicode::fromUtf8(fileText), term))
        return { AlreadyThere { unicode::toUtf8(term) } };
    std::string text(fileText);
    // Without this, a last line lacking its newline would fuse with the term: "a" plus "b" must
    // become "a\nb\n". An empty file gets no blank first line.
    if (!text.empty() && !text.ends_with('\n'))
        text += '\n';
    auto written = unicode::toUtf8(term);
    text += written + '\n';
    return { Added { std::move(written), std::move(text) } };
}

std::string VocabularyAddition::add(std::string_view selection, const std::filesystem::path& url,
    platform::Platform& platform)
{
    // Declared outside the try because save needs this same read along with the new text.
    VocabularyText::Read read;
    try {
        read = VocabularyText::read(url);
    } catch (const std::exception&) {
        return std::string(kUnreadableFile);
    }
    auto verdict = adding(selection, read.text).verdict;
    if (std::holds_alternative<NotATerm>(verdict))
        return std::string(kNotATerm);
    if (auto* there = std::get_if<AlreadyThere>(&verdict))
        return inQuotes(there->term) + " is already in Vocabulary";
    // The other two verdicts have returned by now, so this get cannot throw.
    auto& added = std::get<Added>(verdict);
    // Nothing may be written back behind the uninstaller.
    if (platform::StateWrites::stopped.load())
        return std::string(kCouldNotAdd) + std::string(kUninstalling);
    try {
        VocabularyText::save(added.text, read, url);
    } catch (const std::exception& error) {
        return std::string(kCouldNotAdd) + error.what();
    }
    // Reached only after a successful save, so observers of the notification that reload the file
    // find the new term in it.
    VocabularyCache::prepare(url, platform.pool);
    platform.appCenter.post({ std::string(kFileChanged), nullptr, {} });
    return "Added " + inQuotes(added.term) + " to Vocabulary";
}

std::string VocabularyAddition::noSelection(const SelectedText::Reading& reading, std::string_view app)
{
    if (std::holds_alternative<SelectedText::NothingSelected>(reading))
        return "Select a word in " + std::string(app) + " first";
    if (std::holds_alternative<SelectedText::Unreadable>(reading))
        return std::string(app) + " doesn\u2019t share its selection with Velmot. Copy the word and add it in Settings \u203A Vocabulary.";
    // A reading with text does not get here from outcome, which hands it to add.
    return {};
}

std::string VocabularyAddition::outcome(const SelectedText::Reading& reading, const platform::RunningApp& app,
    const std::filesystem::path& url, platform::Platform& platform)
{
    if (auto* selected = std::get_if<SelectedText::Selected>(&reading))
        return add(selected->text, url, platform);
    return noSelection(reading, app.localizedName.value_or(std::string(kThisApp)));
}

void VocabularyAddition::addSelection(platform::Platform& platform, const std::filesystem::path& url,
    std::function<void(const std::string&)> report)
{
    // Every early exit reports and returns before report is moved into the delayed call below,
    // which keeps it to one report per action.
    if (!platform.permissions.accessibilityTrusted(false))
        return report(std::string(kNoTrust));
    auto app = platform.workspace.frontmost();
    if (!app)
        return report(std::string(kNoFrontApp));
    auto reading = SelectedText::read(platform.accessibility, app->pid);
    if (!std::holds_alternative<SelectedText::Unreadable>(reading))
        return report(outcome(reading, *app, url, platform));
    // Some apps build their tree only once asked; the second reading is reported whatever it is.
    platform.runLoop.postDelayed(platform::Seconds(kRetryDelay), platform::ClockKind::uptime,
        [&platform, url, app = *app, report = std::move(report)] {
            // Reads the process that was in front at first, even if another has come forward
            // since. The path and app are copies because this runs after addSelection has
            // returned; platform is held by reference and must outlive the delay.
            report(outcome(SelectedText::read(platform.accessibility, app.pid), app, url, platform));
        });
}

} // namespace velmot
