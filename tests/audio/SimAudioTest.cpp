/*
 * Checks the simulated audio devices by running an input unit on them and looking at what its
 * callback renders. open() wires a unit to a device, the test moves the simulated clock, and
 * taken() hands over the buffers that arrived meanwhile. The callback and the test body share the
 * buffers and statuses under one mutex. The cases cover buffer timing, file sources, silent
 * devices, failing renders, unplugging and property listeners.
 */
#include "velmot/platform/Sequences.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include "audio/AudioFileWriter.hpp"
#include "velmot/audio/FilePlayback.hpp"
#include "velmot/audio/TapConverter.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <mutex>

namespace velmot::platform::sim {
namespace {

using namespace std::chrono_literals;

// A unit on a device, its buffers kept as they arrive on the device thread.
class SimAudioTest : public ::testing::Test {
protected:
    void open(AudioObjectId device, StreamFormat format)
    {
        auto made = env.audio().newInputUnit();
        ASSERT_TRUE(made);
        unit = made.take();
        ASSERT_EQ(unit->setCurrentDevice(device), 0);
        ASSERT_EQ(unit->setClientFormat(format), 0);
        // The format is captured by value because the callback outlives this call. It is installed
        // before start(), so the first buffer is already kept.
        ASSERT_EQ(unit->setInputCallback([this, format](uint32_t frames) {
            PcmBuffer buffer(format, frames);
            OSStatus status = unit->render(frames, buffer);
            std::lock_guard lock(mutex);
            statuses.push_back(status);
            // A failed render leaves only its status, so `statuses` can be longer than `buffers`.
            if (status == 0)
                buffers.push_back(std::move(buffer));
            return status;
        }),
            0);
        ASSERT_EQ(unit->initialize(), 0);
        ASSERT_EQ(unit->start(), 0);
    }
    std::vector<PcmBuffer> taken()
    {
        std::lock_guard lock(mutex);
        return std::exchange(buffers, {});
    }

    SimEnvironment env;
    std::mutex mutex;
    std::vector<PcmBuffer> buffers;
    std::vector<OSStatus> statuses;
    // Declared last and so destroyed first: its callback uses the mutex and both vectors, and it
    // was made by `env`.
    std::unique_ptr<InputUnit> unit;
};

TEST_F(SimAudioTest, aRunningUnitRendersABufferEveryTenMilliseconds)
{
    env.audio().setSource(SimAudio::kBuiltInMicrophone, SimAudio::Tone { 440, { 0.5f, 0.1f } });
    EXPECT_FALSE(env.audio().deliveredUpTo(SimAudio::kBuiltInMicrophone)) << "no unit yet";
    open(SimAudio::kBuiltInMicrophone, { 48000, 2 });
    Seconds started = env.clock().uptime();
    // At 10 ms a buffer this is 100 whole buffers and half of another. The spare 5 ms keeps the
    // count off a buffer boundary.
    env.advance(1.005s);
    // Taking the buffers here also empties the store, so the check after stop() sees only what
    // came later.
    auto got = taken();
    // The device's time line stands at the last whole buffer it rendered.
    EXPECT_NEAR((*env.audio().deliveredUpTo(SimAudio::kBuiltInMicrophone) - started).count(), 1.0, 1e-9);
    ASSERT_EQ(got.size(), 100u);
    EXPECT_EQ(got[0].frameLength(), 480u);
    // The RMS of a sine is its amplitude over √2: about 0.354 for channel 0 and 0.071 for channel
    // 1.
    EXPECT_NEAR(computeRMS(got[50].channel(0)), 0.5 / std::sqrt(2), 0.01) << "per-channel levels";
    EXPECT_NEAR(computeRMS(got[50].channel(1)), 0.1 / std::sqrt(2), 0.01);
    EXPECT_EQ(env.audio().units().front().clientFormat, (StreamFormat { 48000, 2 }));
    unit->stop();
    env.advance(1s);
    EXPECT_TRUE(taken().empty());
    EXPECT_EQ(unit->isRunning().value(), false);
    EXPECT_FALSE(env.audio().deliveredUpTo(SimAudio::kBuiltInMicrophone)) << "a stopped unit delivers nothing";
}

TEST_F(SimAudioTest, aFileSourcePlaysOnceFromWhenItIsSet)
{
    auto file = env.home() / "speech.wav";
    std::vector<float> speech(8000, 0.25f); // half a second at 16 kHz
    test::writeAudioFile(file, test::Encoding::float32, 16000, 1, speech);
    open(SimAudio::kBuiltInMicrophone, { 16000, 1 });
    env.advance(0.2s);
    // Drops the 0.2 s rendered before the file was set, so that the count below covers the file's
    // time alone.
    taken();
    env.audio().setFilePlayback(audioFilePlayback());
    env.audio().setSource(SimAudio::kBuiltInMicrophone, SimAudio::AudioFile { file });
    // At 16 kHz this is 11200 samples, room for the file's 8000 and then zeros. A file that played
    // again would push the count past 8000.
    env.advance(0.7s);
    // Every sample of the file is heard once, in the buffers after it was set; the rest is zeros.
    size_t heard = 0;
    for (const auto& buffer : taken())
        for (float sample : buffer.channel(0)) {
            EXPECT_TRUE(sample == 0.25f || sample == 0.0f) << sample;
            heard += sample == 0.25f;
        }
    EXPECT_EQ(heard, speech.size());
}

TEST_F(SimAudioTest, aFileThatComesDecodedIsNotDecodedAgain)
{
    int decodes = 0;
    auto playback = audioFilePlayback();
    // Copied out before the member is replaced, so that the counting wrapper forwards to the real
    // decoder and not to itself.
    auto decode = playback.decode;
    playback.decode = [&decodes, decode](const std::filesystem::path& path) {
        ++decodes;
        return decode(path);
    };
    env.audio().setFilePlayback(playback);
    auto decoded = std::make_shared<const std::vector<float>>(8000, 0.25f);
    open(SimAudio::kBuiltInMicrophone, { 48000, 1 });
    // No file exists at this path, so the sound can only come from the samples handed in.
    env.audio().setSource(SimAudio::kBuiltInMicrophone, SimAudio::AudioFile { env.home() / "absent.wav", decoded });
    env.advance(0.7s);
    EXPECT_EQ(decodes, 0);
    size_t heard = 0;
    for (const auto& buffer : taken())
        for (float sample : buffer.channel(0))
            heard += std::fabs(sample - 0.25f) < 0.01f;
    // Half a second at 16 kHz, converted to 48 kHz (the filter rings at the edges).
    EXPECT_NEAR(static_cast<double>(heard), 24000, 500) << "what was handed in plays at the device's rate";
}

TEST_F(SimAudioTest, aDeviceThatDeliversNothingLetsTimeGoByAtOnce)
{
    open(SimAudio::kBuiltInMicrophone, { 48000, 1 });
    env.advance(0.105s);
    env.audio().setSource(SimAudio::kBuiltInMicrophone, SimAudio::NoBuffers {});
    auto rendered = env.audio().rendered();
    // A year of 10 ms buffers would be over three billion callbacks, so this finishes quickly only
    // if the clock skips them.
    env.advance(std::chrono::hours(24 * 365));
    EXPECT_EQ(env.audio().rendered(), rendered);
    env.audio().setSource(SimAudio::kBuiltInMicrophone, SimAudio::Zeros {});
    env.advance(0.105s);
    EXPECT_EQ(env.audio().rendered(), rendered + 10) << "buffers again once it delivers";
}

TEST_F(SimAudioTest, renderFaultsAndUnplugging)
{
    open(SimAudio::kBuiltInMicrophone, { 48000, 1 });
    // One render succeeds, the next two fail with this status, and then renders succeed again. The
    // 45 ms below hold four buffers, which gives the four statuses expected.
    env.audio().failRenders(1, 2, -10863);
    env.advance(0.045s);
    {
        // The lock ends with this block because the render callback takes the same mutex, and the
        // clock moves again below.
        std::lock_guard lock(mutex);
        EXPECT_EQ(statuses, (std::vector<OSStatus> { 0, -10863, -10863, 0 }));
    }
    env.audio().unplug(SimAudio::kBuiltInMicrophone);
    auto rendered = env.audio().rendered();
    env.advance(1s);
    EXPECT_EQ(env.audio().rendered(), rendered) << "a device that went away sends nothing";
    EXPECT_EQ(env.audio().isAlive(SimAudio::kBuiltInMicrophone).value(), false);
    EXPECT_FALSE(env.audio().name(SimAudio::kBuiltInMicrophone)) << "its properties no longer read";
    EXPECT_EQ(env.audio().defaultInput().value(), 0u) << "no input left to be the default";
}

TEST_F(SimAudioTest, listenersHearTheirPropertyOnTheirQueueInOrder)
{
    SerialQueue queue("listeners", &env.tracker());
    std::mutex seenMutex;
    std::vector<std::string> seen;
    auto listen = [&](AudioObjectId object, AudioProperty property, std::string name) {
        // `name` is copied into the listener, since the parameter is gone by the time a change is
        // reported.
        return env.audio().addListener(object, property, queue, [&, name] {
            std::lock_guard lock(seenMutex);
            seen.push_back(name);
        });
    };
    auto rate = listen(SimAudio::kBuiltInMicrophone, AudioProperty::nominalSampleRate, "rate");
    listen(SimAudio::kBuiltInMicrophone, AudioProperty::inputStreamConfiguration, "channels");
    listen(kSystemObject, AudioProperty::defaultInputDevice, "default");
    listen(kSystemObject, AudioProperty::serviceRestarted, "restart");
    // One call changes both rate and channel count, so two listeners hear it, in the order
    // expected below.
    env.audio().setFormat(SimAudio::kBuiltInMicrophone, 44100, 2);
    env.audio().changeDefaultInput(SimAudio::kBuiltInMicrophone); // already the default: no change
    env.audio().restartService();
    ASSERT_TRUE(rate);
    EXPECT_EQ(env.audio().removeListener(*rate), 0);
    // Rate and channels both change again, but with the rate listener removed only "channels" is
    // added. "default" stays absent throughout, as the default input never changed.
    env.audio().setFormat(SimAudio::kBuiltInMicrophone, 48000, 1);
    std::lock_guard lock(seenMutex);
    EXPECT_EQ(seen, (std::vector<std::string> { "rate", "channels", "restart", "channels" }));
}

} // namespace
} // namespace velmot::platform::sim
