// The guard's word list and language decision.
#include "velmot/text/RephraseGuardInternal.hpp"

#include "velmot/platform/Unicode.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <climits>

namespace velmot::RephraseGuard {

using icu::UnicodeString;

// A full stop after one of these does not end a sentence. Entries are lower-case and without the
// stop because WordReader looks them up by Word::text, which turns "Dr." into "dr".
const WordSet& titles()
{
    static const WordSet table { "herr", "herrn", "frau", "mr", "mrs", "ms", "dr" };
    return table;
}

// Keys are single words in the lower-case composed form of Word::text; markPlain() uses them to
// find the number inside an idiom.
const WordValues& numbers()
{
    static const WordValues table = [] {
        WordValues made { { "zwo", 2 }, { "zwanzig", 20 }, { "dreißig", 30 }, { "vierzig", 40 }, { "fünfzig", 50 },
            { "sechzig", 60 }, { "siebzig", 70 }, { "achtzig", 80 }, { "neunzig", 90 }, { "hundert", 100 },
            { "tausend", 1000 }, { "twenty", 20 }, { "thirty", 30 }, { "forty", 40 }, { "fifty", 50 }, { "sixty", 60 },
            { "seventy", 70 }, { "eighty", 80 }, { "ninety", 90 }, { "hundred", 100 }, { "thousand", 1000 } };
        const char* const german[] = { "null", "eins", "zwei", "drei", "vier", "fünf", "sechs", "sieben", "acht", "neun",
            "zehn", "elf", "zwölf", "dreizehn", "vierzehn", "fünfzehn", "sechzehn", "siebzehn", "achtzehn",
            "neunzehn" };
        const char* const english[] = { "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine",
            "ten", "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen",
            "nineteen" };
        // The index is the value, so the order of both lists matters: n = 12 adds "zwölf" and
        // "twelve". Each list needs 20 entries to match the loop bound.
        for (int64_t n = 0; n < 20; ++n) {
            made.emplace(german[n], n);
            made.emplace(english[n], n);
        }
        return made;
    }();
    return table;
}

// Phrases in which a number word counts nothing. Rows are compared with consecutive Word::text
// values, so even nouns such as "augen" must be lower-case.
const std::vector<std::vector<std::string>>& idioms()
{
    static const std::vector<std::vector<std::string>> table { { "außer", "acht" }, { "unter", "vier", "augen" },
        { "vier", "wänden" }, { "tausend", "dank" }, { "fünf", "gerade", "sein" }, { "um", "drei", "ecken" },
        { "keine", "zehn", "pferde" } };
    return table;
}

const WordSet& germanMarks()
{
    static const WordSet table { "der", "die", "das", "und", "ich", "wir", "nicht", "ist", "dass", "mit", "sie", "ein",
        "eine", "zu", "auf", "für", "den", "dem", "noch", "auch", "aber", "bitte", "ja" };
    return table;
}

const WordSet& englishMarks()
{
    static const WordSet table { "the", "and", "i", "we", "not", "is", "that", "with", "you", "it", "a", "to", "on",
        "for", "of", "but", "please", "just" };
    return table;
}

// Pure ASCII has nothing to compose and skips the ICU round trip. Case is kept, so only text
// already in lower case can match the tables above.
std::string lookupForm(std::string_view text)
{
    if (std::all_of(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0x80) == 0; }))
        return std::string(text);
    return unicode::toUtf8(unicode::composed(unicode::fromUtf8(text)));
}

namespace {

// Texts past what ICU can index are cut; no take comes near it.
std::string_view bounded(std::string_view text)
{
    // A UTF-8 byte yields at most one UTF-16 unit, so a limit in bytes also bounds the int32_t
    // positions of UnicodeString, with half the range to spare.
    return text.substr(0, std::min<size_t>(text.size(), INT32_MAX / 2));
}

bool isNewline(UChar32 c)
{
    // A CR LF pair is one user-perceived character judged by its CR, so it ends one line, not two.
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isWhiteSpace(UChar32 c)
{
    return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

bool isPunctuation(UChar32 c)
{
    return (U_GET_GC_MASK(c) & U_GC_P_MASK) != 0;
}

// Punctuation and symbols go from both ends of a word.
bool isEdge(UChar32 c)
{
    return (U_GET_GC_MASK(c) & (U_GC_P_MASK | U_GC_S_MASK)) != 0;
}

// A text cut into user-perceived characters, each judged by its first scalar.
class Characters {
public:
    explicit Characters(UnicodeString text)
        : text_(std::move(text))
        , bounds_(unicode::characterBounds(text_))
    {
    }

    // The bounds hold one entry more than there are characters, the last being the end of the
    // text. Even an empty text needs one bound, or the subtraction wraps.
    size_t size() const { return bounds_.size() - 1; }
    UChar32 first(size_t i) const { return text_.char32At(bounds_[i]); }
    // Whether character i is exactly the one code unit `unit`.
    bool is(size_t i, char16_t unit) const
    {
        // The length check keeps out a unit that carries combining marks.
        return bounds_[i + 1] - bounds_[i] == 1 && text_.charAt(bounds_[i]) == unit;
    }
    bool any(size_t from, size_t to, char16_t unit) const
    {
        for (size_t i = from; i < to; ++i) {
            if (is(i, unit))
                return true;
        }
        return false;
    }
    UnicodeString between(size_t from, size_t to) const
    {
        return UnicodeString(text_, bounds_[from], bounds_[to] - bounds_[from]);
    }

private:
    // Must stay declared before bounds_: members are initialised in this order, and the bounds are
    // computed from text_ after the argument has moved into it.
    UnicodeString text_;
    std::vector<int32_t> bounds_;
};

struct Piece {
    size_t from; // character positions, end exclusive
    size_t to;
};

// Turns the pieces of one text into words. Use one reader per text and feed its lines in order, as
// open_ carries over; the Characters are held by reference and must outlive it.
class WordReader {
public:
    WordReader(const Characters& characters, size_t pieces)
        : characters_(characters)
    {
        words_.reserve(pieces);
    }

    // One line's pieces; the placeholder state runs on from line to line.
    void line(std::span<const Piece> pieces)
    {
        bool sentence = true;
        for (size_t p = 0; p < pieces.size(); ++p) {
            const Piece& piece = pieces[p];
            // A piece touching a placeholder is dropped whole. "[Your name] here" has the pieces
            // "[Your", "name]" and "here": the search stops at index 1, p moves there, and reading
            // resumes with "here". Without a "]" the rest of the line goes too, and the next line
            // starts in the open state.
            if (open_ || contains(piece, u'[')) {
                if (contains(piece, u']')) {
                    open_ = false;
                    continue;
                }
                size_t close = p + 1;
                while (close < pieces.size() && !contains(pieces[close], u']'))
                    ++close;
                open_ = close == pieces.size();
                if (open_)
                    break;
                p = close;
                continue;
            }
            if (auto word = candidate(piece, sentence)) {
                // Judged on the raw piece, since candidate() strips the mark from the word, and
                // before the move below takes word->text. In "Dr. Acht" the second word is
                // therefore not initial.
                bool ends = endsSentence(piece.to - 1) && !titles().contains(word->text);
                words_.push_back(std::move(*word));
                sentence = ends;
            }
        }
    }

    std::vector<Word> take() { return std::move(words_); }

private:
    bool contains(const Piece& piece, char16_t unit) const { return characters_.any(piece.from, piece.to, unit); }

    bool endsSentence(size_t i) const
    {
        return characters_.is(i, u'.') || characters_.is(i, u'!') || characters_.is(i, u'?') || characters_.is(i, u':')
            || characters_.is(i, u'\u2026');
    }

    bool isApostrophe(size_t i) const { return characters_.is(i, u'\'') || characters_.is(i, u'\u2019'); }

    std::optional<Word> candidate(const Piece& piece, bool sentence) const
    {
        size_t from = piece.from;
        size_t to = piece.to;
        while (from < to && isEdge(characters_.first(from)))
            ++from;
        while (to > from && isEdge(characters_.first(to - 1)))
            --to;
        // A possessive ending goes: "Anna's," is first trimmed to "Anna's", then cut to "Anna".
        // The length test comes first so that to - 2 cannot fall below from.
        if (to - from >= 2 && (characters_.is(to - 1, u's') || characters_.is(to - 1, u'S')) && isApostrophe(to - 2))
            to -= 2;
        if (from == to)
            return std::nullopt;
        UnicodeString shown = characters_.between(from, to);
        shown.findAndReplace(UnicodeString(u'\u2019'), UnicodeString(u'\''));
        Word word;
        word.text = unicode::toUtf8(unicode::composed(unicode::lowercased(shown)));
        word.shown = unicode::toUtf8(shown);
        word.initial = sentence;
        // Read from the piece, because the trimmed word has already lost its comma.
        word.pause = isPunctuation(characters_.first(piece.to - 1));
        return word;
    }

    const Characters& characters_;
    std::vector<Word> words_;
    bool open_ = false; // inside a placeholder that has not closed yet
};

void markPlain(std::vector<Word>& words)
{
    const auto& table = idioms();
    for (size_t at = 0; at < words.size(); ++at) {
        // Inside a sentence the capital marks the noun, as in "sich in Acht nehmen"; at a sentence
        // start it tells nothing.
        if (words[at].shown == "Acht" && !words[at].initial)
            words[at].plain = true;
        for (const auto& idiom : table) {
            if (at + idiom.size() > words.size())
                continue;
            bool matches = true;
            for (size_t k = 0; k < idiom.size() && matches; ++k)
                matches = words[at + k].text == idiom[k];
            if (!matches)
                continue;
            for (size_t k = 0; k < idiom.size(); ++k) {
                // Only the number is marked: "unter vier Augen" flags "vier" and leaves its
                // neighbours.
                if (numbers().contains(words[at + k].text))
                    words[at + k].plain = true;
            }
        }
    }
}

} // namespace

// Cuts at white space, notes where each line ends in the piece list, and lets WordReader build the
// words. Idioms are marked last, over the finished list, because they need neighbouring words.
std::vector<Word> words(std::string_view text)
{
    Characters characters(unicode::composed(unicode::fromUtf8(bounded(text))));
    std::vector<Piece> pieces;
    std::vector<size_t> lineEnds; // in `pieces`
    constexpr size_t none = SIZE_MAX;
    size_t start = none; // of the piece being read
    for (size_t i = 0; i < characters.size(); ++i) {
        UChar32 c = characters.first(i);
        bool newline = isNewline(c);
        if (newline || isWhiteSpace(c)) {
            if (start != none)
                pieces.push_back({ start, i });
            start = none;
            // Comes after the push above so that the line's last piece is included. A line "a b"
            // followed by "c" gives the ends 2 and 3; a blank line repeats the previous end and
            // yields an empty span.
            if (newline)
                lineEnds.push_back(pieces.size());
        } else if (start == none) {
            start = i;
        }
    }
    if (start != none)
        pieces.push_back({ start, characters.size() });
    lineEnds.push_back(pieces.size());

    WordReader reader(characters, pieces.size());
    size_t lineStart = 0;
    for (size_t end : lineEnds) {
        reader.line(std::span<const Piece>(pieces).subspan(lineStart, end - lineStart));
        lineStart = end;
    }
    std::vector<Word> made = reader.take();
    markPlain(made);
    return made;
}

// German needs a strict majority of marks: a tie, an empty text or one without marks gives false.
// "Das Meeting is gut" scores 1 to 1 and is not German.
bool isGerman(std::string_view text)
{
    Characters characters(unicode::composed(unicode::lowercased(unicode::fromUtf8(bounded(text)))));
    int german = 0;
    int english = 0;
    auto count = [&](size_t from, size_t to) {
        if (from == to)
            return;
        std::string token = unicode::toUtf8(characters.between(from, to));
        german += germanMarks().contains(token) ? 1 : 0;
        english += englishMarks().contains(token) ? 1 : 0;
    };
    size_t start = 0;
    for (size_t i = 0; i < characters.size(); ++i) {
        // Apostrophes and digits split tokens as well; two separators in a row give an empty
        // token, which count() ignores.
        if (!u_hasBinaryProperty(characters.first(i), UCHAR_ALPHABETIC)) {
            count(start, i);
            start = i + 1;
        }
    }
    count(start, characters.size());
    return english < german;
}

} // namespace velmot::RephraseGuard
