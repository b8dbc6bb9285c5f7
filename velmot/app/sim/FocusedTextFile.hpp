#pragma once

#include "velmot/platform/Types.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace velmot::platform {
class RunLoop;
}

namespace velmot::platform::sim {

class SimApps;

// Keeps a file holding the whole text of the focused element (UTF-8) of the application the
// system's focus is in, so a script outside the process can read what was typed: written when made,
// then once after each turn of the main loop in which that text or the focus changed (a take typed
// in many chunks is written once, not once a chunk), and when it ends with a change unwritten; each
// time atomically. A write that fails is logged and tried again at the next change. Main sequence
// only.
class FocusedTextFile {
public:
    FocusedTextFile(SimApps& apps, RunLoop& loop, std::filesystem::path file);
    FocusedTextFile(const FocusedTextFile&) = delete;
    FocusedTextFile& operator=(const FocusedTextFile&) = delete;
    ~FocusedTextFile();

    const std::filesystem::path& file() const { return file_; }

private:
    void changed();
    void write();

    SimApps& apps_;
    RunLoop& loop_;
    std::filesystem::path file_;
    std::optional<std::string> written_;
    // Set while a write is posted for the end of this turn; the posted task holds it weakly, so a
    // write posted before the file ends never runs after it.
    std::shared_ptr<bool> posted_;
    Subscription changes_;
};

} // namespace velmot::platform::sim
