#pragma once

#include "velmot/core/Studio.hpp"
#include "velmot/platform/Workspace.hpp"
#include "velmot/platform/Observable.hpp"

#include <string>

namespace velmot::ui {

// The workspace's accessibility and appearance settings that views follow.
struct DisplaySettings {
    bool reduceMotion = false;
    bool increaseContrast = false;
    bool voiceOver = false;
    bool darkAppearance = false;

    bool operator==(const DisplaySettings&) const = default;
};

// The one place from which the system's display settings, the appearance and the accent theme
// reach models and widgets, and through which views speak to VoiceOver. Main sequence only.
class ViewEnvironment : public platform::Observable {
public:
    // How the settings are read and announcements posted: the workspace in the app, a test's
    // own values otherwise.
    using ReadDisplay = std::function<DisplaySettings()>;
    using Announce = std::function<void(const std::string& text, int priority)>;

    // VoiceOver's high priority, the one the views announce with.
    static constexpr int kAnnouncementPriority = 90;

    ViewEnvironment(ReadDisplay read, Announce announce);
    // The workspace's settings, read now and at each refresh; announcements go to it.
    explicit ViewEnvironment(platform::Workspace& workspace);

    const DisplaySettings& display() const { return display_; }
    // Reads the settings again; views follow when one of them changed. The wiring calls it when
    // the system may have changed them (the app becoming active).
    void refresh();

    // The appearance a window draws in: its own choice of light or dark when it has one, else the
    // system's, with more contrast when the system asks for it.
    Studio::Appearance appearance(std::optional<bool> dark = std::nullopt) const;
    // The accent theme views tint with. A change of theme rebuilds the views that show it (their
    // identity changes), so the tint is read when a view is built.
    const Studio::Theme& theme() const { return Studio::current(); }

    // The animation for a change a view animates by itself: `full`, or with Reduce Motion on
    // `reduced` (none unless given).
    std::optional<platform::Animation> motion(
        std::optional<platform::Animation> full, std::optional<platform::Animation> reduced = std::nullopt) const
    {
        return display_.reduceMotion ? reduced : full;
    }

    // Speaks `text` to VoiceOver with the views' priority.
    void announce(const std::string& text) const;

private:
    ReadDisplay read_;
    Announce announce_;
    DisplaySettings display_;
};

} // namespace velmot::ui
