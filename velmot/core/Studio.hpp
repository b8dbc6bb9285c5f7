#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

// The application's palette and accent themes, as plain values. Drawing code resolves them for
// the appearance it draws in (velmot/ui/menu/StudioColor.hpp); the self-check reads them here.
namespace velmot::Studio {

// The appearances a colour is resolved for. Increased contrast changes no palette value: it only
// changes what some views draw (a card's outline).
enum class Appearance { aqua, darkAqua, highContrastAqua, highContrastDarkAqua };

inline constexpr std::array<Appearance, 4> kAppearances = { Appearance::aqua, Appearance::darkAqua,
    Appearance::highContrastAqua, Appearance::highContrastDarkAqua };

// The system's name of an appearance, such as "NSAppearanceNameDarkAqua".
std::string_view systemName(Appearance);

// Whether the appearance's best match among the two standard ones is the dark one.
constexpr bool isDark(Appearance appearance)
{
    return appearance == Appearance::darkAqua || appearance == Appearance::highContrastDarkAqua;
}

// A colour that is one 0xRRGGBB value in the light appearance and another in the dark one.
struct Dynamic {
    uint32_t light;
    uint32_t dark;

    constexpr uint32_t resolve(Appearance appearance) const { return isDark(appearance) ? dark : light; }
    constexpr bool operator==(const Dynamic&) const = default;
};

constexpr Dynamic dynamic(uint32_t light, uint32_t dark) { return { light, dark }; }

inline constexpr Dynamic surface = dynamic(0xF7F8F7, 0x1D2326);
inline constexpr Dynamic raised = dynamic(0xFFFFFF, 0x293237);
inline constexpr Dynamic textPrimary = dynamic(0x1C2427, 0xF4F6F5);
inline constexpr Dynamic textSecondary = dynamic(0x53636B, 0xB5BEC2);
inline constexpr Dynamic lineSubtle = dynamic(0xCFD7DA, 0x3C484E);
inline constexpr Dynamic controlBorder = dynamic(0x687A84, 0x80929B);
inline constexpr Dynamic onAccentInk = dynamic(0xFFFFFF, 0x0D1020);
inline constexpr Dynamic errorInk = dynamic(0x9A2D25, 0xFFB3AA);

// An accent theme, stored by its id under the settings key "theme".
struct Theme {
    std::string_view id;
    std::string_view label;
    uint32_t inkLight;
    uint32_t inkDark;
    uint32_t fill; // a tint of the accent, the same in both appearances

    constexpr Dynamic ink() const { return dynamic(inkLight, inkDark); }
    constexpr bool operator==(const Theme&) const = default;

    // The themes in the order the picker offers them; the first is the default.
    static const std::array<Theme, 5>& all();

    // The theme with exactly this id; no id, or an id no theme has, gives ocean.
    static const Theme& named(std::optional<std::string_view> id);

    // The theme the settings file names now (read afresh at every call).
    static const Theme& fromSettings();
};

// The theme in force for this process: read from the settings on first use and kept, so a later
// change of the setting takes effect at the next start.
const Theme& current();
// A theme picked in the settings window takes effect for the rest of this process at once.
void setCurrent(const Theme& theme);

} // namespace velmot::Studio
