/*
 * Decides when the settings window's panes must be built again and holds the appearance they draw
 * in. Opening a pane takes a fresh snapshot of the inputs and compares it with the one kept from
 * the last opening; a difference raises a counter and tells the observers. The appearance is saved
 * as a name and read back through the same names, with anything unknown read as the system's. The
 * page height and the privacy sentence are worked out from their arguments alone.
 */
#include "velmot/ui/model/HubNavigation.hpp"

#include "velmot/core/Config.hpp"
#include "velmot/core/SettingsKey.hpp"
#include "velmot/lifecycle/LoginItem.hpp"
#include "velmot/models/OMLX.hpp"
#include "velmot/platform/Workspace.hpp"
#include "velmot/text/VocabularyCorrector.hpp"

#include <algorithm>
#include <cmath>

namespace velmot::ui {

namespace fs = std::filesystem;

std::string_view appearanceName(AppearanceMode mode)
{
    switch (mode) {
    case AppearanceMode::light:
        return "light";
    case AppearanceMode::dark:
        return "dark";
    case AppearanceMode::system:
        break;
    }
    return "system";
}

AppearanceMode appearanceNamed(std::optional<std::string_view> name)
{
    if (name == "light")
        return AppearanceMode::light;
    if (name == "dark")
        return AppearanceMode::dark;
    return AppearanceMode::system;
}

std::optional<bool> appearanceDark(AppearanceMode mode)
{
    if (mode == AppearanceMode::system)
        return std::nullopt;
    return mode == AppearanceMode::dark;
}

namespace {

    std::optional<fs::file_time_type> modified(const fs::path& file)
    {
        // The error code overload keeps a missing or unreadable file from throwing; it becomes an
        // empty date, which compares unequal to any real one.
        std::error_code error;
        auto date = fs::last_write_time(file, error);
        if (error)
            return std::nullopt;
        return date;
    }

    AppearanceMode savedAppearance() { return appearanceNamed(Config::stringValue(SettingsKey::appearance.key)); }

} // namespace

HubNavigation::Inputs HubNavigation::Inputs::current(platform::Workspace& workspace)
{
    std::error_code error;
    return {
        .settings = modified(Config::path()),
        .vocabulary = modified(VocabularyCorrector::resolvedURL()),
        .loginItem = fs::exists(LoginItem::plistURL(), error),
        .voiceOver = workspace.voiceOverEnabled(),
    };
}

HubNavigation::HubNavigation(std::function<Inputs()> current)
    : appearance_(savedAppearance())
    , current_(std::move(current))
{
}

void HubNavigation::raiseThemeGeneration()
{
    ++themeGeneration_;
    changed();
}

void HubNavigation::open(HubPane pane)
{
    auto now = current_();
    // The appearance first: panes built after it show the one the window draws in.
    auto before = builtFrom_ ? builtFrom_->settings : std::nullopt;
    // At the first opening `before` is empty, so an existing settings file is read again, while a
    // missing one leaves the constructor's appearance.
    if (now.settings != before)
        setAppearance(savedAppearance());
    if (!builtFrom_ || now != *builtFrom_ || pane == HubPane::model) {
        ++opened_;
        changed();
    }
    builtFrom_ = now;
}

double paneHeight(double contentHeight, std::optional<double> screen)
{
    if (contentHeight <= 0)
        return 560;
    // A screen of 900 caps the page at 760; one of 500 would give 360, so 400 is used.
    double cap = screen ? std::max(*screen - 140, 400.0) : 760;
    return std::ceil(std::min(contentHeight, cap));
}

namespace PrivacyLine {

    std::string text(const std::optional<platform::Url>& omlxHost)
    {
        if (omlxHost && omlxHost->host && !omlxHost->host->empty() && !OMLX::isLoopback(*omlxHost->host))
            return "Audio stays on this Mac, except with oMLX models, which send it to " + *omlxHost->host + ".";
        return "Dictation and audio stay on this Mac unless you use an oMLX server on another machine.";
    }

} // namespace PrivacyLine

} // namespace velmot::ui
