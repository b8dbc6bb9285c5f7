#include "velmot/input/EscapeKey.hpp"

namespace velmot {

EscapeKey::EscapeKey(platform::GlobalHotKeys& hotKeys)
    : hotKeys_(hotKeys)
{
}

EscapeKey::~EscapeKey() { stop(); }

bool EscapeKey::watch(std::function<void()> pressed)
{
    stop();
    pressed_ = std::move(pressed);
    auto handler = hotKeys_.installHandler([this] {
        // A copy: the function may disarm Esc, and so clear the stored one, while it runs.
        if (auto pressed = pressed_)
            pressed();
    });
    if (handler)
        handler_ = *handler;
    auto hot = hotKeys_.registerKey(kKeyCode, 0, kHotKeyId, kSignature);
    if (hot)
        hot_ = *hot;
    if (!handler || !hot) {
        stop();
        return false;
    }
    return true;
}

void EscapeKey::stop()
{
    if (hot_)
        hotKeys_.unregister(*hot_);
    if (handler_)
        hotKeys_.removeHandler(*handler_);
    hot_.reset();
    handler_.reset();
    pressed_ = nullptr;
}

} // namespace velmot
