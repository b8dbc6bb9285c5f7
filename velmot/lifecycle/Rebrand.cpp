/*
 * Carries settings kept under the former name tamsel over to the current folders. A folder is
 * renamed whole when its new place is free; where that could not happen, `mergeVocabulary` reads
 * the vocabulary files left behind and `unite` appends the terms the current one lacks. After a
 * successful move there is no former file left in that folder to merge. The former files are only
 * read by the merge, never changed or deleted.
 */
#include "velmot/lifecycle/Rebrand.hpp"
#include "velmot/platform/Unicode.hpp"

#include "velmot/platform/Environment.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/text/VocabularyCorrector.hpp"
#include "velmot/text/VocabularyText.hpp"

#include <fmt/format.h>
#include <set>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace velmot::Rebrand {

namespace fs = std::filesystem;

namespace {

bool somethingAt(const fs::path& path)
{
    // The link itself is asked about, so a dangling link at the destination counts as occupied and
    // `move` does not replace it.
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

// Splits at every newline character: LF, CR, VT, FF, NEL, LS and PS.
std::vector<std::string> lines(const std::string& text)
{
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    std::vector<std::string> out;
    int32_t start = 0;
    auto flush = [&](int32_t end) {
        std::string line;
        u.tempSubStringBetween(start, end).toUTF8String(line);
        out.push_back(std::move(line));
    };
    for (int32_t i = 0; i < u.length(); ++i) {
        char16_t c = u.charAt(i);
        // CR and LF each end a line, so "a\r\nb" gives "a", "" and "b"; `termOf` passes over the
        // empty one.
        if (c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029) {
            flush(i);
            start = i + 1;
        }
    }
    flush(u.length());
    return out;
}

// The lower-cased term of an entry line; nothing for an empty line, a comment or an empty term.
std::optional<std::string> termOf(const std::string& line)
{
    std::string entry(unicode::trimmed(line, unicode::Spaces::unicodeBlanks));
    if (entry.empty() || entry.starts_with('#'))
        return std::nullopt;
    // Without a colon `find` gives npos and the whole entry is the term. "Kubernetes : k8s" gives
    // "Kubernetes", lower-cased below to "kubernetes".
    std::string term(unicode::trimmed(std::string_view(entry).substr(0, entry.find(':')), unicode::Spaces::unicodeBlanks));
    if (term.empty())
        return std::nullopt;
    std::string lower;
    // The root locale keeps the result the same for every user; Turkish rules would turn "I" into
    // a dotless i and miss a match.
    icu::UnicodeString::fromUTF8(term).toLower(icu::Locale::getRoot()).toUTF8String(lower);
    return lower;
}

// The decoded text of a vocabulary file; "" when it does not exist; nothing when unreadable.
std::optional<std::string> readVocabulary(const fs::path& path)
{
    if (!somethingAt(path))
        return std::string();
    try {
        return VocabularyText::decode(PrivateFile::read(path, PrivateFile::Limit::document));
    } catch (const std::exception&) {
        // Kept apart from the empty text of a missing file: the merge must stop here rather than
        // write over a vocabulary it could not read.
        return std::nullopt;
    }
}

} // namespace

void move(const fs::path& from, const fs::path& to)
{
    if (!somethingAt(from) || somethingAt(to))
        return;
    std::error_code ignored;
    fs::create_directories(to.parent_path(), ignored);
    // A rename does not cross volumes; when it fails, the source stays where it was.
    fs::rename(from, to, ignored);
}

void migrateStateDirectories(const fs::path& home)
{
    move(home / ".config/tamsel", home / ".config/velmot");
    // "Velmot" and the heartbeat's "velmot" are one folder where names ignore case: either
    // spelling counts as the current folder being there, so the former one is never moved beside it.
    const fs::path support = home / "Library/Application Support";
    if (!somethingAt(support / "velmot"))
        move(support / "tamsel", support / "Velmot");
}

void migrateStateDirectories() { migrateStateDirectories(platform::Environment::home()); }

Union unite(const std::string& text, const std::string& other)
{
    std::set<std::string> known;
    for (const auto& line : lines(text))
        if (auto term = termOf(line))
            known.insert(*term);

    std::vector<std::string> added;
    for (const auto& line : lines(other)) {
        auto term = termOf(line);
        // Inserting while reading also drops repeats within `other`. With "Foo" in `text`, the
        // lines "foo: x", "Bar" and "bar" add only "Bar".
        if (!term || !known.insert(*term).second)
            continue;
        added.emplace_back(unicode::trimmed(line, unicode::Spaces::unicodeBlanks));
    }
    if (added.empty())
        return { text, {} };

    std::string merged = text;
    // Without this newline the first added entry would run into the last line, "Foo" and "Bar"
    // becoming "FooBar".
    if (!merged.empty() && !merged.ends_with('\n'))
        merged += '\n';
    for (const auto& line : added)
        merged += line + '\n';
    return { std::move(merged), std::move(added) };
}

std::optional<size_t> mergeVocabulary(const fs::path& home)
{
    std::vector<fs::path> sources;
    // The order decides conflicts: each merge feeds the next, so for a term found in both files
    // the Application Support entry is kept.
    for (auto path : { home / "Library/Application Support/tamsel/vocabulary.txt", home / ".config/tamsel/vocabulary.txt" })
        if (somethingAt(path))
            sources.push_back(path);
    if (sources.empty())
        return std::nullopt;

    fs::path target = VocabularyCorrector::defaultURL(home);
    // A vocabulary still at the legacy place is extended there, so that no second file starts
    // beside it.
    if (!somethingAt(target) && somethingAt(VocabularyCorrector::legacyURL(home)))
        target = VocabularyCorrector::legacyURL(home);

    auto current = readVocabulary(target);
    if (!current)
        return std::nullopt;
    size_t count = 0;
    for (const auto& source : sources) {
        auto text = readVocabulary(source);
        if (!text)
            return std::nullopt;
        auto merged = unite(*current, *text);
        *current = std::move(merged.text);
        count += merged.added.size();
    }
    // Nothing new means no write. Merging the same files again right after a success ends here, as
    // their terms are then known.
    if (count == 0)
        return 0;

    try {
        PrivateFile::write(*current, target, PrivateFile::Access::processDefault);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    logStamped(fmt::format("rebrand: {} term(s) from tamsel's vocabulary added to {}", count, target.string()));
    return count;
}

} // namespace velmot::Rebrand
