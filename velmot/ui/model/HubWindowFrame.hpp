#pragma once

#include "velmot/platform/Geometry.hpp"
#include "velmot/platform/Types.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmot::platform {
class Application;
class UserDefaults;
} // namespace velmot::platform

namespace velmot::ui {

// Where the settings window keeps the pane seen last ("velmot.settings.pane"). A value that is
// not text, and none, removes the key.
class PaneStore {
public:
    static constexpr std::string_view kPaneKey = "velmot.settings.pane";

    virtual ~PaneStore() = default;
    virtual std::optional<std::string> string(std::string_view key) = 0;
    virtual void set(std::optional<platform::PropertyValue> value, std::string_view key) = 0;
};

// The standard user defaults as a pane store.
class DefaultsPaneStore final : public PaneStore {
public:
    explicit DefaultsPaneStore(platform::UserDefaults& defaults)
        : defaults_(defaults)
    {
    }
    std::optional<std::string> string(std::string_view key) override;
    void set(std::optional<platform::PropertyValue> value, std::string_view key) override;

private:
    platform::UserDefaults& defaults_;
};

// The frame after the content changed from `oldContent` to `newContent`: the window grows or
// shrinks by the difference, its top and left edges kept. When its bottom would lie below the
// visible frame's, it is lifted to sit on it, and one taller than the visible frame keeps its top
// at the visible top. Frames count from the bottom left.
platform::Rect fittedFrame(const platform::Rect& frame, platform::Size oldContent, platform::Size newContent,
    const std::optional<platform::Rect>& visible);

// A saved window frame as the system writes it under "NSWindow Frame <name>": the frame, then the
// visible frame of its screen, as whole numbers separated by spaces, with a trailing space.
std::string frameText(const platform::Rect& frame, const platform::Rect& screen);
// The frame of such a text; nothing for one that does not read (the window is then centred).
std::optional<platform::Rect> frameFromText(std::string_view text);
std::string frameKey(std::string_view frameName);

// The former sidebar settings window kept its frame here; the one window of today never reads it.
inline constexpr std::string_view kSidebarFrameKey = "NSWindow Frame velmot.hub";
// The launch tidy-up: removes that saved frame when it is there, and nothing else.
void forgetSidebarFrame(platform::UserDefaults& defaults);

// A Velmot window (settings or welcome) has closed: the app goes back to the menu bar only, with
// no Dock icon, unless another of its windows is still open.
void windowClosed(platform::Application& application);

} // namespace velmot::ui
