/*
 * Runs one whole take through the simulated platform: a key event reaches the hotkey monitor,
 * which begins and finishes a session, the microphone plays a recorded file, a scripted engine
 * answers, and the text lands in the focused application. The parts are wired by hand here, with
 * the session holding the capture, the transcriber holder, the menu, the overlay and the health
 * record. Nothing moves until the test advances the environment's clock, so each step is placed
 * between two advances. The checks at the end cover the typed text, the stages announced, the
 * audio received and the untouched clipboard.
 */
#include "velmot/take/TakeSession.hpp"

#include "velmot/audio/FilePlayback.hpp"
#include "velmot/audio/WAVWriter.hpp"
#include "velmot/models/ModelRegistry.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unicode/timezone.h>

#include <cmath>
#include <numbers>

namespace velmot {
namespace {

using namespace std::chrono_literals;
using platform::sim::SimAudio;
using platform::sim::SimEnvironment;
using ::testing::ElementsAre;

// Turns the live preview off, so that the engine's sample count comes from the take itself and not
// from a preview pass.
TakeOptions noPreview()
{
    TakeOptions options;
    options.wantPreview = false;
    return options;
}

// A 16 kHz recording of a steady tone, as a person would hand the simulated microphone.
std::filesystem::path writeFixture(const std::filesystem::path& folder, double seconds)
{
    // The size is seconds times rate, cut to a whole number: 1.5 s gives 24000 samples.
    constexpr double rate = 16000;
    std::vector<float> samples(static_cast<size_t>(seconds * rate));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i) / rate));
    auto bytes = WAVWriter::data(samples, static_cast<uint32_t>(rate));
    auto path = folder / "speech.wav";
    PrivateFile::write(std::as_bytes(std::span(bytes)), path);
    return path;
}

// Fn down through the event tap, the fixture played by the microphone, Fn up: the simulated
// engine's words arrive in the focused text area, and nothing else is touched.
TEST(TakeEndToEndTest, aHeldFnTakeIsTypedIntoTheFocusedApp)
{
    SimEnvironment env;
    const std::string modelID = "parakeet-tdt-0.6b";
    env.speech().installModel(modelID);
    // Atomic, because the engine's callback may store the count on another thread than the one
    // that reads it at the end.
    std::atomic<size_t> heardSamples { 0 };
    env.speech().transcriber([&](std::span<const float> samples) {
        heardSamples = samples.size();
        return std::vector<std::string> { "hello from the microphone" };
    });
    // The model must be installed in the simulated speech service before this, since warmUp and
    // the readiness check below depend on it.
    auto transcriber = TranscriberFactory::make(*ModelRegistry::find(modelID),
        { env.speech(), env.speech(), env.files(), env.clock(), {}, [](std::string_view) { }, {}, {} });
    transcriber->warmUp();
    ASSERT_TRUE(transcriber->isReady());
    TranscriberHolder holder { transcriber, modelID };

    AudioCapture capture { env.platform(), {}, [](std::string_view) { }, env.home() / "borrowed-input.json" };
    MenuBarController menu { { Hotkey::fn(), std::nullopt, 30, false, modelID }, env.platform(), nullptr, 22 };
    ui::RecordingOverlay overlay { env.platform() };
    AlertLedger ledger { std::nullopt };
    std::unique_ptr<icu::TimeZone> zone { icu::TimeZone::createTimeZone("UTC") };
    Health health { ledger, [&] { return env.clock().wallNow(); }, [](const Health::Alert&) { },
        [](const std::string&) { }, *zone };
    TranscriptRecall recall { env.pasteboards().generalBoard(), env.runLoop(), env.platform().appCenter };
    std::vector<std::string> plain;
    TakeSession session(capture, holder, menu, &overlay, noPreview(), health,
        { env.platform(), recall, nullptr, {} },
        { [&](std::string_view line) { plain.emplace_back(line); }, [](std::string_view) { } });

    // Filled by the observer below, in the order the stages are announced. The subscription is
    // kept in a variable so that it lasts through the take.
    std::vector<std::string> stages;
    auto watch = env.platform().appCenter.observe(std::string(takeStageChanged), nullptr,
        [&](const platform::Notification& n) { stages.emplace_back(rawValue(*takeStage(n))); });
    HotkeyMonitor monitor { env.platform(), Hotkey::fn(), std::nullopt };
    // The pressed event begins a take and any other event finishes it, so this one callback is the
    // whole link between key and session.
    monitor.start([&](HotkeyMonitor::Event event) {
        if (event == HotkeyMonitor::Event::pressed)
            session.begin(monitor);
        else
            session.finish();
    });
    // Read before the take, so the comparison at the end covers everything the take did.
    auto clipboardBefore = env.pasteboards().generalBoard().changeCount();

    env.audio().setFilePlayback(audioFilePlayback());
    // The playback has to be set before the source, because the source is a file that needs it.
    env.audio().setSource(SimAudio::kBuiltInMicrophone, SimAudio::AudioFile { writeFixture(env.home(), 1.5) });
    env.keyboard().press(63, ModifierFlag::fn);
    // The key is held for 2 s, longer than the 1.5 s recording, so the take also covers the time
    // after the file has run out.
    env.advance(2s);
    EXPECT_TRUE(capture.recording());
    env.keyboard().release(63, ModifierFlag::fn);
    env.advance(1s);

    EXPECT_EQ(env.apps().text(SimEnvironment::kScribePid), "Hello from the microphone");
    EXPECT_THAT(stages, ElementsAre("listening", "transcribing", "typed"));
    // The count follows the time the key was held, not the length of the file: 2 s at 16000
    // samples a second is 32000, while the file alone has 24000. The tolerance of 400 samples is
    // 25 ms.
    EXPECT_NEAR(static_cast<double>(heardSamples.load()), 32000, 400) << "the whole take reached the engine";
    EXPECT_EQ(PrivateFile::read(TranscriptRecall::fileURL()), "Hello from the microphone");
    EXPECT_EQ(env.pasteboards().generalBoard().changeCount(), clipboardBefore) << "the clipboard is left alone";
    EXPECT_EQ(LastTake::outcome(), TakeOutcome::typed());
    EXPECT_EQ(session.landing(), 0);
}

} // namespace
} // namespace velmot
