#pragma once

#include <memory>
#include <string_view>

namespace velmot::platform {

// One of the system's named sounds. Main sequence.
class Sound {
public:
    virtual ~Sound() = default;
    virtual void setVolume(float volume) = 0;
    virtual void play() = 0;
    virtual void stop() = 0;
};

class SystemSounds {
public:
    virtual ~SystemSounds() = default;
    // The sound of that name, or nullptr when the system has none.
    virtual std::shared_ptr<Sound> named(std::string_view name) = 0;
};

} // namespace velmot::platform
