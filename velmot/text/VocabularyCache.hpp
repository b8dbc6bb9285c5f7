#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

namespace velmot {

namespace platform {
class TaskPool;
}

class VocabularyCorrector;

// A file's modification date, to the nanosecond the file system keeps.
using FileDate = std::chrono::system_clock::time_point;

// The process-wide cache of the parsed vocabulary: each version of the file (path and
// modification date) is parsed once while it stays the latest one asked for. Parsing happens
// outside the lock. Any thread.
class VocabularyCache {
public:
    // The file's modification date; nothing when its attributes cannot be read (no file).
    static std::optional<FileDate> modified(const std::filesystem::path& url);

    // The vocabulary of this version of the file; null when it has none (no file, no terms).
    static std::shared_ptr<const VocabularyCorrector> corrector(const std::filesystem::path& url, FileDate modified);

    // Parses the file's current version on the pool, so that the next take finds it ready.
    // Returns at once.
    static void prepare(const std::filesystem::path& url, platform::TaskPool& pool);

    // Parses done since launch.
    static int parses();
};

} // namespace velmot
