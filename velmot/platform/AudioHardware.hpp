#pragma once

#include "velmot/platform/InputUnit.hpp"
#include "velmot/platform/Types.hpp"

#include <memory>
#include <string>
#include <vector>

namespace velmot::platform {

class SerialQueue;

constexpr AudioObjectId kSystemObject = 1;

// A four-character code as the audio system spells its constants.
constexpr uint32_t fourCC(const char (&code)[5])
{
    return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) | (uint32_t(uint8_t(code[2])) << 8)
        | uint32_t(uint8_t(code[3]));
}

// Transport types of devices.
namespace Transport {
    inline constexpr uint32_t builtIn = fourCC("bltn");
    inline constexpr uint32_t bluetooth = fourCC("blue");
    inline constexpr uint32_t bluetoothLE = fourCC("blea");
    inline constexpr uint32_t virtualDevice = fourCC("virt");
    inline constexpr uint32_t usb = fourCC("usb ");
}
// The data source of a built-in output when headphones are plugged into its jack.
inline constexpr uint32_t kHeadphonesDataSource = fourCC("hdpn");

// The properties whose changes can be listened to.
enum class AudioProperty { serviceRestarted, deviceIsAlive, nominalSampleRate, inputStreamConfiguration, defaultInputDevice };

using ListenerId = uint64_t;

// The audio hardware layer. Every read asks the system afresh. Any thread.
class AudioHardware {
public:
    virtual ~AudioHardware() = default;

    virtual Result<std::vector<AudioObjectId>> deviceIds() = 0;
    // Channels of each buffer of the device's input streams (empty: no input).
    virtual Result<std::vector<uint32_t>> inputChannelsPerBuffer(AudioObjectId device) = 0;
    virtual Result<std::string> name(AudioObjectId device) = 0;
    virtual Result<std::string> uid(AudioObjectId device) = 0;
    virtual Result<uint32_t> transport(AudioObjectId device) = 0;
    virtual Result<bool> isAlive(AudioObjectId device) = 0;

    virtual Result<AudioObjectId> defaultInput() = 0;
    virtual OSStatus setDefaultInput(AudioObjectId device) = 0;
    virtual Result<AudioObjectId> defaultOutput() = 0;
    virtual Result<uint32_t> outputDataSource(AudioObjectId device) = 0;

    // The power-management root's "AppleClamshellState": a bool, absent, or of another type.
    virtual PropertyValue clamshellState() = 0;

    // `task` runs on `queue` after each change of `property` of `object`, in registration order.
    // The queue must outlive the listener.
    virtual Result<ListenerId> addListener(AudioObjectId object, AudioProperty property, SerialQueue& queue, Task task) = 0;
    virtual OSStatus removeListener(ListenerId listener) = 0;

    virtual bool hasHalOutputComponent() = 0;
    // A new input unit of the hardware layer (nothing enabled, no device bound).
    virtual Result<std::unique_ptr<InputUnit>> newInputUnit() = 0;
};

} // namespace velmot::platform
