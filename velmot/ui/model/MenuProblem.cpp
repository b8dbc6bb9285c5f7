#include "velmot/ui/model/MenuProblem.hpp"

namespace velmot {

std::string_view label(Blocked blocked)
{
    switch (blocked) {
    case Blocked::inputMonitoring:
        return "input monitoring";
    case Blocked::accessibility:
        return "accessibility";
    case Blocked::microphone:
        return "microphone";
    }
    return {};
}

std::string_view settingsURL(Blocked blocked)
{
    switch (blocked) {
    case Blocked::inputMonitoring:
        return "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent";
    case Blocked::accessibility:
        return "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
    case Blocked::microphone:
        return "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
    }
    return {};
}

std::optional<Blocked> MenuProblem::Action::blocked() const
{
    if (auto permission = std::get_if<Permission>(&kind))
        return permission->blocked;
    return std::nullopt;
}

} // namespace velmot
