#include "velmot/audio/AudioFileLoader.hpp"

#include "AudioFileWriter.hpp"
#include "velmot/audio/TapConverter.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <numbers>

namespace velmot {
namespace {

using AudioFileLoader::LoadError;
using test::Encoding;
using test::writeAudioFile;

std::vector<float> tone(int rate, int channels, double seconds, float level)
{
    auto frames = static_cast<size_t>(rate * seconds);
    std::vector<float> samples(frames * static_cast<size_t>(channels));
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples[i * static_cast<size_t>(channels) + static_cast<size_t>(c)]
                = level * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i) / rate));
    return samples;
}

class AudioFileLoaderTest : public ::testing::Test {
protected:
    std::filesystem::path file(const char* name) const { return home_.path() / name; }

private:
    platform::sim::TemporaryHome home_;
};

TEST_F(AudioFileLoaderTest, sixteenKilohertzMonoFloatLoadsUnchanged)
{
    auto samples = tone(16000, 1, 0.5, 0.7f);
    samples[100] = 1.25f; // beyond full scale survives too
    writeAudioFile(file("take.wav"), Encoding::float32, 16000, 1, samples);
    EXPECT_EQ(AudioFileLoader::load16kMono(file("take.wav")), samples);
}

TEST_F(AudioFileLoaderTest, fortyEightKilohertzStereoBecomesSixteenKilohertzMono)
{
    writeAudioFile(file("stereo.wav"), Encoding::int16, 48000, 2, tone(48000, 2, 1.0, 0.5f));
    auto samples = AudioFileLoader::load16kMono(file("stereo.wav"));
    EXPECT_NEAR(static_cast<double>(samples.size()), 16000, 16);
    // Both channels carry the tone: averaged, it keeps its level.
    std::span<const float> middle(samples.data() + 4000, 8000);
    EXPECT_NEAR(computeRMS(middle), 0.5 / std::numbers::sqrt2, 0.01);
}

TEST_F(AudioFileLoaderTest, channelsAreAveraged)
{
    std::vector<float> samples;
    for (float left : tone(16000, 1, 0.25, 0.8f)) {
        samples.push_back(left);
        samples.push_back(0);
    }
    writeAudioFile(file("left.wav"), Encoding::float32, 16000, 2, samples);
    auto loaded = AudioFileLoader::load16kMono(file("left.wav"));
    ASSERT_EQ(loaded.size(), samples.size() / 2);
    EXPECT_FLOAT_EQ(loaded[123], samples[246] / 2);
}

TEST_F(AudioFileLoaderTest, aFileWithoutFramesLoadsAsNoSamples)
{
    writeAudioFile(file("empty.wav"), Encoding::int16, 44100, 1, {});
    EXPECT_TRUE(AudioFileLoader::load16kMono(file("empty.wav")).empty());
}

TEST_F(AudioFileLoaderTest, aacInAnM4aLoads)
{
    writeAudioFile(file("memo.m4a"), Encoding::aac, 44100, 1, tone(44100, 1, 1.5, 0.5f));
    auto samples = AudioFileLoader::load16kMono(file("memo.m4a"));
    EXPECT_NEAR(static_cast<double>(samples.size()), 24000, 24000 * 0.02);
    std::span<const float> middle(samples.data() + 6000, 12000);
    EXPECT_NEAR(computeRMS(middle), 0.5 / std::numbers::sqrt2, 0.02);
}

TEST_F(AudioFileLoaderTest, whatIsNotAnAudioFileFailsWithTheDecodersReason)
{
    std::ofstream(file("notes.wav")) << "Shopping list: milk, eggs, bread.\n";
    std::ofstream(file("notes.txt")) << "Shopping list: milk, eggs, bread.\n";
    struct Case {
        const char* name;
        std::filesystem::path path;
        const char* reason;
    };
    const Case cases[] = {
        { "text named like a WAV", file("notes.wav"), "Invalid data found when processing input" },
        { "text", file("notes.txt"), "Invalid data found when processing input" },
        { "no such file", file("missing.wav"), "No such file or directory" },
        // A path is always a local file name, never an address to fetch.
        { "an address", "http://127.0.0.1:9/take.wav", "No such file or directory" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            AudioFileLoader::load16kMono(c.path);
            ADD_FAILURE() << "loaded";
        } catch (const LoadError& error) {
            EXPECT_EQ(error.kind(), LoadError::Kind::openFailed);
            EXPECT_EQ(std::string(error.what()), "cannot open audio file " + c.path.string() + ": " + c.reason);
        }
    }
}

TEST_F(AudioFileLoaderTest, theDescriptionIsOneLine)
{
    auto odd = file("two\nlines.wav");
    std::ofstream(odd) << "not audio";
    try {
        AudioFileLoader::load16kMono(odd);
        ADD_FAILURE() << "loaded";
    } catch (const LoadError& error) {
        EXPECT_EQ(std::string(error.what()).find('\n'), std::string::npos);
    }
}

} // namespace
} // namespace velmot
