#pragma once

#include <atomic>

namespace velmot::platform {

// Once the program's files are being removed, nothing may write them again. The uninstaller
// throws this switch; every writer of the program's own state (defaults, the last transcript,
// the log, records) reads it once and writes nothing while it is set.
struct StateWrites {
    static inline std::atomic<bool> stopped { false };
};

} // namespace velmot::platform
