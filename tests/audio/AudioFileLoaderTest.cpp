/*
 * Checks what AudioFileLoader::load16kMono gives back for files on disk: mono samples at 16 kHz,
 * or a LoadError whose kind and text are compared. The tests write files under a temporary home,
 * load them and look at the length, the level or the samples. Well-formed audio comes from
 * writeAudioFile, while headers with an unusual rate or a cut end are put together byte by byte
 * with wav() and muLaw(). Sample values are compared exactly only where the input is already at 16
 * kHz, since resampling changes single samples and can shift the length slightly.
 */
#include "velmot/audio/AudioFileLoader.hpp"

#include "AudioFileWriter.hpp"
#include "velmot/audio/Resampler.hpp"
#include "velmot/audio/TapConverter.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>

namespace velmot {
namespace {

using AudioFileLoader::LoadError;
using test::Encoding;
using test::writeAudioFile;

// Interleaved 440 Hz sine with the same value in every channel, so averaging the channels must
// give the tone back at its own level. The frame count is cut to a whole number: 48000 Hz, 2
// channels and 0.5 s give 24000 frames, 48000 floats.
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

// A file of raw bytes: a header written by hand says what the test wants it to claim.
void writeBytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Puts out the lowest byte first: 16000 is 0x3e80, so two bytes give 80 3e. `bytes` must not
// exceed 4, because a shift by 32 or more is undefined for a uint32_t.
std::string littleEndian(uint32_t value, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
    return out;
}

std::string bigEndian(uint32_t value)
{
    std::string out;
    for (int i = 3; i >= 0; --i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
    return out;
}

// A 16-bit PCM WAV claiming `rate` and `channels` around `data` as it is.
std::string wav(uint32_t rate, uint16_t channels, const std::string& data)
{
    // One frame holds a 2-byte sample per channel, so stereo at 16000 Hz claims 4 bytes a frame
    // and 64000 bytes a second. The 36 below counts what follows the RIFF size field besides the
    // data: 4 for WAVE, 24 for the fmt chunk and 8 for the data chunk's header.
    uint32_t frameBytes = 2u * channels;
    return "RIFF" + littleEndian(36 + static_cast<uint32_t>(data.size()), 4) + "WAVEfmt " + littleEndian(16, 4)
        + littleEndian(1, 2) + littleEndian(channels, 2) + littleEndian(rate, 4) + littleEndian(rate * frameBytes, 4)
        + littleEndian(frameBytes, 2) + littleEndian(16, 2) + "data" + littleEndian(static_cast<uint32_t>(data.size()), 4)
        + data;
}

// A Sun/NeXT µ-law file claiming `rate`.
std::string muLaw(uint32_t rate, size_t bytes)
{
    // The header is six 4-byte fields, most significant byte first, which is why its length is
    // given as 24. The last two are the rate and a single channel.
    return ".snd" + bigEndian(24) + bigEndian(static_cast<uint32_t>(bytes)) + bigEndian(1) + bigEndian(rate) + bigEndian(1)
        + std::string(bytes, '\x7f');
}

// A quiet sine of `count` samples, two bytes each. Negative values pass through int16_t to
// uint16_t, which keeps their two's complement bits: -2 is written as fe ff.
std::string int16Samples(size_t count)
{
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += littleEndian(static_cast<uint16_t>(static_cast<int16_t>(1000 * std::sin(static_cast<double>(i) / 5))), 2);
    return out;
}

class AudioFileLoaderTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so names such as stereo.wav can be used again
    // in another test without meeting the earlier file.
    std::filesystem::path file(const char* name) const { return home_.path() / name; }

private:
    platform::sim::TemporaryHome home_;
};

TEST_F(AudioFileLoaderTest, sixteenKilohertzMonoFloatLoadsUnchanged)
{
    auto samples = tone(16000, 1, 0.5, 0.7f);
    samples[100] = 1.25f; // beyond full scale survives too
    writeAudioFile(file("take.wav"), Encoding::float32, 16000, 1, samples);
    // Equality of the whole vector rules out a pass through the resampler as well as clipping at
    // 1.0, which would turn the 1.25 into 1.
    EXPECT_EQ(AudioFileLoader::load16kMono(file("take.wav")), samples);
}

TEST_F(AudioFileLoaderTest, fortyEightKilohertzStereoBecomesSixteenKilohertzMono)
{
    writeAudioFile(file("stereo.wav"), Encoding::int16, 48000, 2, tone(48000, 2, 1.0, 0.5f));
    auto samples = AudioFileLoader::load16kMono(file("stereo.wav"));
    // 48000 frames at 48 kHz last one second, hence 16000 samples. The margin of 16 is a
    // millisecond, room for the resampler's rounding at the ends.
    EXPECT_NEAR(static_cast<double>(samples.size()), 16000, 16);
    // Both channels carry the tone: averaged, it keeps its level.
    std::span<const float> middle(samples.data() + 4000, 8000);
    // A sine of peak 0.5 has an RMS of about 0.354. Adding the channels without halving would give
    // 0.707. The span covers samples 4000 to 11999, clear of the edges where the filter starts and
    // ends.
    EXPECT_NEAR(computeRMS(middle), 0.5 / std::numbers::sqrt2, 0.01);
}

// NaN or infinity in a float file is silence, at the file's own rate or through conversion.
TEST_F(AudioFileLoaderTest, nonFiniteSamplesBecomeSilence)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    auto samples = tone(16000, 1, 0.5, 0.5f);
    samples[100] = nan;
    samples[200] = inf;
    samples[300] = -inf;
    writeAudioFile(file("mono.wav"), Encoding::float32, 16000, 1, samples);
    // The expected vector needs zeros in place of the bad values before it can be compared,
    // because NaN is not equal even to itself.
    auto expected = samples;
    expected[100] = expected[200] = expected[300] = 0;
    EXPECT_EQ(AudioFileLoader::load16kMono(file("mono.wav")), expected);

    auto stereo = tone(48000, 2, 0.5, 0.25f);
    // Index 4000 is the left sample of frame 2000 and 6001 the right sample of frame 3000, so each
    // channel gets one bad value next to a good one.
    stereo[4000] = nan;
    stereo[6001] = inf;
    writeAudioFile(file("stereo.wav"), Encoding::float32, 48000, 2, stereo);
    auto loaded = AudioFileLoader::load16kMono(file("stereo.wav"));
    ASSERT_FALSE(loaded.empty());
    // The tone peaks at 0.25. The limit of 0.3 leaves room for ringing around the silenced
    // samples, yet shows a bad value that has spread through the filter.
    for (float sample : loaded)
        ASSERT_TRUE(std::isfinite(sample) && std::abs(sample) < 0.3f) << sample;
}

// A float file may hold any finite value. Samples near the largest float come back finite at any
// rate: converted, bounded within what the conversion carries; at 16 kHz, held at that bound.
TEST_F(AudioFileLoaderTest, samplesNearTheLargestFloatLoadFinite)
{
    // Finite, but two of them added as floats pass the largest float, about 3.4e38, and become
    // infinity. Averaging channels or filtering neighbours can do just that.
    const float huge = 3.0e38f;
    // A 44.1 kHz mono float WAV written by hand: three such samples among zeros.
    std::string data(120, '\0');
    // 30 zero samples come before these three and 31 after them: 120 + 12 + 124 bytes are 256, or
    // 64 samples.
    for (float sample : { huge, -huge, huge })
        data += littleEndian(std::bit_cast<uint32_t>(sample), 4);
    data += std::string(124, '\0');
    // Format tag 3 marks IEEE float samples, where wav() writes 1 for integer PCM. Each frame is
    // one 4-byte sample of 32 bits.
    writeBytes(file("by-hand.wav"),
        "RIFF" + littleEndian(36 + static_cast<uint32_t>(data.size()), 4) + "WAVEfmt " + littleEndian(16, 4)
            + littleEndian(3, 2) + littleEndian(1, 2) + littleEndian(44100, 4) + littleEndian(44100 * 4, 4)
            + littleEndian(4, 2) + littleEndian(32, 2) + "data" + littleEndian(static_cast<uint32_t>(data.size()), 4) + data);
    auto withPeaks = [&](int rate, int channels) {
        auto samples = tone(rate, channels, 0.25, 0.5f);
        // The step of 997 is odd, so in a stereo file the peaks fall on the left and the right
        // channel in turn. The condition keeps at + 3, the furthest index written, inside the
        // vector.
        for (size_t at = 100; at + 3 < samples.size(); at += 997) {
            samples[at] = huge;
            samples[at + 1] = -huge;
            samples[at + 3] = std::numeric_limits<float>::max();
        }
        return samples;
    };
    writeAudioFile(file("cd.wav"), Encoding::float32, 44100, 1, withPeaks(44100, 1));
    writeAudioFile(file("stereo.wav"), Encoding::float32, 48000, 2, withPeaks(48000, 2));
    for (const char* name : { "by-hand.wav", "cd.wav", "stereo.wav" }) {
        SCOPED_TRACE(name);
        auto loaded = AudioFileLoader::load16kMono(file(name));
        ASSERT_FALSE(loaded.empty());
        // Filtering can ring above its largest input, so converted samples may exceed
        // kLargestSample by the factor kOvershoot, but no more.
        for (float sample : loaded)
            ASSERT_TRUE(std::isfinite(sample) && std::abs(sample) <= Resampler::kOvershoot * Resampler::kLargestSample) << sample;
    }

    auto sixteen = withPeaks(16000, 1);
    writeAudioFile(file("sixteen.wav"), Encoding::float32, 16000, 1, sixteen);
    auto expected = sixteen;
    // With no conversion there is no ringing, so the bound is kLargestSample itself, and the tone
    // between the peaks must come through unchanged.
    for (float& sample : expected)
        sample = std::clamp(sample, -Resampler::kLargestSample, Resampler::kLargestSample);
    EXPECT_EQ(AudioFileLoader::load16kMono(file("sixteen.wav")), expected);
}

// The output is held once, at its own size: a long file does not pass through copies of itself.
TEST_F(AudioFileLoaderTest, theOutputIsHeldAtItsOwnSize)
{
    writeAudioFile(file("quiet.flac"), Encoding::flac, 8000, 1, std::vector<float>(8000 * 60, 0.0f));
    // A minute at 8 kHz is 480000 samples, 960000 bytes as 16-bit PCM. The small file makes sure
    // that its size on disk says little about the length of the output.
    ASSERT_LT(std::filesystem::file_size(file("quiet.flac")), 100'000u) << "silence compresses";
    auto loaded = AudioFileLoader::load16kMono(file("quiet.flac"));
    EXPECT_NEAR(static_cast<double>(loaded.size()), 16000 * 60, 64);
    // Allows one second of spare room beyond the 960000 or so samples. A vector left to grow by
    // doubling could end with far more.
    EXPECT_LE(loaded.capacity(), loaded.size() + 16000);

    // Past the limit the file is refused before its audio is held.
    try {
        AudioFileLoader::load16kMono(file("quiet.flac"), { .longestSeconds = 30 });
        ADD_FAILURE() << "loaded";
    } catch (const LoadError& error) {
        EXPECT_EQ(error.kind(), LoadError::Kind::tooLong);
    }
}

TEST_F(AudioFileLoaderTest, channelsAreAveraged)
{
    // Tone on the left and zeros on the right: the average is half the tone, while taking the left
    // channel alone or the sum would leave it whole.
    std::vector<float> samples;
    for (float left : tone(16000, 1, 0.25, 0.8f)) {
        samples.push_back(left);
        samples.push_back(0);
    }
    writeAudioFile(file("left.wav"), Encoding::float32, 16000, 2, samples);
    auto loaded = AudioFileLoader::load16kMono(file("left.wav"));
    ASSERT_EQ(loaded.size(), samples.size() / 2);
    // Frame 123 of an interleaved stereo vector starts at index 246.
    EXPECT_FLOAT_EQ(loaded[123], samples[246] / 2);
}

// A valid header with no audio behind it is not an error: the result is an empty vector, unlike
// the files below that cannot be opened.
TEST_F(AudioFileLoaderTest, aFileWithoutFramesLoadsAsNoSamples)
{
    writeAudioFile(file("empty.wav"), Encoding::int16, 44100, 1, {});
    EXPECT_TRUE(AudioFileLoader::load16kMono(file("empty.wav")).empty());
}

TEST_F(AudioFileLoaderTest, aacInAnM4aLoads)
{
    writeAudioFile(file("memo.m4a"), Encoding::aac, 44100, 1, tone(44100, 1, 1.5, 0.5f));
    auto samples = AudioFileLoader::load16kMono(file("memo.m4a"));
    // 1.5 s make 24000 samples. AAC codes blocks of 1024 frames and pads the ends, so the length
    // may be off by 2%, or 480 samples.
    EXPECT_NEAR(static_cast<double>(samples.size()), 24000, 24000 * 0.02);
    std::span<const float> middle(samples.data() + 6000, 12000);
    EXPECT_NEAR(computeRMS(middle), 0.5 / std::numbers::sqrt2, 0.02);
}

TEST_F(AudioFileLoaderTest, whatIsNotAnAudioFileFailsWithTheDecodersReason)
{
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // loader opens it.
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
            // The whole message is compared: fixed words, the path as it was given, then the
            // reason in FFmpeg's own wording.
            EXPECT_EQ(std::string(error.what()), "cannot open audio file " + c.path.string() + ": " + c.reason);
        }
    }
}

TEST_F(AudioFileLoaderTest, theDescriptionIsOneLine)
{
    // The error text names the path, so a line break in the file name would split the message
    // unless the loader replaces it.
    auto odd = file("two\nlines.wav");
    std::ofstream(odd) << "not audio";
    try {
        AudioFileLoader::load16kMono(odd);
        ADD_FAILURE() << "loaded";
    } catch (const LoadError& error) {
        EXPECT_EQ(std::string(error.what()).find('\n'), std::string::npos);
    }
}

TEST_F(AudioFileLoaderTest, aRateBelowAThousandHertzIsRefusedNamingTheFile)
{
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        // 2 KB that would otherwise become 16 million samples.
        { "a WAV at 1 Hz", wav(1, 1, int16Samples(1000)) },
        { "a WAV at 999 Hz", wav(999, 1, int16Samples(1000)) },
        // libsoxr is never asked for a ratio it cannot hold.
        { "a µ-law AU at 1 Hz", muLaw(1, 20000) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one name, and writeBytes empties the file before it writes. The µ-law
        // file is called .wav too, so its format has to be found from the content.
        auto path = file("low.wav");
        writeBytes(path, c.bytes);
        try {
            AudioFileLoader::load16kMono(path);
            ADD_FAILURE() << "loaded";
        } catch (const LoadError& error) {
            EXPECT_EQ(error.kind(), LoadError::Kind::rateTooLow);
            EXPECT_NE(std::string(error.what()).find(path.string()), std::string::npos) << error.what();
        }
    }
    // The other side of the limit: 999 Hz is refused above, while 1000 samples at 1000 Hz are one
    // second and give about 16000.
    writeBytes(file("lowest.wav"), wav(1000, 1, int16Samples(1000)));
    EXPECT_NEAR(static_cast<double>(AudioFileLoader::load16kMono(file("lowest.wav")).size()), 16000, 32)
        << "1000 Hz itself is a rate the loader reads";
}

TEST_F(AudioFileLoaderTest, decodingStopsPastTheLongestAudio)
{
    EXPECT_EQ(AudioFileLoader::kLongestSeconds, 4 * 3600);
    // Two seconds of audio, tried with a limit on either side: 1.5 s refuses it, and 2.5 s loads
    // it whole as about 32000 samples.
    writeAudioFile(file("two.wav"), Encoding::int16, 8000, 1, tone(8000, 1, 2.0, 0.5f));
    try {
        AudioFileLoader::load16kMono(file("two.wav"), { .longestSeconds = 1.5 });
        ADD_FAILURE() << "loaded";
    } catch (const LoadError& error) {
        EXPECT_EQ(error.kind(), LoadError::Kind::tooLong);
        EXPECT_NE(std::string(error.what()).find(file("two.wav").string()), std::string::npos) << error.what();
    }
    EXPECT_NEAR(static_cast<double>(AudioFileLoader::load16kMono(file("two.wav"), { .longestSeconds = 2.5 }).size()),
        32000, 32);
}

TEST_F(AudioFileLoaderTest, aPartialLastFrameIsDropped)
{
    struct Case {
        const char* name;
        std::string bytes;
        // The files are at 16 kHz already, so the count is exact: one output sample for each whole
        // frame. The header's data size includes the leftover bytes.
        size_t samples;
    };
    const Case cases[] = {
        // 4-byte frames with 2 bytes left over at the end.
        { "a stereo WAV cut mid-frame", wav(16000, 2, int16Samples(2 * 1600 + 1)), 1600 },
        { "a mono WAV cut mid-sample", wav(16000, 1, int16Samples(1600) + "\x01"), 1600 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(file("cut.wav"), c.bytes);
        EXPECT_EQ(AudioFileLoader::load16kMono(file("cut.wav")).size(), c.samples);
    }
}

} // namespace
} // namespace velmot
