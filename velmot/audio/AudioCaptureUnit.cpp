// The audio path of AudioCapture: the input unit on a device, the render callback and the serial
// processing of every buffer into 16 kHz mono samples.

#include "velmot/audio/AudioCapture.hpp"

#include "velmot/audio/TapConverter.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace velmot {

using platform::AudioObjectId;
using platform::InputUnit;
using platform::OSStatus;
using platform::PcmBuffer;
using platform::StreamFormat;
using CaptureError = AudioCapture::CaptureError;
using Mode = AudioDevices::Choice::Mode;

// What the render callback works with. The unit outlives every call of the callback: disposing
// of it ends its device thread first.
struct AudioCapture::InputContext {
    InputUnit* unit;
    StreamFormat format;
    std::shared_ptr<TapConverter> converter;
    std::weak_ptr<AudioCapture*> owner;
    platform::SerialQueue* processing;
};

namespace {

constexpr OSStatus kNoInstance = -1;

void check(OSStatus status, const char* step)
{
    if (status != 0)
        throw CaptureError::halFailed(step, status);
}

namespace HAL {

    std::unique_ptr<InputUnit> newInputUnit(platform::AudioHardware& audio)
    {
        if (!audio.hasHalOutputComponent())
            throw CaptureError::halFailed("find the HAL input unit", kNoInstance);
        auto made = audio.newInputUnit();
        if (!made)
            throw CaptureError::halFailed("create the HAL input unit", made.error());
        auto unit = made.take();
        if (!unit)
            throw CaptureError::halFailed("create the HAL input unit", kNoInstance);
        check(unit->enableInput(true), "enable input");
        check(unit->enableOutput(false), "disable output");
        return unit;
    }

    StreamFormat setClientFormat(InputUnit& unit, double sampleRate, uint32_t channels)
    {
        // Float, non-interleaved, the device's channels in their discrete order.
        StreamFormat format { sampleRate, std::max<uint32_t>(channels, 1) };
        if (!(format.sampleRate > 0))
            throw CaptureError::converterCreationFailed();
        check(unit.setClientFormat(format), "set the client format");
        return format;
    }

} // namespace HAL

} // namespace

bool AudioCapture::isUsableInput(const StreamFormat& format) { return format.sampleRate > 0 && format.channels >= 1; }

void AudioCapture::openUnit(const AudioDevices::Device& device, Mode mode, const std::string& reason)
{
    auto unit = HAL::newInputUnit(audio_);
    std::shared_ptr<InputContext> context;
    StreamFormat deviceFormat;
    try {
        check(unit->setCurrentDevice(device.id), "bind the device");
        auto read = unit->deviceFormat();
        if (!read)
            throw CaptureError::halFailed("read the device format", read.error());
        deviceFormat = *read;
        // A device in the middle of reconfiguring reports 0 Hz.
        if (!isUsableInput(deviceFormat))
            throw CaptureError::invalidInputFormat(deviceFormat.sampleRate, deviceFormat.channels);
        auto format = HAL::setClientFormat(*unit, deviceFormat.sampleRate, deviceFormat.channels);
        std::shared_ptr<TapConverter> converter = TapConverter::make(format, settings_.conversion);
        if (!converter)
            throw CaptureError::converterCreationFailed();
        context = std::make_shared<InputContext>(
            InputContext { unit.get(), format, std::move(converter), self_, &processing_ });
        // The render callback: one allocation, one render, one hand-off to the processing queue.
        // It takes no lock of the capture and converts nothing.
        auto inputProc = [context](uint32_t frames) -> OSStatus {
            if (context->owner.expired())
                return 0;
            auto buffer = std::make_shared<PcmBuffer>(context->format, frames);
            buffer->setFrameLength(frames);
            OSStatus status = context->unit->render(frames, *buffer);
            // The queue goes only after the capture's last unit, so the capture is still there
            // when the task runs; one that is on its way out is seen gone and nothing happens.
            context->processing->post([context, buffer = status == 0 ? std::move(buffer) : nullptr, status] {
                if (auto owner = context->owner.lock())
                    (*owner)->process(buffer, status, *context->converter);
            });
            return status;
        };
        check(unit->setInputCallback(inputProc), "install the input callback");
        check(unit->initialize(), "initialize the input unit");
        check(unit->start(), "start the input unit");
    } catch (...) {
        // A partly built unit is always disposed of; nothing of the capture has changed.
        unit->stop();
        unit->uninitialize();
        throw;
    }
    unit_ = std::move(unit);
    context_ = std::move(context);

    AudioObjectId actual = device.id;
    if (auto read = unit_->currentDevice(); read && *read != 0)
        actual = *read;
    activeDevice_ = device;
    if (actual != device.id) {
        auto name = audio_.name(actual);
        auto uid = audio_.uid(actual);
        if (name && uid)
            activeDevice_ = AudioDevices::Device { actual, *uid, *name };
    }
    openMode_ = mode;
    registerListeners(actual, mode == Mode::followingDefault);
    log(fmt::format("[audio] opened {} ({}){} · {:.0f} Hz, {} ch · {}", activeDevice_ ? activeDevice_->name : "?",
        AudioDevices::modeName(mode), actual == device.id ? std::string() : " — asked for " + device.name,
        deviceFormat.sampleRate, deviceFormat.channels, reason));
}

void AudioCapture::close()
{
    removeListeners();
    if (!unit_)
        return; // closed already, and said so then
    unit_->stop();
    unit_->uninitialize();
    unit_.reset();
    context_.reset();
    if (settings_.debug)
        log("[audio] mic closed");
}

void AudioCapture::process(std::shared_ptr<PcmBuffer> buffer, OSStatus status, TapConverter& converter)
{
    bool steer;
    {
        std::lock_guard lock(lock_);
        steer = recording_ || monitoring_;
    }
    std::optional<std::vector<float>> out;
    if (buffer)
        out = converter.convert(*buffer, steer);
    if (!out) {
        noteDropped(status != 0 ? fmt::format("render failed, OSStatus {}", status) : "conversion to 16 kHz failed");
        return;
    }
    float peak = 0;
    for (float sample : *out)
        peak = std::max(peak, std::fabs(sample));

    bool recording;
    bool monitoring;
    std::shared_ptr<const std::function<void(float)>> onLevel;
    {
        std::lock_guard lock(lock_);
        recording = recording_;
        monitoring = monitoring_;
        if (recording) {
            samples_.insert(samples_.end(), out->begin(), out->end());
            tally_.buffers += 1;
            tally_.peak = std::max(tally_.peak, peak);
            // Only exact zeros count as silence at spin-up.
            if (!tally_.signalSeen) {
                if (peak > 0)
                    tally_.signalSeen = true;
                else
                    leadingZeroFrames_ += static_cast<int64_t>(out->size());
            }
            onLevel = onLevel_;
        }
    }
    if (!recording && !monitoring)
        return; // the buffer of an idle open unit
    float rms = computeRMS(*out);
    if (monitoring) {
        std::lock_guard lock(lock_);
        latestLevel_ = rms;
    }
    if (recording && onLevel)
        (*onLevel)(rms);
}

void AudioCapture::noteDropped(const std::string& reason)
{
    {
        std::lock_guard lock(lock_);
        if (!recording_)
            return;
        dropped_ += 1;
        if (dropped_ != 1)
            return;
    }
    log("[audio] dropped a buffer: " + reason);
}

} // namespace velmot
