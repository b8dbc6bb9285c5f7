#pragma once

#include "velmot/platform/AlertSpec.hpp"
#include "velmot/platform/Bundle.hpp"
#include "velmot/platform/FileSystem.hpp"

#include <filesystem>
#include <optional>

namespace velmot {

// Whether the app runs from a temporary place (its disk image, or the copy App Translocation runs
// it from), where it can neither update itself nor open at login.
class AppLocation {
public:
    AppLocation(const platform::Bundle& bundle, const platform::FileSystem& files);

    // Computed on first use and kept. Main sequence.
    bool isTemporary();

    // The rule: a bundle (".app") on a read-only volume, or one whose path holds "/AppTranslocation/".
    // A bare executable is never temporary.
    static bool isTemporary(const std::filesystem::path& bundlePath, const platform::FileSystem& files);

    // The alert that asks the person to move the app: "Quit Velmot" (default), then "Keep Running".
    static platform::AlertSpec alert();
    static constexpr int kKeepRunning = 1;

private:
    const platform::Bundle& bundle_;
    const platform::FileSystem& files_;
    std::optional<bool> temporary_;
};

} // namespace velmot
