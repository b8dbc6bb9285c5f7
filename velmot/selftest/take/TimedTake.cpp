// A real take on the section's simulated machine, timed by its virtual clock.

#include "velmot/audio/AudioCapture.hpp"
#include "velmot/health/AlertLedger.hpp"
#include "velmot/health/Health.hpp"
#include "velmot/input/HotkeyMonitor.hpp"
#include "velmot/input/TranscriptRecall.hpp"
#include "velmot/models/Transcriber.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/selftest/kit/ScratchFolder.hpp"
#include "velmot/selftest/take/UxTake.hpp"
#include "velmot/ui/model/MenuBarController.hpp"
#include "velmot/ui/model/RecordingOverlay.hpp"

#include <cmath>

namespace velmot::uxtake {

namespace {

using platform::sim::SimAudio;

// The take is abandoned before it would be transcribed; nothing is asked of a model.
class NoTranscriber : public Transcriber {
public:
    bool isReady() const override { return true; }
    void warmUp() override { }
    std::string transcribe(std::span<const float>, std::stop_token) override { return {}; }
};

} // namespace

TakeTimes timedTake(platform::sim::SimEnvironment& env, const TimedTakeSetup& setup)
{
    // The take reads its settings, vocabulary and capture dump under the home: scratch ones.
    const ScratchFolder home("velmot-uxtake-");
    const platform::ScopedEnv scratchHome("HOME", home.path().string());
    const platform::ScopedEnv settings("VELMOT_CONFIG", (home.path() / "config.json").string());

    auto& audio = env.audio();
    auto microphone = SimAudio::builtInMicrophone();
    microphone.source = setup.hears;
    audio.setDevices({ microphone, SimAudio::builtInOutput() });

    TakeTimes times;
    const double start = env.clock().uptime().count();
    // Milliseconds of virtual time since the press; the clock steps to each deadline it meets.
    auto since = [&] { return std::round((env.clock().uptime().count() - start) * 1000) / 1000; };
    {
        AudioCapture capture { env.platform(), {},
            [&](std::string_view line) {
                // A rebuild for want of buffers is what the first look at the microphone does.
                if (!times.firstLook && line.find("no buffers") != std::string_view::npos)
                    times.firstLook = since();
            },
            home.path() / "borrowed-input.json" };
        TranscriberHolder holder { std::make_shared<NoTranscriber>(), "none" };
        MenuBarController menu { { Hotkey::fn(), std::nullopt, 30, false, "none" }, env.platform(), nullptr, 22 };
        ui::RecordingOverlay overlay { env.platform() };
        AlertLedger ledger { std::nullopt };
        Health health { ledger, [&env] { return env.clock().wallNow(); }, [](const Health::Alert&) { },
            [](const std::string&) { }, env.clock().localZone() };
        TranscriptRecall recall { env.pasteboards().generalBoard(), env.runLoop(), env.platform().appCenter };
        HotkeyMonitor monitor { env.platform(), Hotkey::fn(), setup.latch };
        TakeOptions options;
        options.wantPreview = false;
        TakeSession session(capture, holder, menu, &overlay, options, health,
            TakeSession::Facilities { env.platform(), recall, nullptr, [](const BannerHold::Banner&) { } },
            TakeSession::Lines { [](std::string_view) { }, [](std::string_view) { } });
        auto watched = overlay.model().onChange([&] {
            if (!times.pillShown && overlay.model().state.get().kind == TakeSession::State::Kind::recording)
                times.pillShown = since();
            if (!times.hint && overlay.model().hint.get())
                times.hint = since();
        });

        session.begin(monitor);
        env.advance(platform::Seconds(setup.holdFor));
        session.abandon();
        env.runUntilIdle();
        capture.closeMic();
        env.runUntilIdle();
    }
    audio.setDevices({ SimAudio::builtInMicrophone(), SimAudio::builtInOutput() });
    audio.setDefaultOutput(SimAudio::kBuiltInOutput);
    return times;
}

} // namespace velmot::uxtake
