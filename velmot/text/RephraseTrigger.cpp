#include "velmot/text/RephraseTrigger.hpp"

#include "velmot/platform/Unicode.hpp"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace velmot::RephraseTrigger {

namespace {

    using unicode::fromUtf8;
    using unicode::toUtf8;

    // A word in UTF-16 offsets of the text it came from.
    struct Piece {
        icu::UnicodeString text;
        int32_t begin;
        int32_t end;
    };

    bool isArticle(const icu::UnicodeString& word)
    {
        return word == icu::UnicodeString(u"a") || word == icu::UnicodeString(u"an")
            || word == icu::UnicodeString(u"eine");
    }

    // Only spaces, hyphen-minus and non-breaking hyphens: what may stand inside "e-mail".
    bool joinsEmail(const icu::UnicodeString& between)
    {
        for (int32_t i = 0; i < between.length(); ++i) {
            const char16_t c = between.charAt(i);
            if (c != u' ' && c != u'-' && c != u'\u2011')
                return false;
        }
        return true;
    }

    std::vector<Piece> pieces(const icu::UnicodeString& text)
    {
        std::vector<Piece> list;
        // Words as the last-words reading (unicode::beforeLastWords) counts them.
        for (const auto [begin, end] : unicode::wordSpans(text)) {
            icu::UnicodeString word = unicode::composed(unicode::lowercased(text.tempSubStringBetween(begin, end)));
            if (word == icu::UnicodeString(u"mail")) {
                word = u"email";
                if (!list.empty() && list.back().text == icu::UnicodeString(u"e")
                    && joinsEmail(text.tempSubStringBetween(list.back().end, begin))) {
                    const int32_t start = list.back().begin;
                    list.pop_back();
                    list.push_back({ word, start, end });
                    continue;
                }
            }
            list.push_back({ word, begin, end });
        }
        return list;
    }

    bool pauses(const icu::UnicodeString& gap)
    {
        static const icu::UnicodeString marks(u",.!?;:\u2026\u2013\u2014");
        bool hyphen = false;
        bool space = false;
        for (int32_t i = 0; i < gap.length(); ++i) {
            const char16_t c = gap.charAt(i);
            if (marks.indexOf(c) >= 0)
                return true;
            hyphen = hyphen || c == u'-';
            space = space || u_isUWhiteSpace(c);
        }
        return hyphen && space;
    }

    icu::UnicodeString before(int32_t index, const icu::UnicodeString& text)
    {
        static const icu::UnicodeString trim(u",;:\u2013\u2014-\"'\u201C\u201E\u2018\u201A\u00AB\u2039(");
        int32_t end = index;
        while (end > 0) {
            const UChar32 last = text.char32At(end - 1);
            if (!u_isUWhiteSpace(last) && (last > 0xFFFF || trim.indexOf(static_cast<char16_t>(last)) < 0))
                break;
            end = text.moveIndex32(end, -1);
        }
        return icu::UnicodeString(text, 0, end);
    }

    // Where the phrase starts among the take's last words: the index of its first word; `reachedFirst`
    // says whether the take's first word was looked at (a take read from its last words only may
    // then need more of them).
    std::optional<size_t> startAtEnd(
        const std::vector<icu::UnicodeString>& phrase, const std::vector<Piece>& take, bool& reachedFirst)
    {
        reachedFirst = false;
        if (take.empty() || phrase.empty())
            return std::nullopt;
        size_t i = phrase.size() - 1;
        bool matched = false;
        size_t j = take.size() - 1;
        while (true) {
            reachedFirst = j == 0;
            if (take[j].text == phrase[i]) {
                matched = true;
                if (i == 0)
                    return j;
                --i;
            } else if (!matched || !isArticle(take[j].text)) {
                return std::nullopt;
            }
            if (j == 0)
                return std::nullopt;
            --j;
        }
    }

    // Byte offsets in the UTF-8 form of `text` of UTF-16 offsets asked in rising order, each
    // counted on from the last. Offsets fall between scalars, so each stretch converts on its own.
    class Utf8Offsets {
    public:
        explicit Utf8Offsets(const icu::UnicodeString& text)
            : text_(text)
        {
        }
        size_t at(int32_t index)
        {
            bytes_ += toUtf8(text_.tempSubStringBetween(index_, index)).size();
            index_ = index;
            return bytes_;
        }

    private:
        const icu::UnicodeString& text_;
        int32_t index_ = 0;
        size_t bytes_ = 0;
    };

} // namespace

std::vector<Word> words(std::string_view text)
{
    const auto unicodeText = fromUtf8(text);
    std::vector<Word> list;
    Utf8Offsets offsets(unicodeText);
    for (const auto& piece : pieces(unicodeText)) {
        const size_t begin = offsets.at(piece.begin);
        list.push_back({ toUtf8(piece.text), begin, offsets.at(piece.end) });
    }
    return list;
}

namespace {

    struct Candidate {
        RephraseStyle style;
        std::vector<icu::UnicodeString> words;
    };

    // The trigger among the words of `transcript`, the end of a take that starts at its beginning
    // when `whole`: the style and where the text before it ends (UTF-16). Nothing in `found` and
    // true returned when the words read were too few to tell.
    bool matchIn(const icu::UnicodeString& transcript, bool whole, const std::vector<Candidate>& candidates,
        std::optional<std::pair<RephraseStyle, int32_t>>& found)
    {
        const auto take = pieces(transcript);
        for (const auto& candidate : candidates) {
            bool reachedFirst = false;
            const auto start = startAtEnd(candidate.words, take, reachedFirst);
            if (reachedFirst && !whole)
                return true;
            if (!start || *start == 0)
                continue;
            const auto& first = take[*start];
            const auto gap = transcript.tempSubStringBetween(take[*start - 1].end, first.begin);
            if (!pauses(gap))
                continue;
            found = { candidate.style, first.begin };
            return false;
        }
        return false;
    }

} // namespace

std::optional<Match> match(std::string_view text, const std::map<RephraseStyle, std::vector<std::string>>& phrases)
{
    std::vector<Candidate> candidates;
    for (RephraseStyle style : kRephraseStyles) {
        const auto found = phrases.find(style);
        if (found == phrases.end())
            continue;
        for (const auto& phrase : found->second) {
            Candidate candidate { style, {} };
            for (auto& piece : pieces(fromUtf8(phrase)))
                candidate.words.push_back(std::move(piece.text));
            if (!candidate.words.empty())
                candidates.push_back(std::move(candidate));
        }
    }
    std::ranges::stable_sort(candidates, [](const Candidate& a, const Candidate& b) { return a.words.size() > b.words.size(); });

    if (!unicode::isValidUtf8(text)) {
        const auto transcript = fromUtf8(text);
        std::optional<std::pair<RephraseStyle, int32_t>> found;
        matchIn(transcript, true, candidates, found);
        if (!found)
            return std::nullopt;
        return Match { found->first, toUtf8(before(found->second, transcript)) };
    }
    // A trigger ends the take: its last words are read, more of them only while they are too few
    // to tell, so a long take is never split into all of its words.
    for (size_t count = 16;; count *= 4) {
        const size_t from = unicode::beforeLastWords(text, count);
        const auto transcript = fromUtf8(text.substr(from));
        std::optional<std::pair<RephraseStyle, int32_t>> found;
        if (matchIn(transcript, from == 0, candidates, found))
            continue;
        if (!found)
            return std::nullopt;
        const size_t end = from + toUtf8(before(found->second, transcript)).size();
        return Match { found->first, std::string(text.substr(0, end)) };
    }
}

} // namespace velmot::RephraseTrigger
