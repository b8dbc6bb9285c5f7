#pragma once

#include "velmot/models/TranscriptionModel.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace velmot {

namespace platform {
    class FileSystem;
    class ParakeetEngine;
}

// Whether a model's download would fit, said before it starts instead of failing half way. A free
// space that cannot be measured never blocks a download. Any thread.
namespace ModelSpace {
    // Bytes a download needs: the model's size and a fifth again.
    int64_t needed(const TranscriptionModel& model);
    // Free bytes on the volume of the user's home folder; nothing when unreadable.
    std::optional<int64_t> freeSpace(const platform::FileSystem& files);
    // The disk-full sentence (with the model's size) when a download would not fit; nothing for
    // oMLX models, models already on disk, models the sibling application would supply, or when
    // no free-space figure is known.
    std::optional<std::string> shortfall(const TranscriptionModel& model, const std::filesystem::path& quarvelin,
        std::optional<int64_t> available, const platform::ParakeetEngine& parakeet);
    // A load that has to download refuses before it starts when the known free bytes are fewer
    // than it needs: the platform's out-of-space write error.
    void requireRoom(const TranscriptionModel& model, std::optional<int64_t> available);
}

} // namespace velmot
