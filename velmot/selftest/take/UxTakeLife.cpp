// The UX-take checks of a take's life: classification, the settings a take reads, failures that
// become news, landing order and the wait for the key, what is said into an open microphone, a
// headset still connecting, the start cue, an abandoned take's microphone, the channel recorded
// and the capture dump's bytes.

#include "velmot/selftest/take/UxTake.hpp"

#include "velmot/audio/AudioDevices.hpp"
#include "velmot/audio/TapConverter.hpp"
#include "velmot/audio/WAVWriter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>

#include <fmt/format.h>

namespace velmot {

// Lets `expect` take a whole `Live` and name its settings one by one, as `liveSettings` needs when
// it compares two of them. The specialisation has to be declared ahead of the first use that would
// instantiate it, hence its place before `uxtake`.
template <> struct PrintedType<TakeSession::Live> {
    static constexpr std::string_view type = "TakeSession.Live";
    static auto fields(const TakeSession::Live& live)
    {
        return std::tuple { printed::field("preview", live.preview), printed::field("keepFillers", live.keepFillers),
            printed::field("stopPhrase", live.stopPhrase), printed::field("clipboard", live.clipboard),
            printed::field("overlay", live.overlay), printed::field("recall", live.recall) };
    }
};

namespace uxtake {

namespace {

using Outcome = TakeSession::Outcome;
using TakeFailure = TakeSession::TakeFailure;
using Tally = TakeSession::Tally;

// Turns an outcome into text so that `expectClass` can compare two of them as strings. `realAudio`
// is part of the text, so a transcription with the wrong flag does not match. `failed` breaks out
// of the switch to the last return, where the failure describes itself.
std::string described(const Outcome& outcome)
{
    switch (outcome.kind) {
    case Outcome::Kind::tap:
        return "tap";
    case Outcome::Kind::transcribe:
        return fmt::format("transcribe(realAudio: {})", outcome.realAudio);
    case Outcome::Kind::failed:
        break;
    }
    return "failed(" + outcome.failure.described() + ")";
}

std::string described(AudioCapture::TakeVerdict verdict)
{
    switch (verdict) {
    case AudioCapture::TakeVerdict::worked:
        return "worked";
    case AudioCapture::TakeVerdict::dead:
        return "dead";
    case AudioCapture::TakeVerdict::inconclusive:
        break;
    }
    return "inconclusive";
}

// What the session knows at a release.
Tally release(double held, int buffers, float peak, double zeros, bool signal, bool warm = true)
{
    // One hold length fills both of the tally's first two figures. `warm` defaults to true, so the
    // rows that say nothing of it stand for a microphone past its switch.
    return { held, held, AudioCapture::TakeSignal { buffers, peak, zeros, signal }, warm };
}

// Actual and expected both go through `described`, so a difference shows up as two readable
// outcomes.
void expectClass(Checks& checks, const Tally& tally, const Outcome& expected, std::string_view label)
{
    checks.expect(described(TakeSession::classify(tally)), described(expected), label);
}

} // namespace

void shortHolds(Context& c)
{
    auto& checks = c.checks;
    checks.heading("TakeSession.classify, short holds");
    // This row and the one for a held silent take share a peak of 0.004 and differ in length: 0.5
    // s is a tap, 2 s a failure.
    expectClass(checks, release(0.5, 10, 0.004f, 0, true), Outcome::tap(),
        "a silent “never mind” under a second is not a failure");
    expectClass(checks, release(0.5, 10, 0, 0.4, false), Outcome::tap(), "nor is a short hold of spin-up zeros");
    expectClass(checks, release(0.5, 0, 0, 0, false), Outcome::tap(), "nor a short hold with no buffers");
    // Nearly as short as the rows above but with a peak of 0.2, so a short hold with a voice in it
    // must not be dropped as a tap.
    expectClass(checks, release(0.6, 10, 0.2f, 0, true), Outcome::transcribe(true), "a short “yes” is still typed");
    expectClass(checks, release(2, 100, 0.004f, 0, true), Outcome::failed(TakeFailure::silence(0.004f)),
        "a held silent take still fails");
    // What sets this apart from silence is the last argument: no signal was seen and the peak is
    // exactly 0, while a quiet room still gives a small peak.
    expectClass(checks, release(2, 100, 0, 0.5, false), Outcome::failed(TakeFailure::noSignal()),
        "and exact zeros on a held take are a dead mic");
    expectClass(checks, release(2, 0, 0, 0, false), Outcome::failed(TakeFailure::noBuffers()), "as is no audio at all");
    checks.expect(described(TakeSession::verdict(Outcome::tap())), described(AudioCapture::TakeVerdict::inconclusive),
        "a short hold says nothing about the device");

    checks.heading("TakeSession.classify, a Bluetooth headset coming up");
    // Borrowed a second before the release, and three seconds before.
    const bool cold = TakeSession::warm(99, 100);
    // The first argument is when the headset was borrowed, the second the release. 100 - 97 is 3
    // s, past the 2.5 s grace, so it is warm; the 1 s of `cold` is not.
    const bool warmAgain = TakeSession::warm(97, 100);
    // The same figures as the dead microphone above, with `cold` alone changed, so the failure
    // turns from no signal to connecting.
    expectClass(checks, release(2, 100, 0, 0.5, false, cold), Outcome::failed(TakeFailure::connecting()),
        "zeros while the headset switches to its mic: still connecting");
    expectClass(
        checks, release(2, 0, 0, 0, false, cold), Outcome::failed(TakeFailure::connecting()), "and so is no audio yet");
    checks.expect(described(TakeSession::verdict(Outcome::failed(TakeFailure::connecting()))),
        described(AudioCapture::TakeVerdict::inconclusive), "so the pinned headset is not skipped next take");
    // Streak 2 is asked as well because silence too goes unreported at 1; only the second answer
    // tells the two kinds apart.
    holds(checks,
        !c.rules.reportsToHealth(TakeFailure::connecting(), 1)
            && !c.rules.reportsToHealth(TakeFailure::connecting(), 2),
        "and nothing is alerted");
    // Being cold matters just when nothing was heard: with a peak of 0.2 and a signal the take is
    // transcribed as usual.
    expectClass(checks, release(2, 100, 0.2f, 0, true, cold), Outcome::transcribe(true),
        "a headset that came up in time is transcribed");
    expectClass(checks, release(2, 100, 0, 0.5, false, warmAgain), Outcome::failed(TakeFailure::noSignal()),
        "past the switch, zeros are a dead headset again");
    checks.expect(TakeSession::pillLine(TakeFailure::connecting(), "AirPods Pro", true),
        "AirPods Pro is still connecting · nothing typed", "the pill says why nothing was typed");
    // Borrowed just short of the grace the input is still cold; at the grace it is warm again.
    constexpr double grace = 2.5; // seconds a headset switching to its microphone is given
    // Pins the boundary from both sides: borrowed at 100, the input is cold at 102.49 and warm at
    // 102.5 exactly. The grace is written out here, not read from the program, so a change to the
    // program's figure has to be made here too.
    holds(checks, !TakeSession::warm(100, 100 + grace - 0.01) && TakeSession::warm(100, 100 + grace),
        "the switch gets " + figure(grace) + " s: room for HFP to come up, short of hiding a dead headset");
}

void liveSettings(Context& c)
{
    auto& checks = c.checks;
    using Live = TakeSession::Live;
    // `resolve` takes the settings in force, those to compare them with, and the file's. The cases
    // below fit a rule applied field by field: where the first two agree the file's value is
    // taken, and where they differ the first one's stays.
    checks.heading("TakeSession.Live.resolve");
    const Live L { true, false, "over and out", true, true, true };
    const Live F { false, false, std::nullopt, true, true, true };
    // `L` and `F` differ in the preview and the stop phrase, so getting `F` back whole shows that
    // both moved to the file's values.
    checks.expect(Live::resolve(L, L, F), F, "with no flags, the next take follows the file");
    // The first argument departs from `L` in two fields, preview off and the phrase "done". Those
    // two must survive although the file, `L` again, says otherwise.
    auto r = Live::resolve(Live { false, false, "done", true, true, true }, L, L);
    checks.expect(r.preview, false, "--no-preview holds for the whole run");
    checks.expect(r.stopPhrase, std::optional<std::string>("done"), "and so does --stop-phrase");
    checks.expect(r.clipboard, true, "while the rest still follow the file");
}

void failureStreak(Context& c)
{
    auto& checks = c.checks;
    // The rule comes from the context, so a test can hand in a wrong one and see these rows fail.
    // The streak is passed in as a number, so the rows do not depend on each other.
    const auto& reports = c.rules.reportsToHealth;
    checks.heading("TakeSession.reportsToHealth");
    const auto silence = TakeFailure::silence(0.004f);
    const auto noWords = TakeFailure::nothingRecognised(2.4);
    holds(checks, !reports(silence, 1), "one silent take — a “never mind” held too long — alerts nobody");
    holds(checks, !reports(noWords, 1), "nor one with sound but no words");
    holds(checks, reports(silence, 2), "the second in a row does");
    // The rule is given the current failure and a count, not the earlier failure's kind, so a
    // silent take followed by one without words counts as two in a row.
    holds(checks, reports(noWords, 2) && reports(silence, 2), "whichever of the two it is");
    for (const auto& failure :
        { TakeFailure::noBuffers(), TakeFailure::noSignal(), TakeFailure::captureFailed("AUHAL") })
        checks.expect(reports(failure, 1), true, "a dead device (" + failure.described() + ") is news at once");
    holds(checks, reports(TakeFailure::transcriptionFailed("the engine stopped"), 1), "and so is the model failing");
}

void channelMix(Context& c)
{
    auto& checks = c.checks;
    using Pick = TapConverter::ChannelPick;
    checks.heading("TapConverter.ChannelPick");
    // Feeds the same levels for `steps` steps of 0.01 s and returns the channel after the last, so
    // 300 steps are 3 s. The pick is taken by reference and keeps its state from one call to the
    // next.
    auto run = [](Pick& pick, int steps, std::vector<float> levels) {
        int channel = pick.channel;
        for (int i = 0; i < steps; ++i)
            channel = pick.next(levels, 0.01);
        return channel;
    };
    // This one pick runs through the next six rows, so their order matters: each starts from the
    // channel and the unfinished spell the row before left.
    Pick pick;
    checks.expect(run(pick, 300, { 0.1f, 0.1f, 0.1f }), 0, "equal inputs: channel 1");
    // 0.18 against 0.1 is about 5.1 dB, under the 6 dB needed, and three seconds of it must change
    // nothing.
    checks.expect(run(pick, 300, { 0.1f, 0.18f }), 0, "one 5 dB louder is not enough, however long");
    checks.expect(run(pick, 90, { 0.1f, 0.2f }), 0, "6 dB louder for under a second: still channel 1");
    // Carries on the 90 steps of the row above: 0.9 s and 0.2 s make 1.1 s at twice the level,
    // past the second. Alone, these 20 steps would be too few.
    checks.expect(run(pick, 20, { 0.1f, 0.2f }), 1, "for a second on end: that channel");
    // 0.3 against 0.2 is about 3.5 dB. The margin is asked for in both directions, so two inputs
    // of similar level do not make the choice flip back and forth.
    checks.expect(run(pick, 300, { 0.3f, 0.2f }), 1, "and it stays there while channel 1 is under 6 dB louder");
    checks.expect(run(pick, 110, { 0.5f, 0.2f }), 0, "back once channel 1 is 6 dB louder for a second");
    {
        // The louder steps add up to 1.2 s, but the 0.1 s of equal levels between them leaves no
        // spell longer than 0.6 s.
        Pick broken;
        run(broken, 60, { 0.1f, 0.2f });
        run(broken, 10, { 0.1f, 0.1f });
        checks.expect(run(broken, 60, { 0.1f, 0.2f }), 0, "a louder spell that breaks starts its second again");
    }
    {
        Pick fresh;
        // A single step of 0.01 s is enough here, as there is nothing on channel 1 to lose by
        // leaving it.
        checks.expect(run(fresh, 1, { 0.0f, 0.2f }), 1, "channel 1 sending exact zeros: a voice on input 2 at once");
    }
    {
        Pick fresh;
        checks.expect(run(fresh, 100, { 0.0f, 0.0f }), 0,
            "every input exact zeros: channel 1, so a dead device still reads dead");
    }
    {
        Pick fresh;
        // A tenth of a second at 0.001 is enough to mark channel 1 as alive. The 0.5 s of zeros
        // that follow then count as a gap and fall under the ordinary one-second rule.
        run(fresh, 10, { 0.001f, 0.0f });
        checks.expect(
            run(fresh, 50, { 0.0f, 0.2f }), 0, "a channel that has carried something is not left at once for a gap");
    }

    const platform::StreamFormat stereo { 48000, 2 };
    // One converter for each signal, so that what the first stream leads to cannot carry over into
    // the second.
    auto first = TapConverter::make(stereo);
    auto second = TapConverter::make(stereo);
    if (!first || !second) {
        // Counts a failure and leaves, since the loop below dereferences both converters.
        checks.expect(false, true, "a two-channel converter can be made");
        return;
    }
    std::vector<float> a, b;
    // 480 frames at 48 kHz are 10 ms, so the hundred rounds below make one second.
    constexpr uint32_t kFrames = 480;
    for (uint32_t i = 0; i < 100; ++i) {
        platform::PcmBuffer one(stereo, kFrames), two(stereo, kFrames);
        one.setFrameLength(kFrames);
        two.setFrameLength(kFrames);
        for (uint32_t j = 0; j < kFrames; ++j) {
            // Counts frames across buffers to keep the sine unbroken. 440 Hz makes 4.4 cycles in
            // 10 ms, so starting again from 0 in each buffer would put a jump at its edge.
            double n = kFrames * i + j;
            auto v = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440 * n / 48000));
            // The first signal has exact zeros on input 1 and the voice on input 2; the second has
            // the voice on both, inverted on input 2, so a mean of its channels would be zero.
            one.channel(0)[j] = 0;
            one.channel(1)[j] = v;
            two.channel(0)[j] = v;
            two.channel(1)[j] = -v;
        }
        if (auto out = first->convert(one, true))
            a.insert(a.end(), out->begin(), out->end());
        if (auto out = second->convert(two, true))
            b.insert(b.end(), out->begin(), out->end());
    }
    // An empty span gives 0, so a converter that returned nothing fails the peak checks rather
    // than slipping through.
    auto peak = [](std::span<const float> samples) {
        float most = 0;
        for (float s : samples)
            most = std::max(most, std::fabs(s));
        return most;
    };
    // The size is cast to a signed type before the subtraction, which would otherwise wrap when
    // the output is short. The 160 frames of tolerance are 10 ms, or 1 %.
    checks.expect(std::abs(static_cast<long>(a.size()) - 16000) <= 160, true,
        "a second on two channels at 48 kHz is a second at 16 kHz (" + std::to_string(a.size()) + " frames)");
    checks.expect(
        peak(a) > 0.25f, true, "carrying the voice from the second input (peak " + printed::floating(peak(a)) + ")");
    // 1600 frames at 16 kHz are the first 0.1 s, which shows the second input was taken at once
    // and not after a second's wait. The `min` keeps `first` within the output if that is shorter.
    checks.expect(peak(std::span<const float>(a).first(std::min<size_t>(1600, a.size()))) > 0.25f, true,
        "from its first tenth of a second");
    checks.expect(peak(b) > 0.25f, true, "one channel is read, never a mean: two in opposite phase do not cancel");
}

void landingOrder(Context& c)
{
    auto& checks = c.checks;
    auto& env = c.env;
    checks.heading("TakeSession.inTurn");
    const auto start = env.clock().wallNow();
    // Shared with the landing callbacks, so the list outlives this function should a take land
    // after the deadline.
    auto landed = std::make_shared<std::vector<int>>();
    TakeSession::LandingTask previous;
    // The delays make the work finish in the order 2, 3, 1, so a list of 1, 2, 3 can't come from
    // landing each take as it finishes.
    for (auto [number, seconds] : { std::pair { 1, 0.3 }, std::pair { 2, 0.0 }, std::pair { 3, 0.1 } }) {
        const platform::Clock& clock = env.clock();
        // Each call is given the task the one before returned, and that chain is what sets the
        // landing order. The work itself runs on the pool and does not wait for it.
        previous = TakeSession::inTurn<int>(
            env.pool(), previous,
            [&clock, number = number, seconds = seconds] {
                clock.sleepFor(platform::Seconds(seconds), platform::ClockKind::continuous);
                return number;
            },
            [landed](int value, std::function<void()> finished) {
                landed->push_back(value);
                finished();
            });
    }
    // A take that never lands ends the loop after 3 s of virtual time, and the comparison below
    // then fails instead of the section hanging.
    const auto deadline = env.clock().uptime() + platform::Seconds(3);
    while (landed->size() < 3 && env.clock().uptime() < deadline)
        env.runLoop().runUntil(env.clock().uptime() + platform::Seconds(0.01));
    double e = std::chrono::duration<double>(env.clock().wallNow() - start).count();
    checks.expect(
        *landed, std::vector<int> { 1, 2, 3 }, "takes land in the order they were spoken, whichever finished first");
    // Side by side the work takes as long as its longest part, 0.3 s; one after another it would
    // be 0.3 + 0.0 + 0.1 = 0.4 s. The limit of 0.38 lies between, with room for the 0.01 s steps
    // of the run loop.
    checks.expect(e < 0.38, true, fmt::format("while their transcriptions ran side by side ({:.2f} s, not 0.4)", e));

    checks.heading("TakeSession.KeyWait");
    using KeyWait = TakeSession::KeyWait;
    constexpr uint64_t kFlag = 0x800000;
    constexpr double kGiveUp = 5; // seconds the key may stay down with no take recording
    // Builds a look at the keyboard at a given uptime. The third field stays false here; the
    // `sticky` case sets it to see that the flag then no longer counts as the key being held.
    auto check = [&](uint64_t flags, bool recording, double uptime) {
        return KeyWait::Check { flags, kFlag, false, recording, uptime };
    };
    const auto& waits = c.rules.keyWait;
    {
        // Every case makes its own `KeyWait`, starting at uptime 0, because the rule changes the
        // object it is given.
        KeyWait wait(0);
        holds(checks, waits(wait, check(kFlag, true, 60)), "the key held for a newer take: wait, however long");
    }
    {
        KeyWait wait(0);
        holds(checks, !waits(wait, check(0, true, 1)), "a newer take gone hands-free, key up: land");
    }
    {
        KeyWait wait(0);
        holds(checks, waits(wait, check(kFlag, false, 1)), "the key down after a key combination: wait");
    }
    {
        KeyWait wait(0);
        // Asked at exactly 5 s, so the limit itself already means giving up.
        holds(checks, !waits(wait, check(kFlag, false, kGiveUp)),
            "but not for good, in case the modifier is stuck");
    }
    {
        KeyWait wait(0);
        KeyWait::Check sticky { kFlag, kFlag, true, false, 1 };
        holds(checks, !waits(wait, check(0, false, 0)) && !waits(wait, sticky), "nothing held: land at once");
    }
    {
        KeyWait wait(0);
        // Both answers are stored before they are combined. Inside one `&&` a false first answer
        // would skip the second call, and the wait would not have seen that moment.
        bool held = waits(wait, check(kFlag, true, 60));
        bool after = waits(wait, check(kFlag, false, 60.05));
        holds(checks, held && after,
            "a newer take held a minute, then dropped as a key combination: still wait for the key");
        // The limit runs from 60, the last look with a take recording: 64.9 is 4.9 s later and
        // still waits, 65 is 5 s and gives up. Counted from the start at 0, the look at 60.05
        // would already have given up.
        holds(checks, waits(wait, check(kFlag, false, 64.9)) && !waits(wait, check(kFlag, false, 60 + kGiveUp)),
            "and give up only once it has been down that long with no take running");
    }
}

void nothingIntoTheMic(Context& c)
{
    auto& checks = c.checks;
    checks.heading("RecordingOverlay.State.spoken — the announcement table");
    struct Row {
        State state;
        std::optional<std::string> expected;
        std::string_view label;
    };
    // The states in which the microphone may be open expect nothing, since a spoken word would be
    // recorded. In the others the text is made fit for speech: " · " becomes a full stop and "⌘V"
    // becomes "Command V".
    const Row rows[] = {
        { State::recording("Fn"), std::nullopt, "listening: nothing — “Listening” 120 ms in was typed into the take" },
        { State::handsFree("Fn", "over and out"), std::nullopt, "locked hands-free: nothing either" },
        { State::hidden(), std::nullopt, "a hidden pill says nothing" },
        { State::transcribing(), "Transcribing", "once the mic is closed, transcribing is said" },
        { State::waitingForModel(), "Waiting for the speech model…", "and waiting for the model" },
        { State::failed("No signal from Jabra · nothing typed"), "No signal from Jabra. nothing typed", "a failure" },
        { State::ready("Focus moved · copied, ⌘V"), "Focus moved. copied, Command V", "where a copied take went" },
        { State::notice("Copied 42 characters"), "Copied 42 characters", "a notice" },
        { State::tip("Slack may drop typed letters"), "Slack may drop typed letters", "and a tip" },
    };
    for (const auto& row : rows)
        checks.expect(row.state.spoken(), row.expected, row.label);
    checks.expect(State::recording("Fn").label("AirPods Pro"), std::optional<std::string>("Connecting AirPods Pro…"),
        "the pill's own label says it is connecting, for VoiceOver to find, never to announce");

    checks.heading("RecordingOverlay.showWhenFree — the mic open, pill or no pill");
    ui::RecordingOverlay overlay(c.env.platform());
    bool open = true;
    overlay.micOpen = [&open] { return open; };
    int built = 0;
    // The callback returns no state, so nothing is shown; it just counts how often the overlay
    // asked for one.
    overlay.showWhenFree([&built]() -> std::optional<State> {
        ++built;
        return std::nullopt;
    });
    // Read before the microphone closes, since `hide` is expected to raise the count to 1.
    int a = built;
    // Closed before `hide`, so that the waiting word finds the microphone shut when the pill is
    // let go.
    open = false;
    overlay.hide();
    int b = built;
    checks.expect(a, 0, "an earlier take's word waits while a newer take's mic is open, with the pill off too");
    checks.expect(b, 1, "and is said once that take has let the pill go");
}

void headsetConnecting(Context& c)
{
    auto& checks = c.checks;
    checks.heading("RecordingOverlay.State.lines, a headset still connecting");
    auto lines = [](const State& state, std::string_view preview, const std::string& device) {
        return joinedLines(state, preview, std::nullopt, std::nullopt, device);
    };
    checks.expect(lines(State::recording("Fn"), "", "AirPods Pro"), "Connecting AirPods Pro… | Release Fn to finish",
        "“Connecting”, not “Listening”");
    checks.expect(lines(State::handsFree("Fn", std::nullopt), "", "AirPods Pro"),
        "Connecting AirPods Pro… | Tap Fn to finish", "locked open from the menu too");
    // Any preview text proves the headset is delivering sound, so the connecting line gives way
    // even though the device name is still set.
    checks.expect(lines(State::recording("Fn"), "Hi", "AirPods Pro"), "Hi | Listening · release Fn to finish",
        "words mean it is listening");
    checks.expect(
        lines(State::transcribing(), "", "AirPods Pro"), "Transcribing", "and it is no part of what follows the take");
    checks.expect(State::recording("Fn").spoken(), std::optional<std::string>(), "never announced: the mic is open");

    ui::OverlayModel model(c.env.textMeasure());
    // Set first, so that the empty value after `reset` is the reset's doing and not just how a
    // model starts.
    model.connecting.set(std::string("AirPods Pro"));
    model.reset();
    checks.expect(model.connecting.get(), std::optional<std::string>(), "a new take starts without it");
}

void startCue(Context& c)
{
    auto& checks = c.checks;
    auto& audio = c.env.audio();
    checks.heading("StartCue.plays and AudioDevices.isHeadphones");
    constexpr platform::AudioObjectId kOutput = 60;
    // Makes the machine's device list a single output without input channels and the default one,
    // so the answer rests on the name, transport and data source given here.
    auto output = [&](std::string name, uint32_t transport, std::optional<uint32_t> source) {
        platform::sim::SimAudio::Device device;
        device.id = kOutput;
        device.uid = "selftest-output";
        device.name = std::move(name);
        device.transport = transport;
        device.inputChannels = {};
        device.outputDataSource = source;
        audio.setDevices({ device });
        audio.setDefaultOutput(kOutput);
    };
    // Builds `AudioDevices` anew on each call, so it answers for the device `output` set last.
    auto headphones = [&] { return AudioDevices(audio).outputIsHeadphones(); };

    output("MacBook Pro Speakers", platform::Transport::builtIn, platform::fourCC("ispk"));
    holds(checks, !TakeSession::cuePlays(false, [] { return true; }), "no VoiceOver, no cue");
    bool asked = false;
    // The result is dropped; what counts is whether the question was put. The output is passed as
    // a function so that it need not be looked up when there is no VoiceOver.
    TakeSession::cuePlays(false, [&] {
        asked = true;
        return true;
    });
    holds(checks, !asked, "and the output is not even asked");
    output("External Headphones", platform::Transport::builtIn, platform::kHeadphonesDataSource);
    holds(checks, TakeSession::cuePlays(true, headphones), "VoiceOver on headphones: a tick");
    output("MacBook Pro Speakers", platform::Transport::builtIn, platform::fourCC("ispk"));
    holds(checks, !TakeSession::cuePlays(true, headphones), "on speakers nothing — the mic would hear it");

    struct Row {
        std::string name;
        uint32_t transport;
        std::optional<uint32_t> source;
        bool expected;
        std::string_view label;
    };
    // The rows differ in as little as possible: the jack is known by its data source even under a
    // plain name, Bluetooth counts whatever the name, and of the two USB devices the one with
    // "Headset" in its name does.
    const Row rows[] = {
        { "MacBook Pro Speakers", platform::Transport::builtIn, platform::fourCC("ispk"), false,
            "the built-in speakers" },
        { "External Headphones", platform::Transport::builtIn, platform::kHeadphonesDataSource, true,
            "the headphone jack" },
        { "Built-in Output", platform::Transport::builtIn, platform::kHeadphonesDataSource, true,
            "the jack by its data source alone" },
        { "AirPods Pro", platform::Transport::bluetooth, std::nullopt, true, "AirPods" },
        { "Sony WH-1000XM5", platform::Transport::bluetoothLE, std::nullopt, true, "Bluetooth headphones" },
        { "Jabra USB Headset", platform::Transport::usb, std::nullopt, true, "a USB headset that says so" },
        { "Scarlett 2i2 USB", platform::Transport::usb, std::nullopt, false, "an interface, which drives monitors" },
        { "LG UltraFine Display Audio", platform::fourCC("dprt"), std::nullopt, false, "a display's speakers" },
        { "Living Room", platform::fourCC("airp"), std::nullopt, false, "an AirPlay speaker" },
    };
    for (const auto& row : rows) {
        output(row.name, row.transport, row.source);
        checks.expect(headphones(), row.expected, row.label);
    }
    // The section's machine is shared with the other checks, so its usual microphone and output
    // are put back.
    audio.setDevices({ platform::sim::SimAudio::builtInMicrophone(), platform::sim::SimAudio::builtInOutput() });
    audio.setDefaultOutput(platform::sim::SimAudio::kBuiltInOutput);
}

void abandonedMic(Context& c)
{
    auto& checks = c.checks;
    using Mic = TakeSession::MicFacts;
    const auto& closes = c.rules.closesMic;
    checks.heading("TakeSession.closesMic(afterAbandon:)");
    // Fields not named keep their defaults, so each row shows just the facts that matter to it.
    // This is the one case that closes; the later rows with `openedMic` add a single reason to
    // keep the microphone.
    holds(
        checks, closes(true, Mic { .openedMic = true }), "a Right-⌘ shortcut that opened a cold mic closes it at once");
    holds(checks, !closes(true, Mic { .openedMic = false }), "one that found it warm from a real take leaves it warm");
    holds(checks, !closes(true, Mic { .alwaysOn = true }), "an always-on mic stays on");
    holds(checks, !closes(true, Mic { .openedMic = true, .alwaysOn = true }), "however it was opened");
    holds(checks, !closes(true, Mic { .openedMic = true, .borrowed = true }),
        "a borrowed headset keeps its hold: a burst of shortcuts switches the default input once");
    holds(checks, !closes(true, Mic { .monitoring = true, .openedMic = true }),
        "an open Mic Check keeps the mic its meter reads");
}

void modelFirst(Context& c)
{
    auto& checks = c.checks;
    auto& env = c.env;
    checks.heading("TakeSession.inTurn, the main thread busy");
    auto stamp = std::make_shared<std::optional<double>>();
    auto landed = std::make_shared<bool>(false);
    const platform::Clock& clock = env.clock();
    // There is no earlier take, so nothing but the busy main thread could hold this one up.
    TakeSession::inTurn<int>(
        env.pool(), nullptr,
        [&clock, stamp] {
            *stamp = clock.uptime().count();
            return 0;
        },
        [landed](int, std::function<void()> finished) {
            *landed = true;
            finished();
        });
    // The main thread busy placing the pill.
    clock.sleepFor(platform::Seconds(0.2), platform::ClockKind::uptime);
    // Taken after the 0.2 s sleep but before the run loop first turns. Work that needed the main
    // thread to start would carry a stamp no earlier than this.
    double t = clock.uptime().count();
    const auto deadline = clock.uptime() + platform::Seconds(2);
    // Waits for the landing, which comes after the work, so the stamp is complete when it is read
    // below. If the deadline passes first, `has_value` guards the read.
    while (!*landed && clock.uptime() < deadline)
        env.runLoop().runUntil(clock.uptime() + platform::Seconds(0.01));
    checks.expect(stamp->has_value() && **stamp < t, true,
        "the model starts on release, not once the main thread has placed the pill");
}

void wavBytes(Context& c)
{
    auto& checks = c.checks;
    checks.heading("WAVWriter.data, byte for byte");
    // A second writer, built field by field and sharing no code with `WAVWriter`, so that one
    // mistake is not made on both sides.
    auto reference = [](std::span<const float> samples, uint32_t rate) {
        std::vector<std::byte> out;
        // Writes the lowest byte first, as RIFF asks: a rate of 16000, 0x3E80, goes out as 80 3E
        // 00 00.
        auto put = [&](uint64_t value, int bytes) {
            for (int i = 0; i < bytes; ++i)
                out.push_back(static_cast<std::byte>((value >> (8 * i)) & 0xFF));
        };
        auto text = [&](std::string_view s) {
            for (char ch : s)
                out.push_back(static_cast<std::byte>(ch));
        };
        auto n = static_cast<uint32_t>(samples.size());
        text("RIFF");
        // The size a RIFF header states leaves out its own first 8 bytes: 44 + 2n - 8 is 36 + 2n.
        put(36 + 2 * n, 4);
        text("WAVEfmt ");
        put(16, 4);
        put(1, 2);
        put(1, 2);
        put(rate, 4);
        // One channel of 16 bits is 2 bytes a frame, which gives the bytes per second here and the
        // block size after it.
        put(rate * 2, 4);
        put(2, 2);
        put(16, 2);
        text("data");
        put(2 * n, 4);
        for (float x : samples) {
            // Full scale is the default because a NaN fails `x < 1` just as 1 and +∞ do, and so
            // never reaches the conversion to an integer. Below that, -1 and less give -32767, not
            // -32768, and fractions are cut towards zero: 0.5 becomes 16383 and -0.5 becomes
            // -16383.
            int16_t value = 32767;
            if (x < 1)
                value = static_cast<int16_t>(std::trunc(std::max(x, -1.0f) * 32767.0f));
            put(static_cast<uint16_t>(value), 2);
        }
        return out;
    };
    auto written = [](std::span<const float> samples, uint32_t rate) {
        auto bytes = WAVWriter::data(samples, rate);
        std::vector<std::byte> out(bytes.size());
        std::memcpy(out.data(), bytes.data(), bytes.size());
        return out;
    };
    const std::vector<float> edges { 0.0f, -0.0f, 1.0f, -1.0f, 1.5f, -1.5f, std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), 0.5f, -0.5f, 0.000001f,
        -0.000001f, 0.99999f };
    std::vector<float> noise(48000);
    // A fixed seed gives the same noise on each run. The unsigned arithmetic below wraps by
    // definition, so overflow is part of the sequence.
    uint32_t state = 12345;
    for (auto& sample : noise) {
        state = state * 1664525u + 1013904223u;
        // Read as signed and scaled by 2^-31 the value lies between -1 and 1; the factor 1.2
        // pushes some samples past full scale, so the clipping is compared too.
        sample = static_cast<float>(static_cast<int32_t>(state)) * std::ldexp(1.0f, -31) * 1.2f;
    }
    checks.expect(written(edges, 16000), reference(edges, 16000), "edge values, NaN and ±∞ included");
    checks.expect(written(noise, 16000), reference(noise, 16000), "three seconds of noise, some past full scale");
    checks.expect(written({}, 48000), reference({}, 48000), "no samples: the header alone");
    checks.expect(WAVWriter::data(noise, 16000).size(), size_t { 2 * 48000 + 44 }, "44 bytes of header, two a sample");
}

} // namespace uxtake

} // namespace velmot
