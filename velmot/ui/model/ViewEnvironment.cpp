/*
 * Keeps a snapshot of the display settings and works out window appearances from it. Without a
 * reader the settings stay at their defaults; without an announcer, announcements are dropped.
 */
#include "velmot/ui/model/ViewEnvironment.hpp"

namespace velmot::ui {

// Reads through the member, since the parameter is already moved from; read_ must stay declared
// before display_.
ViewEnvironment::ViewEnvironment(ReadDisplay read, Announce announce)
    : read_(std::move(read))
    , announce_(std::move(announce))
    , display_(read_ ? read_() : DisplaySettings {})
{
}

// Both lambdas hold the workspace by reference, so it must outlive their use here.
ViewEnvironment::ViewEnvironment(platform::Workspace& workspace)
    : ViewEnvironment(
        [&workspace] {
            return DisplaySettings { .reduceMotion = workspace.reduceMotion(),
                .increaseContrast = workspace.increaseContrast(),
                .voiceOver = workspace.voiceOverEnabled(),
                .darkAppearance = workspace.darkAppearance() };
        },
        [&workspace](const std::string& text, int priority) { workspace.announce(text, priority); })
{
}

void ViewEnvironment::refresh()
{
    if (read_)
        update(display_, read_());
}

Studio::Appearance ViewEnvironment::appearance(std::optional<bool> dark) const
{
    // A window's own false beats a dark system, while contrast still comes from the system.
    bool isDark = dark.value_or(display_.darkAppearance);
    if (display_.increaseContrast)
        return isDark ? Studio::Appearance::highContrastDarkAqua : Studio::Appearance::highContrastAqua;
    return isDark ? Studio::Appearance::darkAqua : Studio::Appearance::aqua;
}

void ViewEnvironment::announce(const std::string& text) const
{
    if (announce_)
        announce_(text, kAnnouncementPriority);
}

} // namespace velmot::ui
