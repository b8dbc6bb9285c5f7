/*
 * Holds the fixed theme table and the theme in use. The first call of current() or setCurrent()
 * reads the stored id through Config; after that only setCurrent() changes the choice, so a later
 * edit of the file does not show by itself.
 */
#include "velmot/core/Studio.hpp"

#include "velmot/core/Config.hpp"
#include "velmot/core/SettingsKey.hpp"

namespace velmot::Studio {

namespace {

constexpr std::array<Theme, 5> kThemes = { {
    { "ocean", "Ocean", 0x2F5BFF, 0x8EAAFF, 0x8EAAFF },
    { "graphite", "Graphite", 0x3A464C, 0xC3CED3, 0xC3CED3 },
    { "amber", "Amber", 0x805019, 0xE6BA85, 0xE6BA85 },
    { "moss", "Moss", 0x2F5A3F, 0xAFD6BC, 0xAFD6BC },
    { "plum", "Plum", 0x5E3A66, 0xD9BCE0, 0xD9BCE0 },
} };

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
    // Reached only by a value outside the enumerators.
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
    // No id or an unknown one gives the first entry, so table order decides the default.
    return kThemes.front();
}

const Theme& Theme::fromSettings()
{
    auto stored = Config::stringValue(SettingsKey::theme.key);
    // The view points into stored, but the result refers to the static table and outlives it.
    return named(stored ? std::optional<std::string_view>(*stored) : std::nullopt);
}

namespace {
    const Theme*& chosen()
    {
        static const Theme* theme = &Theme::fromSettings();
        return theme;
    }
} // namespace

const Theme& current() { return *chosen(); }

// Keeps the address, not a copy: the theme must outlive its use, as table entries do.
void setCurrent(const Theme& theme) { chosen() = &theme; }

} // namespace velmot::Studio
