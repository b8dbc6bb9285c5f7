#pragma once

#include <functional>
#include <string>
#include <string_view>

// The pill's preview as the checks lay it out themselves, so a wrong wrap width in the overlay
// shows up against the figures here rather than being used to measure itself.
namespace velmot::pill {

// The preview's wrap width and its lines.
inline constexpr double kPreviewWidth = 416;
inline constexpr int kPreviewLines = 2;

// The lines `text` takes at `width`: words split at blanks (empty pieces dropped); the first word
// of a line is taken unmeasured, a further one joins when the line, a blank and the word measure
// at most `width`, else it starts a new line. No words are no lines.
inline int lines(std::string_view text, double width, const std::function<double(std::string_view)>& measure)
{
    int count = 0;
    std::string line;
    for (size_t at = 0; at <= text.size();) {
        size_t end = text.find(' ', at);
        if (end == std::string_view::npos)
            end = text.size();
        const auto word = text.substr(at, end - at);
        at = end + 1;
        if (word.empty())
            continue;
        if (count == 0) {
            line = word;
            count = 1;
            continue;
        }
        auto joined = line + " " + std::string(word);
        if (measure(joined) <= width) {
            line = std::move(joined);
        } else {
            line = word;
            ++count;
        }
    }
    return count;
}

} // namespace velmot::pill
