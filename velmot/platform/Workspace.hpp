#pragma once

#include "velmot/platform/Error.hpp"
#include "velmot/platform/Types.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmot::platform {

// What the system knows of one application process.
struct RunningApp {
    Pid pid = 0;
    std::optional<std::string> bundleId;
    std::optional<std::string> localizedName;
    std::optional<std::string> bundlePath;
    bool terminated = false;
    bool operator==(const RunningApp&) const = default;
};

// The running applications, the display preferences that views follow, and the places the system
// opens things. Main sequence only.
class Workspace {
public:
    virtual ~Workspace() = default;

    // The processes running under `bundleId`, in the order the system lists them.
    virtual std::vector<Pid> runningApplications(std::string_view bundleId) = 0;
    // The application with this pid; nothing when the system knows no application by it.
    virtual std::optional<RunningApp> app(Pid pid) = 0;
    // The application in front (the one with keyboard focus); nothing when none is.
    virtual std::optional<RunningApp> frontmost() = 0;
    // Brings the application forward; false when it could not be.
    virtual bool activate(Pid pid) = 0;
    // Lets `to` take activation from this process when it asks next.
    virtual void yieldActivation(Pid to) = 0;
    // Opens a URL (https, file, a settings deep link) in the application that handles it; false
    // when nothing did.
    virtual bool open(std::string_view url) = 0;
    // Shows the items selected in the file viewer.
    virtual void revealInFileViewer(std::vector<std::filesystem::path> paths) = 0;
    // Moves `path` to the Trash; `done` runs on the main sequence with nothing or the failure.
    virtual void recycle(std::filesystem::path path, std::function<void(std::optional<Error>)> done) = 0;

    // The person's accessibility and appearance settings, read afresh at each call.
    virtual bool voiceOverEnabled() = 0;
    virtual bool increaseContrast() = 0;
    virtual bool reduceMotion() = 0;
    virtual bool darkAppearance() = 0;
    // Asks the screen reader to speak `text` with a priority (higher interrupts lower).
    virtual void announce(std::string text, int priority) = 0;
};

} // namespace velmot::platform
