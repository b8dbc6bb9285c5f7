#pragma once

#include "velmot/platform/GlobalHotKeys.hpp"

#include <functional>
#include <optional>

namespace velmot {

// Esc as a system-wide hot key while a rewrite runs: it reaches this program whichever
// application is in front. At most one registration at a time; going away disarms it, so the
// handler never outlives its owner. Main sequence only.
class EscapeKey {
public:
    static constexpr uint16_t kKeyCode = 53;
    static constexpr uint32_t kHotKeyId = 1;
    static constexpr uint32_t kSignature = 0x566C4573; // 'VlEs'

    explicit EscapeKey(platform::GlobalHotKeys& hotKeys);
    ~EscapeKey();
    EscapeKey(const EscapeKey&) = delete;
    EscapeKey& operator=(const EscapeKey&) = delete;

    // Arms Esc: `pressed` runs on the main sequence at each press. False when the handler or the
    // key could not be registered (another application holds Esc); then nothing stays armed.
    bool watch(std::function<void()> pressed);
    // Disarms Esc. Safe when nothing is armed.
    void stop();
    bool armed() const { return hot_.has_value(); }

private:
    platform::GlobalHotKeys& hotKeys_;
    std::optional<platform::GlobalHotKeys::HotKeyId> hot_;
    std::optional<platform::GlobalHotKeys::HandlerId> handler_;
    std::function<void()> pressed_;
};

} // namespace velmot
