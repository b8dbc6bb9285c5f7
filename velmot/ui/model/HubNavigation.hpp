#pragma once

#include "velmot/platform/Url.hpp"
#include "velmot/ui/model/HubPane.hpp"
#include "velmot/platform/Observable.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmot::platform {
class Workspace;
}

namespace velmot::ui {

// How the settings window draws: as the system does, or always light or dark. Kept under the
// settings key "appearance".
enum class AppearanceMode { system, light, dark };

inline constexpr std::array<AppearanceMode, 3> kAppearanceModes = { AppearanceMode::system, AppearanceMode::light,
    AppearanceMode::dark };

std::string_view appearanceName(AppearanceMode mode);
// "light" and "dark" give theirs; "system", any other text and none give system.
AppearanceMode appearanceNamed(std::optional<std::string_view> name);
// The window's own choice of dark: none follows the system.
std::optional<bool> appearanceDark(AppearanceMode mode);

// What the settings window's panes share: which generation of their content is on screen, whether
// a push-to-talk key is being recorded, the appearance, the visible height of the window's screen,
// the accent's generation, and what the panes were last built from. Views are told of changes to
// the first five only. Main sequence only.
class HubNavigation : public platform::Observable {
public:
    using FileDate = std::filesystem::file_time_type;

    // What a pane's content is built from; a change since the last build rebuilds every pane.
    struct Inputs {
        std::optional<FileDate> settings;
        std::optional<FileDate> vocabulary;
        bool loginItem = false;
        bool voiceOver = false;
        bool operator==(const Inputs&) const = default;

        // The settings file's and the vocabulary file's modification dates (none when missing or
        // unreadable), whether the login item's file exists, and VoiceOver.
        static Inputs current(platform::Workspace& workspace);
    };

    explicit HubNavigation(std::function<Inputs()> current);

    int opened() const { return opened_; }
    bool recordingKey() const { return recordingKey_; }
    AppearanceMode appearance() const { return appearance_; }
    const std::optional<double>& screen() const { return screen_; }
    int themeGeneration() const { return themeGeneration_; }
    const std::optional<Inputs>& builtFrom() const { return builtFrom_; }

    void setRecordingKey(bool recording) { update(recordingKey_, recording); }
    void setAppearance(AppearanceMode mode) { update(appearance_, mode); }
    void setScreen(std::optional<double> height) { update(screen_, height); }
    // The accent changed: every pane is built again in it.
    void raiseThemeGeneration();

    // A pane was opened or chosen: rebuilds the panes when what they were built from changed (the
    // Model pane always), and reads the appearance again when the settings file changed.
    void open(HubPane pane);

private:
    int opened_ = 0;
    bool recordingKey_ = false;
    AppearanceMode appearance_;
    std::optional<double> screen_;
    int themeGeneration_ = 0;
    std::optional<Inputs> builtFrom_;
    std::function<Inputs()> current_;
};

// The panes' width, and the height of the scrolling page for a content of `contentHeight`: 560
// before it was measured, else the content rounded up to a whole point and capped at the screen's
// visible height less 140 (never below 400; 760 without a screen). Longer content scrolls.
inline constexpr double kPaneWidth = 600;
double paneHeight(double contentHeight, std::optional<double> screen);

// The sentence on where dictation goes, for the oMLX server in use.
namespace PrivacyLine {
    std::string text(const std::optional<platform::Url>& omlxHost);
}

} // namespace velmot::ui
