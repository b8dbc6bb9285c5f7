#pragma once

// The workings of RephraseGuard, shared by its sources and its tests. Nothing outside the guard
// calls these: the Rephraser uses verdict() and the self-check kept().

#include "velmot/text/RephraseGuard.hpp"

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace velmot::RephraseGuard {

using WordSet = std::set<std::string, std::less<>>;
using WordValues = std::map<std::string, int64_t, std::less<>>;
using Keys = std::set<std::string>;

// ---- Words and language ----

// One word of a text, in reading order.
struct Word {
    std::string text;     // lower-cased (and composed); every lookup and comparison uses it
    std::string shown;    // as written, without edge punctuation and possessive "'s"
    bool initial = false; // starts a sentence or a line
    bool pause = false;   // the word as written ended with punctuation: no number runs past it
    bool plain = false;   // a number word that states no number here ("außer Acht", "tausend Dank")

    bool operator==(const Word&) const = default;
};

// The words of a text. Lines break at newline characters, words at white space; placeholders in
// square brackets ("[Name]", even across lines) give no words.
std::vector<Word> words(std::string_view text);
// Whether German rules apply to a take: more German marker words than English ones.
bool isGerman(std::string_view text);

// The constant tables, built once (safe on concurrent first use).
const WordSet& titles();
const WordValues& numbers();
const std::vector<std::vector<std::string>>& idioms();
const WordSet& germanMarks();
const WordSet& englishMarks();

// The form a text is looked up in the tables by: canonically composed, so a decomposed "ä" finds
// its entry.
std::string lookupForm(std::string_view text);

// ---- Spoken numbers and clock times ----

const WordSet& modifiers();
const WordSet& links();
const WordValues& minuteWords();

// An optional sign and ASCII digits only, within the signed 64-bit range ("007" is 7).
std::optional<int64_t> decimalInteger(std::string_view text);
// The number a single lower-case word states: a number word, a decimal integer or a compound
// ("forty-five", "fünfundzwanzig").
std::optional<int64_t> value(std::string_view word);
// A word that is not plain and has a value.
bool isNumber(const Word& word);
// The texts of the words that form one spoken number or time from `start` on; empty when the
// word there cannot begin one. Never crosses a pause or a sentence start.
std::vector<std::string> run(size_t start, std::span<const Word> words);
// The number a sequence of number-word values composes ("twelve thousand"); nothing on overflow.
std::optional<int64_t> cardinal(std::span<const int64_t> values);
// The keys of a clock time ("330" and "1530" for 3:30); empty for an impossible time.
Keys clock(int64_t hour, int64_t minute);
// The key of a word written with digits: its digits without zero minutes or leading zeros.
std::string key(std::string_view written);
// The keys of a run; empty when it holds no number, nothing when it cannot be read (overflow).
std::optional<Keys> readings(std::span<const std::string> run);

// ---- Dates, names and labels ----

const std::map<std::string, int, std::less<>>& dates();
const WordSet& ambiguous();
const std::vector<std::string>& notDates();
const WordSet& notNames();

// Whether the word as written begins with an upper-case character.
bool startsUppercase(const Word& word);
// The weekday (0 to 6) or month (7 to 18) a word names.
std::optional<int> date(const Word& word);
// Whether the word at `index` is a person's name in a take of that language.
bool isName(size_t index, std::span<const Word> words, bool german);
// Whether the word at `index` is a capitalised label before a number ("Zimmer 3"); false for an
// index outside the list.
bool isLabel(int64_t index, std::span<const Word> words);

// ---- Facts and their counting ----

enum class Kind { number, numberWord, date, name };
std::string_view rawValue(Kind);
std::optional<Kind> kind(std::string_view rawValue);

struct Fact {
    Kind kind = Kind::number;
    std::string shown;                // as the text writes it
    Keys keys;                        // number and time keys, "d3" for Thursday; none for a name
    std::vector<std::string> phrases; // how it may stand in another text's line

    bool operator==(const Fact&) const = default;
    auto operator<=>(const Fact&) const = default;
};

// One number or time as said, for counting: word positions (inclusive) and its keys.
struct Said {
    int64_t from = 0;
    int64_t to = 0;
    Keys keys;

    bool operator==(const Said&) const = default;
};

// Finds whole-word phrases in a reading's line in time linear in the phrase.
class PhraseIndex;

// What a text says.
struct Reading {
    std::vector<Fact> facts; // in reading order, no two equal
    std::unordered_set<std::string> keys;
    std::unordered_map<std::string, int> said;   // per key: numbers said with that single key
    std::unordered_map<std::string, int> counts; // the same without repeats and restarts
    std::unordered_map<std::string, int> clock;  // per key: times with several keys that include it
    std::string line;                            // " " + the words' texts joined by " " + " "
    // Built by read(); without one, has() searches `line` directly.
    std::shared_ptr<const PhraseIndex> index;

    // Whether this reading holds a fact of the reading `source`.
    bool has(const Fact& fact, const Reading& source) const;
};

Reading read(std::string_view text, bool german);
// Counts the said numbers of a word list into a reading.
void tally(std::span<const Said> said, std::span<const Word> words, Reading& reading);
// The number a said number leads with: its one key, else the value of its first word.
std::optional<std::string> lead(const Said& said, std::span<const Word> words);

struct Miss {
    Fact fact;
    bool added = false;
    bool operator==(const Miss&) const = default;
};

// The facts of the spoken text the rewrite dropped, then those it added.
std::vector<Miss> misses(std::string_view original, std::string_view rewrite, RephraseStyle style);

class PhraseIndex {
public:
    // `line` is a reading's line: a space, words joined by spaces, a space.
    explicit PhraseIndex(std::string_view line);
    // Whether " " + phrase + " " occurs in the line.
    bool contains(std::string_view phrase) const;

private:
    // A suffix automaton over the line's words: every run of consecutive words is a path from
    // the root, so a phrase is found by walking its words.
    struct State {
        int32_t length = 0;
        int32_t link = -1;
        int32_t edges = -1; // first of the state's outgoing words, for copying them
    };
    struct Edge {
        int32_t word;
        int32_t next;
    };
    std::optional<int32_t> target(int32_t state, int32_t word) const;
    void addEdge(int32_t state, int32_t word, int32_t to);
    static uint64_t slot(int32_t state, int32_t word);

    std::string line_;
    std::unordered_map<std::string_view, int32_t> ids_; // words of line_
    std::vector<State> states_;
    std::vector<Edge> edges_;
    std::unordered_map<uint64_t, int32_t> targets_;
};

} // namespace velmot::RephraseGuard
