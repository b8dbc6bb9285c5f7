#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace velmot::ui {

// Runs one write of a settings pane: nothing when it succeeded, else the error's description for
// the pane's failure line. Nothing is retried.
inline std::optional<std::string> failureOf(const std::function<void()>& write)
{
    try {
        write();
        return std::nullopt;
    } catch (const std::exception& error) {
        return error.what();
    }
}

} // namespace velmot::ui
