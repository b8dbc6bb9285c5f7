#include "velmot/core/Studio.hpp"

#include "velmot/input/PrivateFile.hpp"
#include "velmot/platform/Environment.hpp"

#include <nlohmann/json.hpp>

namespace velmot::Studio {

namespace {

constexpr std::array<Theme, 5> kThemes = { {
    { "ocean", "Ocean", 0x2F5BFF, 0x8EAAFF, 0x8EAAFF },
    { "graphite", "Graphite", 0x3A464C, 0xC3CED3, 0xC3CED3 },
    { "amber", "Amber", 0x805019, 0xE6BA85, 0xE6BA85 },
    { "moss", "Moss", 0x2F5A3F, 0xAFD6BC, 0xAFD6BC },
    { "plum", "Plum", 0x5E3A66, 0xD9BCE0, 0xD9BCE0 },
} };

constexpr std::string_view kThemeKey = "theme";

// The settings file's string value of `theme`: nothing when the file is missing or unreadable,
// the key is absent, or its value is not a non-empty string.
std::optional<std::string> storedThemeName()
{
    std::filesystem::path path;
    auto configured = platform::Environment::get("VELMOT_CONFIG");
    if (configured && !configured->empty()) {
        if (*configured == "~")
            path = platform::Environment::home();
        else if (configured->starts_with("~/"))
            path = platform::Environment::home() / configured->substr(2);
        else
            path = *configured;
    } else {
        path = platform::Environment::home() / ".config/velmot/config.json";
    }
    try {
        auto settings = nlohmann::json::parse(PrivateFile::read(path));
        if (!settings.is_object())
            return std::nullopt;
        auto found = settings.find(kThemeKey);
        if (found == settings.end() || !found->is_string())
            return std::nullopt;
        auto name = found->get<std::string>();
        return name.empty() ? std::nullopt : std::optional(name);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

std::string_view systemName(Appearance appearance)
{
    switch (appearance) {
    case Appearance::aqua:
        return "NSAppearanceNameAqua";
    case Appearance::darkAqua:
        return "NSAppearanceNameDarkAqua";
    case Appearance::highContrastAqua:
        return "NSAppearanceNameAccessibilityHighContrastAqua";
    case Appearance::highContrastDarkAqua:
        return "NSAppearanceNameAccessibilityHighContrastDarkAqua";
    }
    return "NSAppearanceNameAqua";
}

const std::array<Theme, 5>& Theme::all() { return kThemes; }

const Theme& Theme::named(std::optional<std::string_view> id)
{
    if (id) {
        for (const auto& theme : kThemes) {
            if (theme.id == *id)
                return theme;
        }
    }
    return kThemes.front();
}

const Theme& Theme::fromSettings()
{
    auto stored = storedThemeName();
    return named(stored ? std::optional<std::string_view>(*stored) : std::nullopt);
}

const Theme& current()
{
    static const Theme& theme = Theme::fromSettings();
    return theme;
}

} // namespace velmot::Studio
