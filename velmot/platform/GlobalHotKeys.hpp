#pragma once

#include "velmot/platform/Types.hpp"

#include <cstdint>

namespace velmot::platform {

// Keys registered with the system so that their presses reach this application whichever
// application is in front. A press goes to the application's hot-key handler, on the main
// sequence. Main sequence only.
class GlobalHotKeys {
public:
    using HandlerId = uint64_t;
    using HotKeyId = uint64_t;

    // The status the system answers when another application already holds the key.
    static constexpr OSStatus kHotKeyExists = -9878;

    virtual ~GlobalHotKeys() = default;
    // Installs the application's handler of hot-key presses: `pressed` runs on the main sequence
    // for each press of a key this application registered.
    virtual Result<HandlerId> installHandler(Task pressed) = 0;
    virtual void removeHandler(HandlerId handler) = 0;
    // Registers `keyCode` with exactly `modifiers` held (0: none) under the application's id and
    // four-character signature.
    virtual Result<HotKeyId> registerKey(uint16_t keyCode, uint32_t modifiers, uint32_t id, uint32_t signature) = 0;
    virtual void unregister(HotKeyId hotKey) = 0;
};

} // namespace velmot::platform
