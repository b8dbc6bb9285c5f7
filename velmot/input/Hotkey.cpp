/*
 * Turns key names, key codes with modifier flags, and stored JSON into Hotkey values, and judges
 * and words the result for the user. Both stored objects and recorded events end in captured(), so
 * a key gets the same name by either route, while string settings go through named() and know only
 * the table rows. The latch half depends on the key: resolve() picks from latchOptions(), which
 * leaves out the latch sharing the key's flag. Nothing here keeps mutable state; the tables are
 * constant.
 */
#include "velmot/input/Hotkey.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <nlohmann/json.hpp>

namespace velmot {

namespace {

// Order matters at the front: fn() returns the first row as the default key. Names must stay
// lowercase, because named() lowercases its input before comparing exactly.
constexpr std::array<Hotkey::Named, 10> kNamed = { {
    { "fn", 63, ModifierFlag::fn },
    { "right-option", 61, ModifierFlag::option },
    { "left-option", 58, ModifierFlag::option },
    { "right-command", 54, ModifierFlag::command },
    { "left-command", 55, ModifierFlag::command },
    { "right-control", 62, ModifierFlag::control },
    { "left-control", 59, ModifierFlag::control },
    { "right-shift", 60, ModifierFlag::shift },
    { "left-shift", 56, ModifierFlag::shift },
    { "caps-lock", 57, ModifierFlag::capsLock },
} };

// Keys that Record a Key may meet outside the table (function keys a remapping tool turned into
// modifiers).
struct KeyName {
    int64_t keyCode;
    std::string_view name;
};

// These rows carry no flag, since a remapped key can act as different modifiers; captured() takes
// the flag from its caller. named() does not search them, so "f13" alone as a stored string gives
// nothing, while the object form is accepted.
constexpr std::array<KeyName, 10> kKeyNames = { {
    { 105, "f13" },
    { 107, "f14" },
    { 113, "f15" },
    { 106, "f16" },
    { 64, "f17" },
    { 79, "f18" },
    { 80, "f19" },
    { 90, "f20" },
    { 110, "menu" },
    { 114, "insert" },
} };

// HotkeyMonitor::catchUp narrows the code to uint16_t, so a larger one would be cut to a different
// key there.
constexpr int64_t kLargestKeyCode = 65535;
// Shared by captured(), which builds names with it, and label(), which recognises them by it. No
// table name may begin with it.
constexpr std::string_view kCodePrefix = "key ";

constexpr std::string_view kCapsLockText = Hotkey::kCapsLockRefusal;
constexpr std::string_view kVoiceOverText
    = "VoiceOver uses Control and Option — every VoiceOver command would open the mic.";
constexpr std::string_view kOptionText = "Option types @, € and brackets on many layouts — typing one would open the mic.";
constexpr std::string_view kLeftCommandText = "Left ⌘ is used by shortcuts — every ⌘ shortcut would open the mic.";
constexpr std::string_view kLeftShiftText = "Left Shift is used for capitals — every capital letter would open the mic.";
constexpr std::string_view kChordText = Hotkey::kChordRefusal;

std::string lowercased(std::string_view text)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes above 127 become where char is signed.
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

Hotkey fromRow(const Hotkey::Named& row) { return { std::string(row.name), row.keyCode, row.flag }; }

bool isModifierFlag(uint64_t flag)
{
    // Compares for equality rather than testing bits, so zero and combinations are refused:
    // 0xA0000, shift plus option, matches no entry.
    return std::find(std::begin(ModifierFlag::order), std::end(ModifierFlag::order), flag)
        != std::end(ModifierFlag::order);
}

// An integer JSON number within [low, high]; reals, booleans and anything else are refused.
std::optional<int64_t> storedInteger(const nlohmann::json& value, int64_t low, int64_t high)
{
    // Unsigned must be tested first, because is_number_integer() is also true for unsigned numbers
    // and a huge one would wrap negative when read as int64_t.
    if (value.is_number_unsigned()) {
        auto number = value.get<uint64_t>();
        // The upper bound is checked before the cast to int64_t, so the cast cannot overflow; a
        // negative high is ruled out first because it would turn into a huge unsigned limit.
        if (high < 0 || number > static_cast<uint64_t>(high) || static_cast<int64_t>(number) < low)
            return std::nullopt;
        return static_cast<int64_t>(number);
    }
    if (value.is_number_integer()) {
        auto number = value.get<int64_t>();
        if (number < low || number > high)
            return std::nullopt;
        return number;
    }
    return std::nullopt;
}

std::string capitalised(std::string_view word)
{
    std::string out = lowercased(word);
    if (!out.empty())
        out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    return out;
}

} // namespace

std::span<const Hotkey::Named> Hotkey::table() { return kNamed; }

Hotkey Hotkey::fn() { return fromRow(kNamed.front()); }

std::optional<Hotkey> Hotkey::named(std::string_view name)
{
    auto wanted = lowercased(name);
    for (const auto& row : kNamed)
        if (row.name == wanted)
            return fromRow(row);
    return std::nullopt;
}

Hotkey Hotkey::captured(int64_t keyCode, uint64_t flag)
{
    // Code and flag must both match. Code 61 with the option flag is "right-option", but with the
    // control flag it falls through to "key 61".
    for (const auto& row : kNamed)
        if (row.keyCode == keyCode && row.flag == flag)
            return fromRow(row);
    for (const auto& extra : kKeyNames)
        if (extra.keyCode == keyCode)
            return { std::string(extra.name), keyCode, flag };
    return { std::string(kCodePrefix) + std::to_string(keyCode), keyCode, flag };
}

std::optional<Hotkey> Hotkey::fromStored(const nlohmann::json& value)
{
    if (value.is_string())
        return named(value.get_ref<const std::string&>());
    if (!value.is_object())
        return std::nullopt;
    auto code = value.find("keyCode");
    auto flag = value.find("flag");
    if (code == value.end() || flag == value.end())
        return std::nullopt;
    auto keyCode = storedInteger(*code, 0, kLargestKeyCode);
    // Capping the flag at the int64_t maximum keeps the later cast to uint64_t lossless;
    // isModifierFlag then narrows it to a single known bit.
    auto keyFlag = storedInteger(*flag, 0, std::numeric_limits<int64_t>::max());
    if (!keyCode || !keyFlag || !isModifierFlag(static_cast<uint64_t>(*keyFlag)))
        return std::nullopt;
    // The stored name is not trusted: it is derived again from the code and flag.
    return captured(*keyCode, static_cast<uint64_t>(*keyFlag));
}

std::optional<Hotkey> Hotkey::recorded(int64_t keyCode, uint64_t flags)
{
    // Holds the first set flag found; a second one ends the search with nothing, and so do flags
    // with no modifier set.
    std::optional<uint64_t> only;
    for (uint64_t flag : ModifierFlag::order) {
        if (!ModifierFlag::isSet(flags, flag))
            continue;
        if (only)
            return std::nullopt; // a chord is refused rather than guessed at
        only = flag;
    }
    if (!only)
        return std::nullopt;
    return captured(keyCode, *only);
}

std::string Hotkey::names()
{
    std::string joined;
    for (const auto& row : kNamed) {
        if (!joined.empty())
            joined += ", ";
        joined += row.name;
    }
    return joined;
}

nlohmann::json Hotkey::stored() const
{
    return nlohmann::json { { "name", name }, { "keyCode", keyCode }, { "flag", flag } };
}

std::string Hotkey::label() const
{
    if (name.starts_with(kCodePrefix))
        return "the key you chose";
    std::string out;
    std::string_view rest = name;
    while (!rest.empty()) {
        auto dash = rest.find('-');
        auto piece = rest.substr(0, dash);
        // On the last piece find() gives npos, and adding one would wrap to zero and restart the
        // loop on the same text, so rest is emptied instead. "right-option" yields "right", then
        // "option", giving "Right Option".
        rest = dash == std::string_view::npos ? std::string_view() : rest.substr(dash + 1);
        if (piece.empty())
            continue;
        if (!out.empty())
            out += ' ';
        out += capitalised(piece);
    }
    return out;
}

std::vector<LatchKey> Hotkey::latchOptions() const
{
    // The four latches have distinct flags, so at most one drops out and at least three remain;
    // resolve() relies on this list never being empty.
    std::vector<LatchKey> options;
    for (const auto& latch : LatchKey::all())
        if (latch.flag != flag)
            options.push_back(latch);
    return options;
}

Hotkey::Fit Hotkey::fit(bool voiceOver) const
{
    // The order sets precedence: with VoiceOver on, an Option key gets the VoiceOver warning
    // rather than the one about typed characters. The VoiceOver test looks at the flag alone, so
    // it also covers remapped keys, whereas the later tests need the exact key code and leave
    // right Command and right Shift fine.
    if (flag == ModifierFlag::capsLock)
        return Fit::blocking(std::string(kCapsLockText));
    if (voiceOver && (flag == ModifierFlag::option || flag == ModifierFlag::control))
        return Fit::warning(std::string(kVoiceOverText));
    if ((keyCode == 58 || keyCode == 61) && flag == ModifierFlag::option)
        return Fit::warning(std::string(kOptionText));
    if (keyCode == 55 && flag == ModifierFlag::command)
        return Fit::warning(std::string(kLeftCommandText));
    if (keyCode == 56 && flag == ModifierFlag::shift)
        return Fit::warning(std::string(kLeftShiftText));
    return Fit::fine();
}

std::string Hotkey::recordedLine(const HotkeyCaptured& captured, bool voiceOver)
{
    // Null when the variant holds a HotkeyChord, which carries no key to describe.
    const auto* key = std::get_if<Hotkey>(&captured);
    if (!key)
        return "Not recorded. " + std::string(kChordText);
    if (key->flag == ModifierFlag::capsLock)
        return "Not recorded. " + std::string(kCapsLockText);
    auto label = key->label();
    // Matters for a key known only by its code, whose label starts in lowercase: the line reads
    // "Push-to-talk key: The key you chose."
    if (!label.empty())
        label[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(label[0])));
    std::string line = "Push-to-talk key: " + label + ".";
    // Only a warning is appended; the one blocking verdict, Caps Lock, has already returned above.
    if (auto verdict = key->fit(voiceOver); verdict.kind == Fit::Kind::warning)
        line += " " + verdict.text;
    return line;
}

std::span<const LatchKey> LatchKey::all()
{
    // Static storage keeps the returned span valid after the call. The order also decides the
    // fallback in resolve().
    static const std::array<LatchKey, 4> latches = { {
        { "shift", ModifierFlag::shift },
        { "control", ModifierFlag::control },
        { "command", ModifierFlag::command },
        { "option", ModifierFlag::option },
    } };
    return latches;
}

std::optional<LatchKey> LatchKey::named(std::string_view name)
{
    auto wanted = lowercased(name);
    for (const auto& latch : all())
        if (latch.name == wanted)
            return latch;
    return std::nullopt;
}

LatchKey LatchKey::resolve(std::optional<std::string_view> stored, const Hotkey& key)
{
    auto options = key.latchOptions();
    if (stored) {
        if (auto wanted = named(*stored)) {
            if (std::find(options.begin(), options.end(), *wanted) != options.end())
                return *wanted;
        }
    }
    // Reached when nothing is stored, the name is unknown, or the latch shares the key's flag. A
    // stored "shift" with a left-shift key leaves control, command and option, so control is
    // chosen.
    return options.front();
}

} // namespace velmot
