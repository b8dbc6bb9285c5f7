#pragma once

#include "velmot/platform/Environment.hpp"
#include "velmot/platform/TemporaryFolder.hpp"

#include <filesystem>
#include <string_view>

namespace velmot {

// The settings in force while the scope lives: "config.json" in a scratch folder
// "<temporary folder>/<prefix><UUID>" that nothing here makes (a writer under test makes it), so
// that a check reads and writes the defaults, never the person's file. VELMOT_CONFIG is put back
// as it was and the folder removed when the scope ends. Main thread.
class ScratchSettings {
public:
    explicit ScratchSettings(std::string_view prefix);

    const std::filesystem::path& folder() const { return folder_.path(); }

private:
    platform::RemovedOnExit folder_;
    platform::ScopedEnv config_;
};

} // namespace velmot
