#pragma once

#include "velmot/platform/Types.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace velmot::platform::sim {

class SimApps;

// Keeps a file holding the whole text of the focused element (UTF-8) of the application the
// system's focus is in, so a script outside the process can read what was typed: written when made
// and after every change of that text or of the focus, each time atomically. A write that fails
// is logged and tried again at the next change. Main sequence only.
class FocusedTextFile {
public:
    FocusedTextFile(SimApps& apps, std::filesystem::path file);
    FocusedTextFile(const FocusedTextFile&) = delete;
    FocusedTextFile& operator=(const FocusedTextFile&) = delete;

    const std::filesystem::path& file() const { return file_; }

private:
    void write();

    SimApps& apps_;
    std::filesystem::path file_;
    std::optional<std::string> written_;
    Subscription changes_;
};

} // namespace velmot::platform::sim
