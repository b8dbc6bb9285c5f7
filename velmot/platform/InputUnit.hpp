#pragma once

#include "velmot/platform/Types.hpp"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace velmot::platform {

using AudioObjectId = uint32_t;

// Samples as the input unit delivers them: 32-bit float, non-interleaved, channels in the device's
// own discrete order.
struct StreamFormat {
    double sampleRate = 0;
    uint32_t channels = 0;
    bool operator==(const StreamFormat&) const = default;
};

// One buffer of non-interleaved float samples: `frameLength` frames of each channel, room for
// `capacity`. One allocation, whatever the channel count.
class PcmBuffer {
public:
    PcmBuffer(StreamFormat format, uint32_t capacity)
        : format_(format)
        , capacity_(capacity)
        , samples_(static_cast<size_t>(format.channels) * capacity)
    {
    }

    const StreamFormat& format() const { return format_; }
    uint32_t capacity() const { return capacity_; }
    uint32_t frameLength() const { return frameLength_; }
    void setFrameLength(uint32_t frames) { frameLength_ = frames < capacity_ ? frames : capacity_; }

    std::span<float> channel(uint32_t index) { return { samples_.data() + size_t(index) * capacity_, frameLength_ }; }
    std::span<const float> channel(uint32_t index) const
    {
        return { samples_.data() + size_t(index) * capacity_, frameLength_ };
    }

private:
    StreamFormat format_;
    uint32_t capacity_;
    uint32_t frameLength_ = 0;
    std::vector<float> samples_;
};

// The system's input unit of the hardware layer, used for input only. Control calls on the main
// sequence; destroying the unit disposes of it (its device thread is stopped first).
class InputUnit {
public:
    // Called on the unit's device thread once per hardware buffer with its frame count. It must
    // never touch the run loop or take a lock another thread holds for long.
    using InputCallback = std::function<OSStatus(uint32_t frames)>;

    virtual ~InputUnit() = default;
    virtual OSStatus enableInput(bool enable) = 0;
    virtual OSStatus enableOutput(bool enable) = 0;
    virtual OSStatus setCurrentDevice(AudioObjectId device) = 0;
    virtual Result<AudioObjectId> currentDevice() = 0;
    // The device side of the input bus.
    virtual Result<StreamFormat> deviceFormat() = 0;
    // The program side of the input bus: what render delivers.
    virtual OSStatus setClientFormat(StreamFormat format) = 0;
    virtual OSStatus setInputCallback(InputCallback callback) = 0;
    virtual OSStatus initialize() = 0;
    virtual OSStatus start() = 0;
    virtual OSStatus stop() = 0;
    virtual OSStatus uninitialize() = 0;
    // [any thread]
    virtual Result<bool> isRunning() = 0;
    // Only inside the input callback: fills `into` (client format) with `frames` frames.
    virtual OSStatus render(uint32_t frames, PcmBuffer& into) = 0;
};

} // namespace velmot::platform
