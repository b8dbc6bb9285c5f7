/*
 * Records tones through the simulated microphone and gives the captured samples to transcribers
 * made by the factory, checking that sound taken at 48 kHz arrives as 16 kHz. A scripted listener
 * turns pitch back into words, so a wrong rate changes the transcript and not just a count. A
 * second test sends silence the same way and expects an empty text.
 */
#include "audio/CaptureFixture.hpp"
#include "velmot/platform/RunBlocking.hpp"
#include "velmot/models/ModelRegistry.hpp"
#include "velmot/models/Transcriber.hpp"

#include <cmath>
#include <gtest/gtest.h>

namespace velmot {
namespace {

using namespace std::chrono_literals;
using platform::sim::SimAudio;

constexpr double kRate = 16000;

// A speaker whose words are tones: the script names the tone heard in each tenth of a second,
// reading the samples as 16 kHz. Samples at any other rate read as other pitches and say nothing.
struct ToneWords {
    struct Word {
        double frequency;
        const char* text;
    };
    static constexpr Word kWords[] = { { 440, "hello" }, { 880, "world" } };
    // A tenth of a second at 16 kHz.
    static constexpr size_t kWindow = 1600;

    static std::vector<std::string> hear(std::span<const float> samples)
    {
        std::vector<std::string> words;
        // A remainder shorter than a window is ignored.
        for (size_t start = 0; start + kWindow <= samples.size(); start += kWindow) {
            auto window = samples.subspan(start, kWindow);
            int crossings = 0;
            // A tone crosses zero twice per cycle: 440 Hz gives about 88 crossings in 0.1 s, and
            // 88 / 2 / 0.1 is 440 again. One crossing more or less shifts the result by 5 Hz,
            // which the 3 % tolerance absorbs.
            for (size_t i = 1; i < window.size(); ++i)
                crossings += (window[i - 1] < 0) != (window[i] < 0);
            double frequency = crossings / 2.0 / (static_cast<double>(kWindow) / kRate);
            // A word held over several windows is written once, and a window that mixes both tones
            // matches neither.
            for (const auto& word : kWords)
                if (std::abs(frequency - word.frequency) < word.frequency * 0.03
                    && (words.empty() || words.back() != word.text))
                    words.emplace_back(word.text);
        }
        return words;
    }
};

class TranscriberCaptureTest : public test::CaptureFixture {
protected:
    TranscriberEngines engines()
    {
        // One simulated speech object fills both engine places, so a single script and call count
        // cover the models of both families.
        return { env.speech(), env.speech(), env.files(), env.clock(), {}, [](std::string_view) { }, {}, {} };
    }
};

TEST_F(TranscriberCaptureTest, theMicrophonesSoundReachesEachEngineAt16kHz)
{
    // Without a device rate other than 16 kHz the test would pass with no conversion at all.
    ASSERT_EQ(SimAudio::builtInMicrophone().sampleRate, 48000);
    std::mutex mutex;
    std::vector<size_t> heard;
    env.speech().transcriber([&](std::span<const float> samples) {
        std::lock_guard lock(mutex);
        heard.push_back(samples.size());
        return ToneWords::hear(samples);
    });

    // "hello" for half a second, then "world".
    audio().setSource(SimAudio::kBuiltInMicrophone, SimAudio::Tone { 440, { 0.3f } });
    ASSERT_TRUE(capture->start());
    env.advance(0.5s);
    audio().setSource(SimAudio::kBuiltInMicrophone, SimAudio::Tone { 880, { 0.3f } });
    // Together with the first half this makes 1.005 s, about 16,080 samples, within the 160
    // allowed below.
    env.advance(0.505s);
    auto samples = capture->stop();
    ASSERT_NEAR(static_cast<double>(samples.size()), kRate, 160);

    for (const char* id : { "parakeet-tdt-0.6b", "parakeet-tdt-0.6b-v2", "whisper-base.en", "whisper-large-v3-turbo" }) {
        SCOPED_TRACE(id);
        env.speech().installModel(id);
        auto transcriber = TranscriberFactory::make(*ModelRegistry::find(id), engines());
        EXPECT_EQ(runBlocking([&] { return transcriber->transcribe(samples); }), "hello world");
        std::lock_guard lock(mutex);
        ASSERT_FALSE(heard.empty());
        EXPECT_EQ(heard.back(), samples.size()) << "the engine hears the take whole";
    }
    // One call per model: no engine was skipped or asked twice.
    EXPECT_EQ(heard.size(), 4u);

    // The script is not fooled: the device's own rate would read as other pitches.
    std::vector<float> unconverted(48000);
    // A 440 Hz tone at 48 kHz has some 29 crossings in 1,600 samples, which reads as about 145 Hz
    // and matches no word.
    for (size_t i = 0; i < unconverted.size(); ++i)
        unconverted[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440 * static_cast<double>(i) / 48000));
    EXPECT_TRUE(ToneWords::hear(unconverted).empty());
}

TEST_F(TranscriberCaptureTest, aTakeOfSilenceIsAnEmptyTranscript)
{
    // If silence were treated as speech, this text would turn up in the result.
    env.speech().willHear("never said");
    audio().setSource(SimAudio::kBuiltInMicrophone, SimAudio::Zeros {});
    auto samples = take(0.505s);
    ASSERT_GE(samples.size(), 4800u);
    for (const char* id : { "parakeet-tdt-0.6b", "whisper-base.en" }) {
        SCOPED_TRACE(id);
        env.speech().installModel(id);
        auto transcriber = TranscriberFactory::make(*ModelRegistry::find(id), engines());
        EXPECT_EQ(runBlocking([&] { return transcriber->transcribe(samples); }), "");
    }
    // Both engines were really called, so the empty text is not the result of a skipped
    // transcription.
    EXPECT_EQ(env.speech().transcribeCalls(), 2);
}

} // namespace
} // namespace velmot
