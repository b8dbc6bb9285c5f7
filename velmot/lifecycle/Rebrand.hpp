#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmot::Rebrand {

// Moves ~/.config/tamsel and ~/Library/Application Support/tamsel to their current names when the
// current folders do not exist yet (in Application Support, neither "Velmot" nor the heartbeat's
// "velmot"). First thing the program does, for every command; never fails.
void migrateStateDirectories();
void migrateStateDirectories(const std::filesystem::path& home);

// Moves `from` to `to` only when something is at `from` and nothing at `to`; errors are ignored.
void move(const std::filesystem::path& from, const std::filesystem::path& to);

struct Union {
    std::string text;
    std::vector<std::string> added;
};
// `text` with the entries of `other` whose terms it lacks appended, each once.
Union unite(const std::string& text, const std::string& other);

// Appends the former vocabulary files' new terms to the current vocabulary. The count added
// (zero included), or nothing when there was nothing to merge or the merge failed: then it is
// tried again at the next launch.
std::optional<size_t> mergeVocabulary(const std::filesystem::path& home);

} // namespace velmot::Rebrand
