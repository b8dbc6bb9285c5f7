#include "velmot/text/VocabularyCorrector.hpp"

#include "velmot/platform/Environment.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/Unicode.hpp"
#include "velmot/text/VocabularyText.hpp"

#include <algorithm>
#include <deque>
#include <optional>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace velmot {

namespace fs = std::filesystem;
using icu::UnicodeString;

namespace {

// A byte-order mark or a zero-width space before a term is invisible in an editor; left in, it
// would be typed with the term. Blanks between them go too.
bool isLeadingMark(UChar32 c) { return c == 0xFEFF || c == 0x200B || c == u'\t' || u_charType(c) == U_SPACE_SEPARATOR; }

UnicodeString withoutLeadingMarks(const UnicodeString& line)
{
    int32_t start = 0;
    while (start < line.length() && isLeadingMark(line.charAt(start)))
        ++start;
    return UnicodeString(line, start);
}

// One word: letters, marks, digits, apostrophes and hyphens. "Node.js" is two words, "Wi-Fi" one,
// and "नमस्ते" one with its vowel signs: split at them, a matched term would be typed with its
// last sign twice.
bool inWord(UChar32 c) { return unicode::isWordCharacter(c) || c == u'\'' || c == 0x2019 || c == u'-'; }

std::vector<unicode::WordSpan> wordsOf(const UnicodeString& text) { return unicode::wordSpans(text, inWord); }

// The next word of the well-formed UTF-8 `text` at or after `from`.
struct ByteSpan {
    size_t start;
    size_t end;
};

std::optional<ByteSpan> nextWord(std::string_view text, size_t from)
{
    auto length = static_cast<int32_t>(text.size());
    auto at = static_cast<int32_t>(from);
    std::optional<ByteSpan> found;
    while (at < length) {
        int32_t start = at;
        UChar32 c;
        U8_NEXT(text.data(), at, length, c);
        if (!inWord(c)) {
            if (found)
                return found;
            continue;
        }
        if (!found)
            found = ByteSpan { static_cast<size_t>(start), 0 };
        found->end = static_cast<size_t>(at);
    }
    return found;
}

std::string normalizeWord(const UnicodeString& word)
{
    UnicodeString lower = unicode::lowercased(word);
    UnicodeString kept;
    for (int32_t i = 0; i < lower.length(); i = lower.moveIndex32(i, 1)) {
        UChar32 c = lower.char32At(i);
        if (unicode::isWordCharacter(c))
            kept.append(c);
    }
    // Composed, so that canonically equivalent spellings meet in the map and in comparisons.
    return unicode::toUtf8(unicode::composed(kept));
}

// The normal form of a phrase and its number of words.
std::pair<std::string, size_t> phraseForm(std::string_view phrase)
{
    UnicodeString text = unicode::fromUtf8(phrase);
    std::string form;
    size_t count = 0;
    for (auto word : wordsOf(text)) {
        std::string normal = normalizeWord(UnicodeString(text, word.start, word.end - word.start));
        if (normal.empty())
            continue;
        if (count++ > 0)
            form += ' ';
        form += normal;
    }
    return { form, count };
}

std::vector<UnicodeString> splitLines(const UnicodeString& text)
{
    std::vector<UnicodeString> lines;
    int32_t start = 0;
    for (int32_t i = 0; i < text.length(); ++i) {
        if (!unicode::isLineBreak(text.charAt(i)))
            continue;
        if (i > start)
            lines.emplace_back(text, start, i - start);
        start = i + 1;
    }
    if (text.length() > start)
        lines.emplace_back(text, start, text.length() - start);
    return lines;
}

template <class Characters> bool editDistanceAtMostOne(const Characters& a, const Characters& b)
{
    size_t la = a.size();
    size_t lb = b.size();
    if (la == lb) {
        size_t differences[2];
        size_t count = 0;
        for (size_t i = 0; i < la; ++i) {
            if (a.at(i) == b.at(i))
                continue;
            if (count == 2)
                return false;
            differences[count++] = i;
        }
        if (count <= 1)
            return true;
        size_t p = differences[0];
        return differences[1] == p + 1 && a.at(p) == b.at(p + 1) && a.at(p + 1) == b.at(p);
    }
    if (la + 1 != lb && lb + 1 != la)
        return false;
    const Characters& longer = la > lb ? a : b;
    const Characters& shorter = la > lb ? b : a;
    size_t i = 0;
    while (i < shorter.size() && longer.at(i) == shorter.at(i))
        ++i;
    for (size_t j = i; j < shorter.size(); ++j) {
        if (longer.at(j + 1) != shorter.at(j))
            return false;
    }
    return true;
}

// Polynomial hashes modulo the prime 2^61 - 1. A form with a stretch left out is put together from
// the hashes of what comes before and after it, so all the near-miss forms of a term or a word
// cost one pass over it, not one each. A collision only brings a candidate that the checks refuse.
constexpr uint64_t kModulus = (uint64_t { 1 } << 61) - 1;
constexpr uint64_t kBase = 1'000'003;
__extension__ typedef unsigned __int128 Wide;

uint64_t reduced(Wide value)
{
    uint64_t folded = static_cast<uint64_t>(value & kModulus) + static_cast<uint64_t>(value >> 61);
    folded = (folded & kModulus) + (folded >> 61);
    return folded >= kModulus ? folded - kModulus : folded;
}

uint64_t timesMod(uint64_t a, uint64_t b) { return reduced(static_cast<Wide>(a) * b); }

// Hands `use` the hash of the normal form `text` (its characters at `bounds`) and of each form of
// it with one character left out.
template <class Use> void forEachNearMissForm(std::string_view text, std::span<const size_t> bounds, Use use)
{
    // prefix[i]: the hash of the first i bytes; each byte counts one more than its value, so that
    // leading zeros would still count.
    std::vector<uint64_t> prefix(text.size() + 1, 0);
    for (size_t i = 0; i < text.size(); ++i)
        prefix[i + 1] = reduced(static_cast<Wide>(prefix[i]) * kBase + static_cast<unsigned char>(text[i]) + 1);
    const uint64_t whole = prefix[text.size()];
    use(whole);
    // Without the bytes [from, to): whole + (prefix[from] - prefix[to]) * kBase^(size - to). The
    // characters are taken from the last, so that the power grows as they go.
    uint64_t power = 1;
    size_t powerAt = text.size();
    for (size_t i = bounds.size() - 1; i-- > 0;) {
        size_t from = bounds[i];
        size_t to = bounds[i + 1];
        for (; powerAt > to; --powerAt)
            power = timesMod(power, kBase);
        uint64_t difference = prefix[from] + kModulus - prefix[to];
        use(reduced(static_cast<Wide>(difference) * power + whole));
    }
}

} // namespace

fs::path VocabularyCorrector::defaultURL(const fs::path& home)
{
    return home / "Library/Application Support/Velmot/vocabulary.txt";
}

fs::path VocabularyCorrector::defaultURL() { return defaultURL(platform::Environment::home()); }

fs::path VocabularyCorrector::legacyURL(const fs::path& home) { return home / ".config/velmot/vocabulary.txt"; }

fs::path VocabularyCorrector::legacyURL() { return legacyURL(platform::Environment::home()); }

fs::path VocabularyCorrector::resolvedURL()
{
    std::error_code error;
    auto preferred = defaultURL();
    return fs::exists(preferred, error) ? preferred : legacyURL();
}

std::string VocabularyCorrector::normalize(std::string_view word) { return normalizeWord(unicode::fromUtf8(word)); }

std::string VocabularyCorrector::normalizedPhrase(std::string_view phrase) { return phraseForm(phrase).first; }

size_t VocabularyCorrector::wordCount(std::string_view text) { return wordsOf(unicode::fromUtf8(text)).size(); }

std::vector<VocabularyLine> VocabularyCorrector::lines(std::string_view text)
{
    std::vector<VocabularyLine> entries;
    for (const auto& raw : splitLines(unicode::fromUtf8(text))) {
        UnicodeString line = unicode::trimmedBlanks(withoutLeadingMarks(raw));
        if (line.isEmpty() || line.startsWith(u"#"))
            continue;
        int32_t colon = line.indexOf(u':');
        VocabularyLine entry;
        entry.term = unicode::toUtf8(unicode::trimmedBlanks(colon < 0 ? line : UnicodeString(line, 0, colon)));
        if (entry.term.empty())
            continue;
        if (colon >= 0) {
            UnicodeString rest(line, colon + 1);
            int32_t start = 0;
            while (start <= rest.length()) {
                int32_t comma = rest.indexOf(u',', start);
                int32_t end = comma < 0 ? rest.length() : comma;
                auto alias = unicode::trimmedBlanks(UnicodeString(rest, start, end - start));
                if (!alias.isEmpty())
                    entry.aliases.push_back(unicode::toUtf8(alias));
                start = end + 1;
            }
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// A line names a term when, past its leading marks, it holds something that starts neither a
// comment nor an empty term: the first character alone decides.
size_t VocabularyCorrector::termCount(std::string_view text)
{
    size_t count = 0;
    bool lineStart = true; // among the current line's leading marks
    auto length = static_cast<int32_t>(text.size());
    for (int32_t at = 0; at < length;) {
        UChar32 c;
        U8_NEXT(text.data(), at, length, c);
        if (unicode::isLineBreak(c))
            lineStart = true;
        else if (lineStart && (c < 0 || !isLeadingMark(c))) {
            lineStart = false;
            if (c != u'#' && c != u':')
                ++count;
        }
    }
    return count;
}

uint32_t VocabularyCorrector::wordId(std::string_view normal) const
{
    auto found = wordIds_.find(std::string(normal));
    return found == wordIds_.end() ? kNone : found->second;
}

uint32_t VocabularyCorrector::child(uint32_t node, uint32_t word) const
{
    auto found = children_.find((uint64_t { node } << 32) | word);
    return found == children_.end() ? kNone : found->second;
}

// A later phrase with the same normal form replaces an earlier one, as the file is read.
void VocabularyCorrector::addPhrase(std::string_view phrase, size_t termIndex)
{
    UnicodeString text = unicode::fromUtf8(phrase);
    uint32_t node = kRoot;
    size_t count = 0;
    for (auto span : wordsOf(text)) {
        std::string normal = normalizeWord(UnicodeString(text, span.start, span.end - span.start));
        if (normal.empty())
            continue;
        auto word = wordIds_.try_emplace(std::move(normal), static_cast<uint32_t>(wordIds_.size())).first;
        auto [edge, newEdge] = children_.try_emplace((uint64_t { node } << 32) | word->second,
            static_cast<uint32_t>(phraseTerm_.size()));
        if (newEdge)
            phraseTerm_.push_back(kNone);
        node = edge->second;
        ++count;
    }
    if (count == 0)
        return;
    phraseTerm_[node] = static_cast<uint32_t>(termIndex);
    maxWords_ = std::max(maxWords_, count);
}

std::optional<VocabularyCorrector> VocabularyCorrector::parse(std::string_view text)
{
    VocabularyCorrector corrector;
    for (auto& entry : lines(text)) {
        Term term { entry.term, normalize(entry.term) };
        auto bounds = unicode::characterBounds(term.normalized);
        if (bounds.size() > 4) {
            auto index = static_cast<uint32_t>(corrector.terms_.size());
            forEachNearMissForm(term.normalized, bounds,
                [&](uint64_t form) { corrector.nearMissForms_.emplace_back(form, index); });
        }
        corrector.termBounds_.push_back(std::move(bounds));
        size_t index = corrector.terms_.size();
        corrector.terms_.push_back(std::move(term));
        corrector.addPhrase(entry.term, index);
        for (const auto& alias : entry.aliases)
            corrector.addPhrase(alias, index);
    }
    if (corrector.terms_.empty())
        return std::nullopt;
    std::sort(corrector.nearMissForms_.begin(), corrector.nearMissForms_.end());
    corrector.nearMissForms_.erase(
        std::unique(corrector.nearMissForms_.begin(), corrector.nearMissForms_.end()), corrector.nearMissForms_.end());
    return corrector;
}

std::optional<VocabularyCorrector> VocabularyCorrector::load(const fs::path& url)
{
    std::error_code error;
    if (!fs::exists(url, error))
        return std::nullopt;
    // Takes run without a file that is there but cannot be had; the log keeps why.
    const auto unreadable = [&](std::string_view reason) {
        logStamped("could not read the vocabulary " + url.string() + ": " + std::string(reason));
        return std::nullopt;
    };
    std::optional<std::string> text;
    try {
        text = VocabularyText::decode(PrivateFile::read(url, PrivateFile::Limit::document));
    } catch (const std::exception& error) {
        return unreadable(error.what());
    }
    if (!text)
        return unreadable(VocabularyText::Unreadable().what());
    return parse(*text);
}

const std::string* VocabularyCorrector::fuzzyMatch(std::string_view normal) const
{
    auto wordBounds = unicode::characterBounds(normal);
    Spelling word { normal, wordBounds };
    if (word.size() < 4)
        return nullptr;
    // The terms that share a form with the word, in file order: the first that passes wins, as in
    // a walk over all of them.
    std::vector<uint32_t> candidates;
    forEachNearMissForm(normal, wordBounds, [&](uint64_t form) {
        auto first = std::lower_bound(nearMissForms_.begin(), nearMissForms_.end(), std::pair<uint64_t, uint32_t>(form, 0));
        for (auto it = first; it != nearMissForms_.end() && it->first == form; ++it)
            candidates.push_back(it->second);
    });
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    for (uint32_t i : candidates) {
        Spelling term { terms_[i].normalized, termBounds_[i] };
        // One spoken word may stand for a term of several: "velloriagroup".
        if (term.text == word.text)
            return &terms_[i].text;
        size_t lw = word.size();
        size_t lt = term.size();
        if (term.at(0) != word.at(0))
            continue;
        if (std::max(lw, lt) - std::min(lw, lt) > 1)
            continue;
        if (lw <= 4 && lt <= 4 && term.at(lt - 1) != word.at(lw - 1))
            continue;
        if (editDistanceAtMostOne(word, term))
            return &terms_[i].text;
    }
    return nullptr;
}

std::string VocabularyCorrector::correct(std::string_view input) const
{
    // Broken UTF-8 reads as U+FFFD, as the UTF-16 reading of the rest of the clean-up does.
    std::string fixed;
    std::string_view text = input;
    if (!unicode::isValidUtf8(input)) {
        fixed = unicode::wellFormed(std::string(input));
        text = fixed;
    }

    // The words from the one looked at on, read only as far as a phrase goes on: a long
    // transcript is never held as a list of its words.
    struct Word {
        ByteSpan span;
        std::string normal;
        uint32_t id;
    };
    std::deque<Word> ahead;
    size_t scanned = 0;
    auto word = [&](size_t k) -> const Word* {
        while (ahead.size() <= k) {
            auto span = nextWord(text, scanned);
            if (!span)
                return nullptr;
            scanned = span->end;
            std::string normal = normalizeWord(unicode::fromUtf8(text.substr(span->start, span->end - span->start)));
            uint32_t id = normal.empty() ? kNone : wordId(normal);
            ahead.push_back({ *span, std::move(normal), id });
        }
        return &ahead[k];
    };

    // Left to right into a new text, begun at the first replacement: replacing in place would
    // move the rest of the text each time. It is made room for as long as the text and an eighth,
    // as terms are about as long as the words they replace; one that outgrows that room gets
    // room for the rest at the rate it has grown so far, not twice its size at each doubling.
    std::string corrected;
    bool changed = false;
    size_t copied = 0;
    auto append = [&](std::string_view piece, size_t reached) {
        size_t needed = corrected.size() + piece.size();
        if (needed > corrected.capacity()) {
            double rate = reached == 0 ? 1.0 : static_cast<double>(needed) / static_cast<double>(reached);
            auto rest = static_cast<size_t>(static_cast<double>(text.size() - reached) * rate);
            corrected.reserve(needed + rest + text.size() / 8);
        }
        corrected.append(piece);
    };
    auto replace = [&](size_t start, size_t end, std::string_view term) {
        if (!changed)
            corrected.reserve(text.size() + text.size() / 8);
        changed = true;
        append(text.substr(copied, start - copied), start);
        append(term, end);
        copied = end;
    };
    while (word(0)) {
        // The longest span from this word that is a phrase.
        size_t matchedEnd = 0;
        uint32_t matchedTerm = kNone;
        uint32_t node = kRoot;
        for (size_t j = 0; word(j) && ahead[j].id != kNone; ++j) {
            node = child(node, ahead[j].id);
            if (node == kNone)
                break;
            if (phraseTerm_[node] != kNone) {
                matchedEnd = j + 1;
                matchedTerm = phraseTerm_[node];
            }
        }
        if (matchedTerm != kNone) {
            replace(ahead[0].span.start, ahead[matchedEnd - 1].span.end, terms_[matchedTerm].text);
            ahead.erase(ahead.begin(), ahead.begin() + static_cast<std::ptrdiff_t>(matchedEnd));
            continue;
        }
        if (const auto* term = fuzzyMatch(ahead[0].normal))
            replace(ahead[0].span.start, ahead[0].span.end, *term);
        ahead.pop_front();
    }
    if (!changed)
        return std::string(input);
    append(text.substr(copied), text.size());
    return corrected;
}

} // namespace velmot
