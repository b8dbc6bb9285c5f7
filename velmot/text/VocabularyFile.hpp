#pragma once

#include "velmot/text/VocabularyCache.hpp"

#include <filesystem>
#include <memory>
#include <optional>

namespace velmot {

// A take session's view of the vocabulary file: the version it last took and its vocabulary.
// Main sequence.
struct VocabularyFile {
    struct Version {
        std::filesystem::path url;
        FileDate modified;
    };

    std::optional<Version> loaded;                        // none: no file
    std::shared_ptr<const VocabularyCorrector> corrector; // null: no file, or a file without terms

    // Brings `loaded` and `corrector` up to date with the file, reading it only when its
    // modification date moved. True when either changed.
    bool refresh(const std::filesystem::path& url);
};

} // namespace velmot
