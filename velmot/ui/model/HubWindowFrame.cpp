/*
 * Works out, saves and reads back window frames, and keeps the last pane's name in the user
 * defaults. The frame functions are pure: one moves a frame to fit new content, and two turn
 * frames to text and back.
 */
#include "velmot/ui/model/HubWindowFrame.hpp"

#include "velmot/platform/Application.hpp"
#include "velmot/platform/UserDefaults.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace velmot::ui {

std::optional<std::string> DefaultsPaneStore::string(std::string_view key)
{
    auto value = defaults_.get(key);
    if (const auto* text = value.get<std::string>())
        return *text;
    return std::nullopt;
}

void DefaultsPaneStore::set(std::optional<platform::PropertyValue> value, std::string_view key)
{
    if (value && value->get<std::string>())
        defaults_.set(key, *value);
    else
        defaults_.remove(key);
}

platform::Rect fittedFrame(const platform::Rect& frame, platform::Size oldContent, platform::Size newContent,
    const std::optional<platform::Rect>& visible)
{
    double dh = newContent.height - oldContent.height;
    double dw = newContent.width - oldContent.width;
    // The origin is the bottom left corner, so growing by 100 must lower y by 100: y 300 and
    // height 400 become 200 and 500, and the top stays at 700.
    platform::Rect fitted { { frame.origin.x, frame.origin.y - dh }, { frame.size.width + dw, frame.size.height + dh } };
    // With a visible frame from 0 to 800, a height of 900 gives min(-100, 0), so the top sits at
    // 800; a height of 500 gives min(300, 0), so the bottom sits at 0.
    if (visible && fitted.minY() < visible->minY())
        fitted.origin.y = std::min(visible->maxY() - fitted.size.height, visible->minY());
    return fitted;
}

std::string frameText(const platform::Rect& frame, const platform::Rect& screen)
{
    std::string text;
    for (double value : { frame.origin.x, frame.origin.y, frame.size.width, frame.size.height, screen.origin.x,
             screen.origin.y, screen.size.width, screen.size.height })
        text += std::to_string(std::lround(value)) + " ";
    return text;
}

std::optional<platform::Rect> frameFromText(std::string_view text)
{
    std::vector<double> numbers;
    std::istringstream words { std::string(text) };
    std::string word;
    // Reading stops after the window's four numbers, so the screen's part may be missing or
    // malformed.
    while (numbers.size() < 4 && words >> word) {
        char* end = nullptr;
        double value = std::strtod(word.c_str(), &end);
        // The whole word must be a number: "12px" stops short of its end and rejects the text.
        if (end != word.c_str() + word.size() || !std::isfinite(value))
            return std::nullopt;
        numbers.push_back(value);
    }
    if (numbers.size() < 4 || numbers[2] <= 0 || numbers[3] <= 0)
        return std::nullopt;
    return platform::Rect { { numbers[0], numbers[1] }, { numbers[2], numbers[3] } };
}

std::string frameKey(std::string_view frameName) { return "NSWindow Frame " + std::string(frameName); }

void forgetSidebarFrame(platform::UserDefaults& defaults)
{
    if (defaults.get(kSidebarFrameKey).get<std::string>())
        defaults.remove(kSidebarFrameKey);
}

void windowClosed(platform::Application& application)
{
    if (!application.hasVisibleTitledWindow())
        application.setActivationPolicy(platform::ActivationPolicy::accessory);
}

} // namespace velmot::ui
