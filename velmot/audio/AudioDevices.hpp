#pragma once

#include "velmot/platform/AudioHardware.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmot {

// What the program asks the audio hardware about microphones: the input devices, the default
// input, how a person's device setting resolves, and which device a take records from. Every
// call asks the hardware afresh; nothing is cached and nothing throws: a property that cannot be
// read leaves a device out of a list, or makes an answer nothing or false. Any thread.
class AudioDevices {
public:
    struct Device {
        platform::AudioObjectId id = 0; // valid only while the device is present
        std::string uid; // persistent
        std::string name;
        bool operator==(const Device&) const = default;
    };

    struct Choice {
        enum class Mode {
            pinned, // the configured device
            fallback, // the configured device is set aside for this take; the built-in microphone stands in
            followingDefault, // the system default input, or what stands in for an unsuitable default
        };
        Device device;
        Mode mode;
        bool operator==(const Choice&) const = default;
    };
    // "pinned", "fallback", "followingDefault": how log lines print a mode.
    static std::string_view modeName(Choice::Mode mode);

    explicit AudioDevices(platform::AudioHardware& hardware)
        : hardware_(hardware)
    {
    }

    // Every device with at least one input channel whose name and uid read, in the system's
    // order, without the system's and this program family's plumbing devices.
    std::vector<Device> inputs() const;
    // The system default input as found in inputs(); nothing when it does not read or is not there.
    std::optional<Device> defaultInput() const;
    bool isLidClosed() const;
    bool outputIsHeadphones() const;
    // Which device a take records from, and why (the choice rule below with live values).
    std::optional<Choice> captureChoice(
        const std::optional<std::string>& preferredUID, const std::optional<std::string>& avoiding) const;
    // A device's transport; 0 when it does not read.
    uint32_t transportOf(platform::AudioObjectId device) const;

    // Resolves a person's device setting: an exact uid, else an exact name, else a name prefix,
    // else a name that contains it, each pass over the whole list and case-insensitive. An empty
    // query matches nothing.
    static std::optional<Device> find(std::string_view query, const std::vector<Device>& devices);
    // A Bluetooth transport, or a headset word in the name.
    static bool isHeadset(std::string_view name, uint32_t transport);
    // The system's default aggregate device or a tap device of this program's family.
    static bool isPlumbing(std::string_view uid, std::string_view name);

    // The choice rule. A pinned device that is present wins (set aside only for the built-in
    // microphone while the lid is open); otherwise the default input unless it is a headset or
    // virtual, then the built-in microphone with the lid open, then a headset default, then the
    // first device that is not virtual.
    static std::optional<Choice> choose(const std::optional<std::string>& pinned, const std::optional<std::string>& avoiding,
        std::optional<platform::AudioObjectId> defaultId, bool lidClosed, const std::vector<Device>& devices,
        const std::function<uint32_t(platform::AudioObjectId)>& transportOf);

private:
    platform::AudioHardware& hardware_;
};

} // namespace velmot
