#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace velmot {

// The system's event-flag bits of the modifier keys.
namespace ModifierFlag {
    inline constexpr uint64_t capsLock = 0x10000;
    inline constexpr uint64_t shift = 0x20000;
    inline constexpr uint64_t control = 0x40000;
    inline constexpr uint64_t option = 0x80000;
    inline constexpr uint64_t command = 0x100000;
    inline constexpr uint64_t fn = 0x800000;

    // The order in which held modifiers are listed and a recorded key's flag is chosen. The key
    // monitor counts the first five as held; Caps Lock never is.
    inline constexpr uint64_t order[] = { fn, option, command, control, shift, capsLock };

    constexpr bool isSet(uint64_t flags, uint64_t flag) { return (flags & flag) == flag; }
}

struct LatchKey;
struct HotkeyChord;
struct Hotkey;

// What Record a Key answers: one key on its own, or a combination (HotkeyMonitor::Captured).
using HotkeyCaptured = std::variant<Hotkey, HotkeyChord>;

// The push-to-talk key: one modifier-type key, held while speaking. A pure value.
struct Hotkey {
    std::string name;
    int64_t keyCode = 0;
    uint64_t flag = 0; // the one modifier flag that is set while the key is down

    bool operator==(const Hotkey&) const = default;

    // The verdict on a key as a push-to-talk key.
    struct Fit {
        enum class Kind { warning, blocking, fine };
        Kind kind = Kind::fine;
        std::string text; // empty for fine

        static Fit warning(std::string text) { return { Kind::warning, std::move(text) }; }
        static Fit blocking(std::string text) { return { Kind::blocking, std::move(text) }; }
        static Fit fine() { return {}; }
        bool operator==(const Fit&) const = default;
    };

    struct Named {
        std::string_view name;
        int64_t keyCode;
        uint64_t flag;
    };

    // The named push-to-talk keys, in lookup order.
    static std::span<const Named> table();

    // The default key.
    static Hotkey fn();
    // The table row named `name` in any letter case; nothing for an unknown name.
    static std::optional<Hotkey> named(std::string_view name);
    // A key recorded from the keyboard: the table row, else the extra key name, else "key <code>".
    static Hotkey captured(int64_t keyCode, uint64_t flag);
    // Reads the settings value under `hotkey`: a name, or an object with a key code (0...65535) and
    // one of the six modifier flags. JSON null stands for an absent value. Anything else: nothing.
    static std::optional<Hotkey> fromStored(const nlohmann::json& value);
    // The key from the flags of a recording event when exactly one modifier is fully set.
    static std::optional<Hotkey> recorded(int64_t keyCode, uint64_t flags);
    // The ten table names joined with ", ", for help texts and errors.
    static std::string names();

    // {"name", "keyCode", "flag"}: what Record a Key stores under `hotkey`.
    nlohmann::json stored() const;
    // "Right Option", "Fn", "F13"; "the key you chose" for a key known only by its code.
    std::string label() const;
    // The hands-free modifiers this key can latch with (never its own flag).
    std::vector<LatchKey> latchOptions() const;
    Fit fit(bool voiceOver = false) const;

    // Why Record a Key refused Caps Lock, and a key pressed with another.
    static constexpr std::string_view kCapsLockRefusal
        = "Caps Lock switches on and off rather than being held, so it can\u2019t be a push-to-talk key.";
    static constexpr std::string_view kChordRefusal = "That was a key combination. Press one key on its own, then let go.";

    // The line shown and announced after Record a Key.
    static std::string recordedLine(const HotkeyCaptured& captured, bool voiceOver);
};

struct HotkeyChord {
    bool operator==(const HotkeyChord&) const = default;
};

// The hands-free modifier: pressed during a long enough hold, it locks the take open.
struct LatchKey {
    std::string name;
    uint64_t flag = 0;

    bool operator==(const LatchKey&) const = default;

    // shift, control, command, option, in this order.
    static std::span<const LatchKey> all();
    static std::optional<LatchKey> named(std::string_view name);
    // The stored modifier when `key` can latch with it, else the key's first option. Never none:
    // whether hands-free is on at all is `sticky_hold`'s business.
    static LatchKey resolve(std::optional<std::string_view> stored, const Hotkey& key);
};

} // namespace velmot
