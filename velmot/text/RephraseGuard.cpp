/*
 * Compares the facts of a spoken text with those of its rewrite, in both directions. read() turns
 * a text into a Reading: it walks the words, makes facts of number runs, digit words, dates and
 * names, hands the said numbers to tally() for counting and indexes the finished line.
 * Reading::has() looks a fact up by its keys first and by its phrases when no key is shared, and
 * weighs the counts of both readings for a number with a single key. misses() collects the facts
 * without a match; kept() and verdict() only turn that list into text.
 */
#include "velmot/text/RephraseGuard.hpp"

#include "velmot/text/RephraseGuardInternal.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace velmot::RephraseGuard {

std::string_view rawValue(Kind kind)
{
    switch (kind) {
    case Kind::number:
        return "number";
    case Kind::numberWord:
        return "number word";
    case Kind::date:
        return "date";
    case Kind::name:
        return "name";
    }
    return "number";
}

// Inverse of rawValue() by trying each kind in turn, so a new kind needs an entry in this list as
// well as in the switch.
std::optional<Kind> kind(std::string_view raw)
{
    for (Kind k : { Kind::number, Kind::numberWord, Kind::date, Kind::name }) {
        if (rawValue(k) == raw)
            return k;
    }
    return std::nullopt;
}

// ---- Phrases ----

namespace {

// The pieces between single spaces, empty ones kept, so that matching pieces is matching the
// text with a space on either side.
std::vector<std::string_view> spaced(std::string_view text)
{
    std::vector<std::string_view> pieces;
    size_t from = 0;
    for (size_t at = text.find(' '); at != std::string_view::npos; at = text.find(' ', from)) {
        pieces.push_back(text.substr(from, at - from));
        from = at + 1;
    }
    // Pushed even when empty, so an empty text gives one empty piece rather than an empty list.
    pieces.push_back(text.substr(from));
    return pieces;
}

} // namespace

uint64_t PhraseIndex::slot(int32_t state, int32_t word)
{
    // State in the upper half, word in the lower: state 1 and word 2 give 4294967298. Going
    // through uint32_t keeps a sign from spreading into the state's half.
    return (static_cast<uint64_t>(static_cast<uint32_t>(state)) << 32) | static_cast<uint32_t>(word);
}

std::optional<int32_t> PhraseIndex::target(int32_t state, int32_t word) const
{
    auto found = targets_.find(slot(state, word));
    if (found == targets_.end())
        return std::nullopt;
    return found->second;
}

// The target is held only in targets_; the chain through edges_ records just which words leave a
// state, so redirecting an edge touches the map alone. emplace would keep an existing target, so
// callers add only words the state lacks.
void PhraseIndex::addEdge(int32_t state, int32_t word, int32_t to)
{
    targets_.emplace(slot(state, word), to);
    edges_.push_back({ word, states_[static_cast<size_t>(state)].edges });
    states_[static_cast<size_t>(state)].edges = static_cast<int32_t>(edges_.size() - 1);
}

// The keys of ids_ are views into line_, so line_ has to be set first and keep its buffer for as
// long as the index is used.
PhraseIndex::PhraseIndex(std::string_view line)
    : line_(line.size() >= 2 ? line.substr(1, line.size() - 2) : line)
{
    const std::vector<std::string_view> pieces = spaced(line_);
    // Each word adds its own state and at most one copy, and a suffix automaton has fewer than
    // three edges per word, so nothing regrows.
    states_.reserve(2 * pieces.size() + 1);
    edges_.reserve(3 * pieces.size() + 1);
    targets_.reserve(3 * pieces.size() + 1);
    states_.push_back({});
    int32_t last = 0;
    for (std::string_view piece : pieces) {
        const int32_t word = ids_.try_emplace(piece, static_cast<int32_t>(ids_.size())).first->second;
        const auto current = static_cast<int32_t>(states_.size());
        states_.push_back({ states_[static_cast<size_t>(last)].length + 1, -1, -1 });
        int32_t p = last;
        // Every suffix of the words so far that could not yet be followed by this word now leads
        // to the new state. The walk stops at the first one that could, because all shorter
        // suffixes can too.
        while (p != -1 && !target(p, word)) {
            addEdge(p, word, current);
            p = states_[static_cast<size_t>(p)].link;
        }
        if (p == -1) {
            states_[static_cast<size_t>(current)].link = 0;
        } else if (const int32_t q = *target(p, word);
                   states_[static_cast<size_t>(p)].length + 1 == states_[static_cast<size_t>(q)].length) {
            // The longest run q stands for is p's longest plus this word, so q can serve as the
            // link as it is.
            states_[static_cast<size_t>(current)].link = q;
        } else {
            // q also stands for longer runs that do not end here, so the shorter ones move to a
            // copy. In "a b b" the second "b" finds q = 2 with length 2 where 1 is needed; copy 4
            // gets length 1, and states 2 and 3 both link to it.
            const auto copy = static_cast<int32_t>(states_.size());
            states_.push_back({ states_[static_cast<size_t>(p)].length + 1, states_[static_cast<size_t>(q)].link, -1 });
            for (int32_t e = states_[static_cast<size_t>(q)].edges; e != -1; e = edges_[static_cast<size_t>(e)].next) {
                const int32_t w = edges_[static_cast<size_t>(e)].word;
                addEdge(copy, w, *target(q, w));
            }
            // Only the shorter suffixes that led to q move to the copy; the first one leading
            // elsewhere ends the walk, as those after it do not reach q either.
            for (; p != -1; p = states_[static_cast<size_t>(p)].link) {
                auto found = targets_.find(slot(p, word));
                if (found == targets_.end() || found->second != q)
                    break;
                found->second = copy;
            }
            // Must follow the creation of the copy, which took over q's old link.
            states_[static_cast<size_t>(q)].link = copy;
            states_[static_cast<size_t>(current)].link = copy;
        }
        last = current;
    }
}

// Reaching a state after the last piece is proof enough, so there are no accepting states to
// check. A word the line lacks has no id and ends the search at once.
bool PhraseIndex::contains(std::string_view phrase) const
{
    int32_t state = 0;
    for (std::string_view piece : spaced(phrase)) {
        auto id = ids_.find(piece);
        if (id == ids_.end())
            return false;
        auto next = target(state, id->second);
        if (!next)
            return false;
        state = *next;
    }
    return true;
}

// ---- Reading ----

namespace {

int at(const std::unordered_map<std::string, int>& map, const std::string& key)
{
    auto found = map.find(key);
    return found == map.end() ? 0 : found->second;
}

bool holdsAsciiDigit(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The added and the removed "s" let a name match its possessive in the other text: "anna" also
// finds "annas", and "annas" finds "anna".
std::vector<std::string> namePhrases(const std::string& text)
{
    std::vector<std::string> phrases { text, text + "s" };
    if (text.ends_with('s'))
        phrases.push_back(text.substr(0, text.size() - 1));
    return phrases;
}

std::string joined(std::span<const std::string> texts)
{
    std::string line;
    for (size_t n = 0; n < texts.size(); ++n) {
        if (n > 0)
            line += ' ';
        line += texts[n];
    }
    return line;
}

// One or two words between them, a pause among them, and both said in the same place.
bool isRestart(const Said& earlier, const Said& said, std::span<const Word> words)
{
    // The difference is one more than the number of words between: 2 means one word, 3 means two.
    // This also guarantees that the neighbours read below exist, except before the first word and
    // after the last.
    int64_t gap = said.from - earlier.to;
    if (gap != 2 && gap != 3)
        return false;
    bool paused = false;
    for (int64_t at = earlier.to; at < said.from; ++at)
        paused = paused || words[static_cast<size_t>(at)].pause;
    if (!paused)
        return false;
    // Same word before both, as in "at three, well, at three"; failing that, the same word after
    // both, as in "three pounds, three pounds".
    if (earlier.from > 0
        && words[static_cast<size_t>(earlier.from - 1)].text == words[static_cast<size_t>(said.from - 1)].text)
        return true;
    auto after = static_cast<size_t>(said.to + 1);
    return after < words.size() && words[static_cast<size_t>(earlier.to + 1)].text == words[after].text;
}

class FactList {
public:
    explicit FactList(std::vector<Fact>& facts)
        : facts_(facts)
    {
    }
    void add(Fact fact)
    {
        // The set takes a copy before the fact is moved into the list, which keeps reading order.
        // Equality covers the shown text, so "12" and "twelve" both stay.
        if (seen_.insert(fact).second)
            facts_.push_back(std::move(fact));
    }

private:
    std::vector<Fact>& facts_;
    std::set<Fact> seen_;
};

} // namespace

std::optional<std::string> lead(const Said& said, std::span<const Word> words)
{
    if (said.keys.size() == 1)
        return *said.keys.begin();
    if (said.from < 0 || static_cast<uint64_t>(said.from) >= words.size())
        return std::nullopt;
    // "three thirty" has several keys but leads with "3", which lets tally() see "three, three
    // thirty" as one number begun twice.
    auto first = value(words[static_cast<size_t>(said.from)].text);
    if (!first)
        return std::nullopt;
    return std::to_string(*first);
}

void tally(std::span<const Said> said, std::span<const Word> words, Reading& reading)
{
    // Per key, the latest said number with only that key: where a restart would have begun.
    std::unordered_map<std::string, size_t> latest;
    for (size_t n = 0; n < said.size(); ++n) {
        const Said& s = said[n];
        reading.keys.insert(s.keys.begin(), s.keys.end());
        // Several keys mean a time or a possible one; it goes under each of its keys in clock and
        // never into said or counts.
        if (s.keys.size() > 1) {
            for (const auto& k : s.keys)
                ++reading.clock[k];
            continue;
        }
        if (s.keys.empty())
            continue;
        const std::string& k = *s.keys.begin();
        ++reading.said[k];
        // The first of two adjacent equal numbers is left out of counts and the second is counted:
        // "three, three" gives said 2 and counts 1. After a label such as "Zimmer" the first
        // counts by itself.
        bool repeat = n + 1 < said.size() && said[n + 1].from == s.to + 1 && lead(said[n + 1], words) == k
            && !isLabel(s.from - 1, words);
        auto earlier = latest.find(k);
        bool restart = earlier != latest.end() && isRestart(said[earlier->second], s, words);
        if (!repeat && !restart)
            ++reading.counts[k];
        // Updated for uncounted numbers too, so a further restart is measured from the nearest
        // one.
        latest[k] = n;
    }
}

Reading read(std::string_view text, bool german)
{
    const std::vector<Word> list = words(text);
    Reading reading;
    reading.line.push_back(' ');
    for (const auto& word : list) {
        reading.line += word.text;
        reading.line += ' ';
    }
    // Keeps both outer spaces for a text without words, since PhraseIndex strips one from each
    // end.
    if (list.empty())
        reading.line += ' ';

    std::vector<Said> said;
    FactList facts(reading.facts);
    size_t i = 0;
    while (i < list.size()) {
        std::vector<std::string> r = run(i, list);
        const auto from = static_cast<int64_t>(i);
        // A single plain integer goes to the digit branch below, where key() reads it like any
        // other word with digits.
        if (r.size() >= 2 || (r.size() == 1 && !decimalInteger(r.front()))) {
            const auto to = from + static_cast<int64_t>(r.size()) - 1;
            std::optional<Keys> keys = readings(r);
            // An impossible time such as "halb 25" has no keys. It is not counted but still
            // becomes a fact, which can then match only by its phrase.
            if (keys && !keys->empty())
                said.push_back({ from, to, *keys });
            // Still counted above, so it can answer for a "1" in the other text, but it is never
            // demanded as a fact.
            bool lone = r.size() == 1 && r.front() == "one"; // "one of us", "the one"
            bool stated = std::any_of(r.begin(), r.end(), [](const std::string& t) { return value(t).has_value(); });
            if (keys && !lone && stated) {
                bool worded = std::any_of(r.begin(), r.end(), [](const std::string& t) { return !decimalInteger(t); });
                std::vector<std::string> shown;
                for (size_t k = i; k < i + r.size(); ++k)
                    shown.push_back(list[k].shown);
                facts.add({ worded ? Kind::numberWord : Kind::number, joined(shown), *keys, { joined(r) } });
            }
            i += r.size();
            continue;
        }
        const Word& word = list[i];
        if (holdsAsciiDigit(word.text)) {
            std::string k = key(word.text);
            said.push_back({ from, from, { k } });
            facts.add({ Kind::number, word.shown, { k }, {} });
        } else if (auto d = date(word)) {
            std::string k = fmt::format("d{}", *d);
            // Dates bypass tally(), so the key is entered here. The "d" keeps it apart from the
            // digit keys.
            reading.keys.insert(k);
            facts.add({ Kind::date, word.shown, { k }, {} });
        } else if (isName(i, list, german)) {
            facts.add({ Kind::name, word.shown, {}, namePhrases(word.text) });
        }
        ++i;
    }
    // Needs the complete list, because a repeat is recognised by looking at the next number.
    tally(said, list, reading);
    reading.index = std::make_shared<const PhraseIndex>(reading.line);
    return reading;
}

bool Reading::has(const Fact& fact, const Reading& source) const
{
    bool shared = std::any_of(fact.keys.begin(), fact.keys.end(), [this](const std::string& k) { return keys.contains(k); });
    if (!shared) {
        return std::any_of(fact.phrases.begin(), fact.phrases.end(), [this](const std::string& phrase) {
            return index ? index->contains(phrase) : line.find(" " + phrase + " ") != std::string::npos;
        });
    }
    // For these, being present is enough; how often they occur is not compared.
    if (fact.kind == Kind::date || fact.kind == Kind::name || fact.keys.size() > 1)
        return true;
    const std::string& k = *fact.keys.begin();
    // A time in words that also reads as k helps only as far as this text has more of them.
    int fromTimes = std::max(at(clock, k) - at(source.clock, k), 0);
    // Repeats count on this side but are not demanded by the other. "3 apples and 3 pears" demands
    // two, so a single "3" fails, while "at three, well, at three" demands one.
    return fromTimes + at(said, k) >= at(source.counts, k);
}

std::vector<Miss> misses(std::string_view original, std::string_view rewrite, RephraseStyle style)
{
    // The language of the take decides for both: it only tells names from other capitalised words.
    const bool german = isGerman(original);
    const Reading spoken = read(original, german);
    const Reading rewritten = read(rewrite, german);
    std::vector<Miss> found;
    for (const auto& fact : spoken.facts) {
        // The shorter style may drop names, but the second loop has no such exception: an added
        // name is reported in every style.
        bool mayGo = style == RephraseStyle::shorter && fact.kind == Kind::name;
        if (!mayGo && !rewritten.has(fact, spoken))
            found.push_back({ fact, false });
    }
    for (const auto& fact : rewritten.facts) {
        if (!spoken.has(fact, rewritten))
            found.push_back({ fact, true });
    }
    return found;
}

std::vector<std::string> kept(std::string_view original, std::string_view rewrite, RephraseStyle style)
{
    std::vector<std::string> texts;
    for (const auto& miss : misses(original, rewrite, style))
        texts.push_back(miss.added ? "+" + miss.fact.shown : miss.fact.shown);
    return texts;
}

std::optional<Verdict> verdict(std::string_view original, std::string_view rewrite, RephraseStyle style)
{
    const std::vector<Miss> found = misses(original, rewrite, style);
    if (found.empty())
        return std::nullopt;
    auto change = [](const Miss& miss) { return miss.added ? "added" : "dropped"; };
    Verdict result;
    // Dropped facts come first in the list, so an added one is named only when nothing was
    // dropped.
    result.note = fmt::format("the rewrite {} {}", change(found.front()), found.front().fact.shown);
    // Two misses read like "2 facts: dropped date, added number".
    result.log = fmt::format("{} fact{}: ", found.size(), found.size() == 1 ? "" : "s");
    for (size_t n = 0; n < found.size(); ++n)
        result.log += fmt::format("{}{} {}", n == 0 ? "" : ", ", change(found[n]), rawValue(found[n].fact.kind));
    return result;
}

} // namespace velmot::RephraseGuard
