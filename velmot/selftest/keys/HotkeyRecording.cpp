/*
 * Checks which key events Hotkey accepts for recording, and that a stored hotkey reads back equal,
 * including the older form that is a name alone.
 */
#include "velmot/input/Hotkey.hpp"
#include "velmot/selftest/kit/PrintedTypes.hpp"
#include "velmot/selftest/kit/SelfTest.hpp"

#include <nlohmann/json.hpp>

namespace velmot {

namespace {

// The name alone is compared; an event that records nothing gives std::nullopt.
std::optional<std::string> recordedName(int64_t keyCode, uint64_t flags)
{
    if (auto key = Hotkey::recorded(keyCode, flags))
        return key->name;
    return std::nullopt;
}

} // namespace

void SelfTest::hotkeyRecording(Checks& checks)
{
    using Name = std::optional<std::string>;
    checks.heading("Hotkey.recorded");
    checks.expect(recordedName(54, 0x100100), Name("right-command"), "a key we have a name for keeps it");
    checks.expect(recordedName(179, 0x800100), Name("key 179"), "one we do not is still recordable, named after its keycode");
    checks.expect(recordedName(54, 0x100), Name {}, "a release records nothing — no modifier is held");
    // 0x100000 marks the command key as held; 0x120100 has 0x20000 set as well, a second modifier,
    // so the event is refused.
    checks.expect(recordedName(54, 0x120100), Name {},
        "and a chord records nothing rather than guessing which key was meant");

    using Key = std::optional<Hotkey>;
    checks.heading("Hotkey.stored");
    const Hotkey captured = Hotkey::captured(179, 0x800000);
    checks.expect(Hotkey::fromStored(captured.stored()), Key(captured), "a recorded key survives a round trip");
    // The name has to bring back both the key code and the mask.
    checks.expect(Hotkey::fromStored("right-command"), Key(Hotkey { "right-command", 54, 0x100000 }),
        "and a settings file from an older velmot still names its key");
    checks.expect(Hotkey::fromStored("nonsense"), Key {}, "an unknown name is still unknown");
    checks.expect(Hotkey::fromStored(nlohmann::json()), Key {}, "nothing stored is no key");
}

} // namespace velmot
