/*
 * Gives each test a fresh AudioCapture running on a simulated environment, with the lines it
 * writes gathered in a vector. SetUp() builds the capture with default settings, and a test that
 * needs others calls make() again. take() then drives one recording by moving the simulated clock
 * between start and stop, and lines() hands over what was written and empties the store.
 */
#pragma once

#include "velmot/audio/AudioCapture.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <gtest/gtest.h>
#include <mutex>

namespace velmot::test {

using platform::sim::SimAudio;

// A capture on the simulated machine, its lines collected instead of logged.
class CaptureFixture : public ::testing::Test {
protected:
    static constexpr platform::AudioObjectId kUsb = 60;
    static constexpr platform::AudioObjectId kHeadset = 70;
    static constexpr platform::AudioObjectId kSecondHeadset = 71;

    static SimAudio::Device usbMicrophone()
    {
        return { kUsb, "USB-Cam-1234", "Studio Cam Mic", platform::Transport::usb, { 1 }, 48000, SimAudio::Tone {}, {} };
    }
    static SimAudio::Device headset(platform::AudioObjectId id = kHeadset, std::string name = "AirPods Pro")
    {
        return { id, "BT-" + std::to_string(id), std::move(name), platform::Transport::bluetooth, { 1 }, 24000,
            SimAudio::Tone {}, {} };
    }

    void SetUp() override { make(); }

    void make(AudioCapture::Settings settings = {})
    {
        // The old capture is destroyed before its successor is constructed, so two never share the
        // environment and the record path.
        capture.reset();
        capture = std::make_unique<AudioCapture>(
            env.platform(), std::move(settings),
            [this](std::string_view line) {
                std::lock_guard lock(linesMutex);
                collected.emplace_back(line);
            },
            record());
    }

    std::filesystem::path record() const { return env.home() / "Library/Caches/velmot/borrowed-input.json"; }
    SimAudio& audio() { return env.audio(); }

    // The lines written since the last call.
    std::vector<std::string> lines()
    {
        std::lock_guard lock(linesMutex);
        return std::exchange(collected, {});
    }

    // A take of `length` of the built-in microphone's tone.
    std::vector<float> take(platform::Seconds length)
    {
        capture->start();
        env.advance(length);
        return capture->stop();
    }

    // Members are destroyed in reverse order, so the capture goes first, while the environment,
    // mutex and vector its callback uses still exist.
    platform::sim::SimEnvironment env;
    std::mutex linesMutex;
    std::vector<std::string> collected;
    std::unique_ptr<AudioCapture> capture;
};

} // namespace velmot::test
