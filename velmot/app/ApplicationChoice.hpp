#pragma once

#include <functional>
#include <optional>
#include <string>

namespace velmot {

// What the process's environment says about a display.
struct DisplayFacts {
    std::optional<std::string> display; // DISPLAY
    std::optional<std::string> waylandDisplay; // WAYLAND_DISPLAY
    std::optional<std::string> qtPlatform; // QT_QPA_PLATFORM

    // This process's environment, read now.
    static DisplayFacts ofThisProcess();
};

// What opening the display with Qt's platform plugin gave: the plugin's name when it opened,
// else one line that says why not.
struct DisplayProbe {
    bool opened = false;
    std::string detail;
    bool operator==(const DisplayProbe&) const = default;
};

// Whether `run` shows its menu and overlay: a QApplication on a display, a QCoreApplication
// without one. `line` goes to the log once the agent starts.
struct ApplicationChoice {
    enum class Kind { desktop, headless };
    Kind kind = Kind::headless;
    std::string line;
    std::string why; // headless: why there is no display, as the line gives it
    bool operator==(const ApplicationChoice&) const = default;

    // The offscreen plugin counts as a display (it draws and shows nothing); otherwise DISPLAY or
    // WAYLAND_DISPLAY must be set and `probe` must open it. `probe` runs only when that is asked.
    // Without `overlay` the line names the menu alone.
    static ApplicationChoice choose(const DisplayFacts& facts, const std::function<DisplayProbe()>& probe,
        bool overlay = true);

    // Opens the display as the process's QApplication would, in a child process of its own, so a
    // plugin that cannot open it (which ends its process) leaves this one standing. Call before
    // any thread starts. Bounded: a display that does not answer in 20 s reads as not opened.
    static DisplayProbe probe();
};

} // namespace velmot
