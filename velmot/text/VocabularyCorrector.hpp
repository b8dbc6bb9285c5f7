#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmot {

// One line of the vocabulary file that names a term: "Moltgraph: moltgraph, multgraph".
struct VocabularyLine {
    std::string term;
    std::vector<std::string> aliases;

    bool operator==(const VocabularyLine&) const = default;
};

// The user's vocabulary (names and terms that speech models get wrong) and the correction of a
// transcript with it. A value: immutable once parsed, so one instance may serve any thread.
class VocabularyCorrector {
public:
    struct Term {
        std::string text;       // as written in the file: the replacement
        std::string normalized; // normal form of the whole term, without spaces
    };

    // <home>/Library/Application Support/Velmot/vocabulary.txt, for `home` or the home of the moment.
    static std::filesystem::path defaultURL(const std::filesystem::path& home);
    static std::filesystem::path defaultURL();
    // <home>/.config/velmot/vocabulary.txt
    static std::filesystem::path legacyURL(const std::filesystem::path& home);
    static std::filesystem::path legacyURL();
    // The default file when one exists there, else the legacy path (whether or not it exists).
    static std::filesystem::path resolvedURL();

    // The vocabulary of a file; nothing when there is no file, it cannot be read or decoded (one
    // log line says why), or it names no term.
    static std::optional<VocabularyCorrector> load(const std::filesystem::path& url);
    // The vocabulary of a file's text; nothing when it names no term.
    static std::optional<VocabularyCorrector> parse(std::string_view text);

    // The term lines of a file's text, in file order: comments ("#"), blank lines and lines
    // without a term left out.
    static std::vector<VocabularyLine> lines(std::string_view text);
    // How many of those lines there are, without building them.
    static size_t termCount(std::string_view text);

    // Lower-cased, keeping only letters, marks and numbers: "Wi-Fi" gives "wifi".
    static std::string normalize(std::string_view word);
    // The normal forms of a phrase's words joined by single spaces: "Node.js" gives "node js".
    static std::string normalizedPhrase(std::string_view phrase);
    // How many words the text holds: runs of letters, marks, digits, apostrophes and hyphens.
    static size_t wordCount(std::string_view text);

    // The transcript with every known phrase (longest span first) and every near miss of a term
    // (one edit) replaced by its term; unchanged when nothing matches. Each span is looked up
    // word by word, as far as some phrase goes on.
    std::string correct(std::string_view text) const;

    const std::vector<Term>& terms() const { return terms_; }
    size_t maxWords() const { return maxWords_; }

private:
    // A normal form and the byte offsets of its characters, for the one-edit comparison.
    struct Spelling {
        std::string_view text;
        std::span<const size_t> bounds;
        size_t size() const { return bounds.size() - 1; }
        std::string_view at(size_t i) const { return text.substr(bounds[i], bounds[i + 1] - bounds[i]); }
    };

    VocabularyCorrector() = default;
    const std::string* fuzzyMatch(std::string_view word) const;

    // The phrases (terms and aliases) as a tree of words: a span of a transcript is looked up
    // one word at a time, never as a key built of k words, so that a long alias costs a take
    // no more than the words it really shares with it.
    static constexpr uint32_t kRoot = 0;
    static constexpr uint32_t kNone = UINT32_MAX;
    uint32_t wordId(std::string_view normal) const;           // kNone for a word no phrase holds
    uint32_t child(uint32_t node, uint32_t word) const;       // kNone when no phrase goes on
    void addPhrase(std::string_view phrase, size_t termIndex);

    std::vector<Term> terms_;
    std::vector<std::vector<size_t>> termBounds_; // characters of each term's normal form
    // Terms of four characters or more, each under its normal form and under every form with one
    // character left out, as (hash of the form, term index), sorted. A word within one edit of a
    // term shares one of these forms with it (a substitution or a swap of neighbours: the form
    // without that place; a character more or less: the longer one without it), so a word meets
    // only the few terms it shares a form with, however large the vocabulary.
    std::vector<std::pair<uint64_t, uint32_t>> nearMissForms_;
    std::unordered_map<std::string, uint32_t> wordIds_;   // normal form of a phrase word -> id
    std::unordered_map<uint64_t, uint32_t> children_;     // (node, word id) -> node
    std::vector<uint32_t> phraseTerm_ { kNone };          // node -> index in terms_, or kNone
    size_t maxWords_ = 1;
};

} // namespace velmot
