/*
 * Runs AudioCapture against a simulated audio system in virtual time. The fixture supplies the
 * environment, the capture and its log; a test changes the simulated hardware or makes a call
 * fail, advances the clock, then looks at the capture's state, at the units and listeners left
 * behind, and at the log lines. The microphone outlives a take: an idle timer, the microphone
 * check, the always-on setting and rebuilds after hardware changes together decide when it opens
 * and closes. Those decisions share state, so many tests depend on the exact order of start, stop
 * and advance. The rules that need no hardware are checked directly through tables.
 */
#include "CaptureFixture.hpp"

#include "velmot/platform/NotificationNames.hpp"

#include <cmath>
#include <gmock/gmock.h>
#include <limits>

namespace velmot {
namespace {

using namespace std::chrono_literals;
using platform::Seconds;
using platform::sim::SimAudio;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Mode = AudioDevices::Choice::Mode;
using Verdict = AudioCapture::TakeVerdict;
using Op = SimAudio::Op;

class AudioCaptureTest : public test::CaptureFixture {
protected:
    // Posts the system's wake notification to the workspace centre, as the platform would after a
    // sleep.
    void wake() { env.platform().workspaceCenter.post({ std::string(platform::names::workspaceDidWake), nullptr, {} }); }
};

TEST_F(AudioCaptureTest, startAndStopAnswerWhatTheyDid)
{
    // The tone's peak is 0.3, which the tally is checked against after the take.
    audio().setSource(SimAudio::kBuiltInMicrophone, SimAudio::Tone {});
    EXPECT_TRUE(capture->start()) << "a closed microphone is opened";
    EXPECT_TRUE(capture->isOpen());
    EXPECT_TRUE(capture->recording());
    EXPECT_FALSE(capture->start()) << "a second start leaves the take alone";
    // Buffers come every 10 ms, so 1.005 s ends half-way between two of them. Exactly 100 have
    // arrived, and the count does not hang on which event runs first at a boundary.
    env.advance(1.005s);
    auto samples = capture->stop();
    // One second at 16 kHz is 16,000 samples. The tolerance of 160 is one buffer's worth, room for
    // what the converter holds back.
    EXPECT_NEAR(static_cast<double>(samples.size()), 16000, 160);
    EXPECT_EQ(capture->signal().buffers, 100);
    EXPECT_TRUE(capture->signal().signalSeen);
    EXPECT_NEAR(capture->signal().peak, 0.3, 0.01);
    EXPECT_FALSE(capture->recording());
    EXPECT_TRUE(capture->isOpen()) << "open for the idle period";
    EXPECT_TRUE(capture->stop().empty()) << "no take, nothing";
    EXPECT_EQ(capture->signal().buffers, 100) << "the tally keeps the take's values";
    EXPECT_FALSE(capture->start()) << "the idle open microphone is reused";
    // The tally is cleared when a take starts, not when the microphone opens, so it is empty again
    // although the same unit goes on running.
    EXPECT_EQ(capture->signal(), AudioCapture::TakeSignal {}) << "a new take starts a new tally";
    capture->stop();
    // Two takes and one refused start leave a single line, because only the first take had to open
    // a unit.
    EXPECT_THAT(lines(), ElementsAre("[audio] opened MacBook Pro Microphone (followingDefault) · 48000 Hz, 1 ch · take"));
}

TEST_F(AudioCaptureTest, aTakeWithoutBuffersClosesTheMicrophoneAtStop)
{
    audio().setSource(SimAudio::kBuiltInMicrophone, SimAudio::NoBuffers {});
    EXPECT_TRUE(capture->start());
    env.advance(0.6s);
    EXPECT_TRUE(capture->stop().empty());
    // This does not wait for the idle period. A unit that delivered nothing is dropped at stop, so
    // the next take begins with a new one.
    EXPECT_FALSE(capture->isOpen());
    EXPECT_TRUE(audio().units().empty()) << "the unit is disposed of";
    EXPECT_TRUE(audio().listeners().empty());
    EXPECT_EQ(AudioCapture::liveness(capture->signal()), AudioCapture::Liveness::noBuffers);
}

TEST_F(AudioCaptureTest, afterATakeTheMicrophoneClosesByTheIdleRule)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        // closesAfter counts in seconds from the end of the take. Settings that are not usable as
        // a time are listed with the value they are read as.
        const char* name;
        double idleSeconds;
        bool alwaysOn;
        std::optional<double> closesAfter; // nothing: stays open
    };
    const Case cases[] = {
        { "0 closes at once", 0, false, 0.0 },
        { "30 after 30 s", 30, false, 30.0 },
        { "2.5 after 2.5 s", 2.5, false, 2.5 },
        { "not a number reads as 30", nan, false, 30.0 },
        { "negative reads as 30", -5, false, 30.0 },
        { "infinite reads as 30", std::numeric_limits<double>::infinity(), false, 30.0 },
        { "capped at a day", 1e9, false, 86400.0 },
        { "always on never closes", 0, true, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so no timer or open unit is carried over from the one
        // before.
        make({ .idleSeconds = c.idleSeconds, .alwaysOn = c.alwaysOn });
        audio().setSource(SimAudio::kBuiltInMicrophone, SimAudio::Tone {});
        take(0.1s);
        // A device that goes quiet keeps virtual time quick; the idle rule does not care.
        audio().setSource(SimAudio::kBuiltInMicrophone, SimAudio::NoBuffers {});
        // The always-on case has an idle time of 0, which alone would close at once, so it also
        // shows which setting wins. The 24 h waited here equal the longest idle time allowed,
        // 86,400 s.
        if (!c.closesAfter) {
            env.advance(24h);
            EXPECT_TRUE(capture->isOpen());
            EXPECT_FALSE(capture->idleClosePending());
            continue;
        }
        // With 0 the close happens inside stop(), so there is no moment before it to look at.
        if (*c.closesAfter == 0) {
            EXPECT_FALSE(capture->isOpen());
            continue;
        }
        // Looks 1 ms before and 1 ms after the deadline. For 30 s the microphone is open at 29.999
        // s and closed at 30.001 s.
        env.advance(Seconds(*c.closesAfter - 0.001));
        EXPECT_TRUE(capture->isOpen());
        env.advance(0.002s);
        EXPECT_FALSE(capture->isOpen());
    }
}

TEST_F(AudioCaptureTest, aTakeCancelsThePendingIdleClose)
{
    // With 3 s of idle time the first take ends at 0.1 s and its close is due at 3.1 s. The second
    // take starts at 2.1 s and stops at 4.1 s, which moves the close to 7.1 s. The checks fall at
    // 4.1 s, 7.0 s and 7.2 s; a timer left from the first take would fail the first of them.
    make({ .idleSeconds = 3 });
    take(0.1s);
    env.advance(2s);
    capture->start();
    env.advance(2s);
    EXPECT_TRUE(capture->isOpen()) << "the first take's close was called off";
    capture->stop();
    env.advance(2.9s);
    EXPECT_TRUE(capture->isOpen());
    env.advance(0.2s);
    EXPECT_FALSE(capture->isOpen());
}

TEST_F(AudioCaptureTest, theMicCheckClosesOnlyWhatItOpened)
{
    capture->startMonitoring();
    EXPECT_TRUE(capture->isOpen());
    env.advance(0.2s);
    EXPECT_GT(capture->latestLevel(), 0.0f) << "the meter reads the room";
    capture->stopMonitoring();
    EXPECT_FALSE(capture->isOpen()) << "opened by the check, closed by it";

    // Now the microphone is already open when the check begins, left so by a take whose idle close
    // is running. The check therefore does not own it and must not close it.
    take(0.1s);
    env.advance(10s);
    capture->startMonitoring();
    EXPECT_FALSE(capture->idleClosePending()) << "monitoring keeps the microphone open";
    audio().setSource(SimAudio::kBuiltInMicrophone, SimAudio::NoBuffers {}); // keeps virtual time quick
    env.advance(60s);
    EXPECT_TRUE(capture->isOpen());
    capture->stopMonitoring();
    EXPECT_TRUE(capture->isOpen()) << "left to the idle close";
    // The idle period starts anew when monitoring stops: 30 s from there, not from the take that
    // ended more than a minute earlier.
    env.advance(30.1s);
    EXPECT_FALSE(capture->isOpen());
    capture->stopMonitoring();
    EXPECT_FALSE(capture->isOpen()) << "a second stop changes nothing";
}

TEST_F(AudioCaptureTest, aTakeDuringTheMicCheckLeavesTheMicrophoneOpen)
{
    capture->startMonitoring();
    // The check opened the microphone, but the take changes who closes it. From then on
    // stopMonitoring leaves the closing to the idle timer, which keeps it ready for a next take.
    take(0.5s);
    EXPECT_TRUE(capture->isOpen());
    EXPECT_FALSE(capture->idleClosePending());
    // A take that got no buffers does not close a monitored microphone either.
    audio().setSource(SimAudio::kBuiltInMicrophone, SimAudio::NoBuffers {});
    take(0.5s);
    EXPECT_TRUE(capture->isOpen());
    EXPECT_TRUE(capture->monitoring());
    capture->stopMonitoring();
    EXPECT_TRUE(capture->idleClosePending()) << "a take since the check began: the idle close decides";
}

TEST_F(AudioCaptureTest, aFailedMicCheckStopsMonitoring)
{
    // The unit fails at its last step. The monitoring flag has to be taken back along with the
    // unit, because while it is set it holds the microphone open and suspends the idle close.
    audio().faults().failNext(Op::start, -66);
    EXPECT_THROW(capture->startMonitoring(), AudioCapture::CaptureError);
    EXPECT_FALSE(capture->monitoring());
    EXPECT_FALSE(capture->isOpen());
}

TEST_F(AudioCaptureTest, levelsReachTheirReaders)
{
    std::mutex mutex;
    std::vector<float> levels;
    capture->setOnLevel([&](float level) {
        std::lock_guard lock(mutex);
        levels.push_back(level);
    });
    // The level is the root mean square and not the peak: a sine of amplitude 0.4 gives 0.4 / √2,
    // about 0.283. The tally of a take keeps the peak instead.
    audio().setSource(SimAudio::kBuiltInMicrophone, SimAudio::Tone { 440, { 0.4f } });
    capture->startMonitoring();
    env.advance(0.1s);
    EXPECT_TRUE(levels.empty()) << "only a take's buffers are reported";
    EXPECT_NEAR(capture->latestLevel(), 0.4 / std::sqrt(2), 0.01);
    take(0.1s);
    // A take of 0.1 s has ten buffers of 10 ms, and each one is reported once. The buffers heard
    // by the check before it added none.
    EXPECT_EQ(levels.size(), 10u);
    EXPECT_NEAR(levels.back(), 0.4 / std::sqrt(2), 0.01);
}

TEST_F(AudioCaptureTest, exactZerosAtTheStartAreCountedUntilTheFirstSignal)
{
    struct Case {
        const char* name;
        SimAudio::Source source;
        Seconds length;
        AudioCapture::Liveness liveness;
    };
    // The lengths end half-way between buffers: 0.355 s gives 35 buffers, or 0.35 s of zeros, and
    // 0.205 s gives 0.2 s. Silence that short proves nothing yet, so it still counts as ok.
    const Case cases[] = {
        { "350 ms of exact zeros: no signal", SimAudio::Zeros {}, 0.355s, AudioCapture::Liveness::noSignal },
        { "200 ms of exact zeros: not judged yet", SimAudio::Zeros {}, 0.205s, AudioCapture::Liveness::ok },
        { "a noise floor is a signal", SimAudio::NoiseFloor {}, 0.5s, AudioCapture::Liveness::ok },
        { "no buffers", SimAudio::NoBuffers {}, 0.5s, AudioCapture::Liveness::noBuffers },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        audio().setSource(SimAudio::kBuiltInMicrophone, c.source);
        take(c.length);
        EXPECT_EQ(AudioCapture::liveness(capture->signal()), c.liveness);
    }
    // Zeros, then speech: the zeros before it are counted, none after.
    make();
    // Zeros for 0.4 s, a tone for 0.2 s, zeros for 0.2 s. If the zeros after the tone were counted
    // as well, the result would be 0.6 and not 0.4.
    audio().setSource(SimAudio::kBuiltInMicrophone, SimAudio::Zeros {});
    capture->start();
    env.advance(0.4s);
    audio().setSource(SimAudio::kBuiltInMicrophone, SimAudio::Tone {});
    env.advance(0.2s);
    audio().setSource(SimAudio::kBuiltInMicrophone, SimAudio::Zeros {});
    env.advance(0.2s);
    capture->stop();
    auto signal = capture->signal();
    EXPECT_TRUE(signal.signalSeen);
    // The converter's filter lets the tone's first samples ring a little ahead of it.
    EXPECT_NEAR(signal.leadingZeroSeconds, 0.4, 0.02);
    EXPECT_EQ(AudioCapture::liveness(signal), AudioCapture::Liveness::ok) << "a slow start";
}

TEST_F(AudioCaptureTest, livenessRule)
{
    using L = AudioCapture::Liveness;
    struct Case {
        AudioCapture::TakeSignal signal;
        L liveness;
    };
    // Each signal lists buffers, peak, seconds of leading zeros and whether a signal was seen. No
    // buffers is judged first. 0.3 s of zeros means no signal and 0.2 s does not; once a signal
    // was seen, even 0.35 s of zeros before it is ok.
    const Case cases[] = {
        { { 0, 0, 0, false }, L::noBuffers },
        { { 30, 0, 0.3, false }, L::noSignal },
        { { 20, 0, 0.2, false }, L::ok },
        { { 40, 0.2f, 0.35, true }, L::ok },
    };
    for (const auto& c : cases)
        EXPECT_EQ(AudioCapture::liveness(c.signal), c.liveness) << c.signal.leadingZeroSeconds;
}

TEST_F(AudioCaptureTest, skipMemoryRule)
{
    const std::optional<std::string> pinned = "USB-Cam-1234";
    const std::optional<std::string> builtIn = "BuiltInMicrophoneDevice";
    // pinned is the configured device, active the one the take ran on, current the device set
    // aside before the take and expected the one set aside after it.
    struct Case {
        const char* name;
        std::optional<std::string> pinned, active;
        Verdict verdict;
        std::optional<std::string> current, expected;
    };
    // Only a dead take on the pinned device itself sets it aside. A clear result on the
    // substitute, good or bad, brings the pinned device back, so the capture cannot stay on a dead
    // substitute. An inconclusive take leaves things as they were, and with nothing pinned an old
    // entry is dropped.
    const Case cases[] = {
        { "a dead take on the pinned device sets it aside", pinned, pinned, Verdict::dead, {}, pinned },
        { "a working take on the substitute brings it back", pinned, builtIn, Verdict::worked, pinned, {} },
        { "so does a dead take on the substitute", pinned, builtIn, Verdict::dead, pinned, {} },
        { "an inconclusive take keeps the skip", pinned, builtIn, Verdict::inconclusive, pinned, pinned },
        { "an inconclusive take sets nothing", pinned, pinned, Verdict::inconclusive, {}, {} },
        { "a working pinned device stays", pinned, pinned, Verdict::worked, {}, {} },
        { "nothing pinned, nothing set aside", {}, builtIn, Verdict::dead, pinned, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AudioCapture::skipAfterTake(c.pinned, c.active, c.verdict, c.current), c.expected);
    }
}

TEST_F(AudioCaptureTest, aPinnedDeviceThatSentNothingIsSetAsideForTheBuiltInMicrophone)
{
    auto usb = usbMicrophone();
    usb.source = SimAudio::NoBuffers {};
    audio().addDevice(usb);
    // The preference need not be the uid: "studio cam" finds the device named Studio Cam Mic, with
    // USB-Cam-1234 as its uid, by a part of its name in other case.
    make({ .preferredDeviceUID = "studio cam" });
    take(0.6s);
    EXPECT_EQ(capture->activeDevice()->uid, "USB-Cam-1234");
    EXPECT_EQ(capture->openMode(), Mode::pinned);
    // Reading the log also empties it. The result is thrown away here so that the next check sees
    // only what noteTake writes.
    lines();
    // noteTake returns the substitute only when this call sets the pinned device aside, so the
    // caller can announce the change once.
    auto substitute = capture->noteTake(Verdict::dead);
    ASSERT_TRUE(substitute);
    EXPECT_EQ(substitute->name, "MacBook Pro Microphone");
    EXPECT_THAT(lines(), ElementsAre("[audio] Studio Cam Mic sent nothing — the next take uses MacBook Pro Microphone"));

    take(0.2s);
    EXPECT_EQ(capture->activeDevice()->name, "MacBook Pro Microphone");
    EXPECT_EQ(capture->openMode(), Mode::fallback);
    // This take ran on the substitute, so there is no new one to announce, and the dead result
    // clears the entry instead.
    EXPECT_EQ(capture->noteTake(Verdict::dead), std::nullopt) << "the skip is already there";
    EXPECT_EQ(capture->skipPinnedUID(), std::nullopt) << "a dead substitute brings the pinned device back";
}

TEST_F(AudioCaptureTest, aDeviceThatCannotBeReplacedIsNotSetAside)
{
    // With the pinned device as the only one, setting it aside would leave the next take without a
    // microphone. It stays in use even after a dead take.
    audio().setDevices({ usbMicrophone() }); // no built-in microphone
    audio().changeDefaultInput(kUsb);
    make({ .preferredDeviceUID = "USB-Cam-1234" });
    take(0.1s);
    EXPECT_EQ(capture->noteTake(Verdict::dead), std::nullopt);
    EXPECT_EQ(capture->skipPinnedUID(), std::nullopt);
    capture->configure({ .preferredDeviceUID = "USB-Unplugged" });
    EXPECT_EQ(capture->noteTake(Verdict::dead), std::nullopt) << "a pinned device that is not here counts as none";
}

TEST_F(AudioCaptureTest, staleReasonRule)
{
    using Facts = AudioCapture::UnitFacts;
    const Seconds now { 6000 };
    struct Case {
        const char* name;
        Facts facts;
        std::optional<std::string> reason;
    };
    // The facts are: change pending, time of the last wake, now, unit running, device alive,
    // wanted device, bound device. They are judged in that order and the first reason is returned.
    // The wait after a wake ends at exactly 5 s: 4.9 s still holds the change back, 5 s does not.
    // A missing wanted device is no reason to drop a unit that works.
    const Case cases[] = {
        { "a running unit on the wanted, living device is reused", { false, {}, now, true, true, 41, 41 }, {} },
        { "a pending hardware change", { true, {}, now, true, true, 41, 41 }, "a hardware change is pending" },
        { "a pending change within 5 s of a wake waits for the wake's rebuild",
            { true, now - Seconds(4.9), now, true, true, 41, 41 }, {} },
        { "a pending change 5 s after a wake", { true, now - Seconds(5), now, true, true, 41, 41 },
            "a hardware change is pending" },
        { "a stopped unit", { false, {}, now, false, true, 41, 41 }, "the input unit stopped" },
        { "a device that is gone", { false, {}, now, true, false, 41, 41 }, "the device went away" },
        { "a different wanted device", { false, {}, now, true, true, 60, 41 }, "a different device is wanted now" },
        { "no input device at all keeps the working unit", { false, {}, now, true, true, {}, 41 }, {} },
        { "the first reason wins", { true, {}, now, false, false, 60, 41 }, "a hardware change is pending" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AudioCapture::staleReason(c.facts), c.reason);
    }
}

TEST_F(AudioCaptureTest, aStaleUnitIsReopenedForTheNextTake)
{
    // change makes the idle, open unit stale between two takes; reason is the text start() must
    // log for it.
    struct Case {
        const char* name;
        std::function<void(SimAudio&, AudioCapture&)> change;
        const char* reason;
    };
    const Case cases[] = {
        { "stopped", [](SimAudio& audio, AudioCapture&) { audio.stopUnits(); }, "the input unit stopped" },
        { "a different device wanted",
            [](SimAudio&, AudioCapture& capture) { capture.configure({ .preferredDeviceUID = "USB-Cam-1234" }); },
            "a different device is wanted now" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        audio().addDevice(usbMicrophone());
        take(0.1s);
        lines();
        c.change(audio(), *capture);
        // start() answers whether it found the microphone closed. It was open here, so the answer
        // is false although the unit is replaced within the same call.
        EXPECT_FALSE(capture->start()) << "the microphone was open";
        auto seen = lines();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0], std::string("[audio] reopening the mic: ") + c.reason);
        EXPECT_THAT(seen[1], HasSubstr(" · take"));
        // The old unit has to be disposed of before the new one counts, or every stale reopen
        // would leave one more behind.
        EXPECT_EQ(audio().units().size(), 1u) << "the old unit is gone";
        env.advance(0.1s);
        EXPECT_GT(capture->stop().size(), 0u);
    }
}

TEST_F(AudioCaptureTest, aUnitWithNoInputDeviceAtAllIsKept)
{
    take(0.1s);
    audio().faults().failAlways(Op::deviceIds); // no device list: no choice at all
    lines();
    EXPECT_FALSE(capture->start()) << "no choice at all is no reason to drop a working unit";
    EXPECT_TRUE(lines().empty());
    capture->stop();
    capture->closeMic();
    // After closeMic there is no working unit to keep, so the same failing device list is now an
    // error. The inner catch checks the text and throws again, so that EXPECT_THROW can check the
    // type.
    EXPECT_THROW(
        {
            try {
                capture->start();
            } catch (const AudioCapture::CaptureError& error) {
                EXPECT_STREQ(error.what(), "no input device");
                throw;
            }
        },
        AudioCapture::CaptureError);
    // A start that throws must not leave a take running, or the next start() would be refused as a
    // second one.
    EXPECT_FALSE(capture->recording());
}

TEST_F(AudioCaptureTest, eachFailingUnitStepDisposesOfTheUnit)
{
    struct Case {
        Op op;
        const char* step;
    };
    // One entry for each call made while a unit is built, with the words its error uses. The
    // operation called enableOutput is the step that turns output off, hence "disable output".
    const Case cases[] = {
        { Op::newInputUnit, "create the HAL input unit" },
        { Op::enableInput, "enable input" },
        { Op::enableOutput, "disable output" },
        { Op::setCurrentDevice, "bind the device" },
        { Op::deviceFormat, "read the device format" },
        { Op::setClientFormat, "set the client format" },
        { Op::setInputCallback, "install the input callback" },
        { Op::initialize, "initialize the input unit" },
        { Op::start, "start the input unit" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        make();
        // The fault hits one call only, so the later start() in the same round meets working
        // hardware.
        audio().faults().failNext(c.op, -10851);
        try {
            capture->start();
            ADD_FAILURE() << "opened";
        } catch (const AudioCapture::CaptureError& error) {
            EXPECT_EQ(error.kind(), AudioCapture::CaptureError::Kind::halFailed);
            EXPECT_EQ(std::string(error.what()), std::string(c.step) + " failed (OSStatus -10851)");
        }
        EXPECT_FALSE(capture->isOpen());
        EXPECT_FALSE(capture->recording());
        // Whatever had been created before the failing step is given back: no unit and no listener
        // may stay.
        EXPECT_TRUE(audio().units().empty());
        EXPECT_TRUE(audio().listeners().empty());
        EXPECT_TRUE(capture->start()) << "the next take opens afresh";
        capture->stop();
    }
}

TEST_F(AudioCaptureTest, unusableDevicesAndMissingComponents)
{
    struct Case {
        const char* name;
        std::function<void(SimAudio&)> setUp;
        const char* text;
    };
    const Case cases[] = {
        { "no HAL component", [](SimAudio& a) { a.setHalOutputComponent(false); },
            "find the HAL input unit failed (OSStatus -1)" },
        { "a device at 0 Hz", [](SimAudio& a) { a.reportFormat(SimAudio::kBuiltInMicrophone, platform::StreamFormat { 0, 2 }); },
            "input format unusable (0 Hz, 2 ch)" },
        { "a device with no channels",
            [](SimAudio& a) { a.reportFormat(SimAudio::kBuiltInMicrophone, platform::StreamFormat { 44100, 0 }); },
            "input format unusable (44100 Hz, 0 ch)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets its own environment, as a missing component or an odd format would
        // otherwise stay in the fixture's audio system for the cases after it.
        platform::sim::SimEnvironment local;
        c.setUp(local.audio());
        AudioCapture fresh(local.platform(), {}, [](std::string_view) { });
        try {
            fresh.start();
            ADD_FAILURE() << "opened";
        } catch (const AudioCapture::CaptureError& error) {
            EXPECT_EQ(std::string(error.what()), c.text);
        }
        EXPECT_TRUE(local.audio().units().empty());
    }
}

TEST_F(AudioCaptureTest, aConfiguredDeviceThatWillNotOpenIsReplacedForThatTakeOnly)
{
    audio().addDevice(usbMicrophone());
    make({ .preferredDeviceUID = "USB-Cam-1234" });
    audio().faults().failNext(Op::start, -10868);
    EXPECT_TRUE(capture->start());
    EXPECT_EQ(capture->activeDevice()->name, "MacBook Pro Microphone");
    EXPECT_EQ(capture->openMode(), Mode::followingDefault);
    auto seen = lines();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0],
        "[audio] could not open Studio Cam Mic (start the input unit failed (OSStatus -10868)) — using MacBook Pro "
        "Microphone for this take");
    EXPECT_EQ(capture->settings().preferredDeviceUID, "USB-Cam-1234") << "the preference is kept";
    // The microphone is closed by hand because an open one would be used again. Only a new open
    // shows that the configured device is tried first once more.
    capture->stop();
    capture->closeMic();
    capture->start();
    EXPECT_EQ(capture->activeDevice()->name, "Studio Cam Mic") << "the next open tries it again";
    capture->stop();

    // When the stand-in fails too, its error is the one passed on.
    capture->closeMic();
    audio().faults().failNext(Op::initialize, -2); // the configured device
    audio().faults().failNext(Op::start, -1); // the stand-in
    lines();
    try {
        capture->start();
        ADD_FAILURE() << "opened";
    } catch (const AudioCapture::CaptureError& error) {
        EXPECT_STREQ(error.what(), "start the input unit failed (OSStatus -1)");
    }
    EXPECT_FALSE(capture->isOpen());
}

TEST_F(AudioCaptureTest, aSubstitutedDeviceIsWhatTheCaptureReportsAsActive)
{
    audio().addDevice(usbMicrophone());
    // Binding the built-in microphone ends up on the USB one. The capture has to report the device
    // the unit is really on, and the log names both.
    audio().substituteOnBind(SimAudio::kBuiltInMicrophone, kUsb);
    capture->start();
    EXPECT_EQ(capture->activeDevice()->name, "Studio Cam Mic");
    EXPECT_THAT(lines(),
        ElementsAre("[audio] opened Studio Cam Mic (followingDefault) — asked for MacBook Pro Microphone · 48000 Hz, 1 "
                    "ch · take"));
}

TEST_F(AudioCaptureTest, choiceLines)
{
    // Two reasons to avoid the obvious device at once: the configured one is not connected, and
    // the system default is a headset. The choice falls through both to the built-in microphone.
    auto airPods = headset();
    audio().addDevice(airPods);
    audio().changeDefaultInput(kHeadset);
    make({ .preferredDeviceUID = "USB-Gone" });
    take(0.1s);
    capture->closeMic();
    take(0.1s);
    capture->closeMic();
    EXPECT_THAT(lines(),
        ElementsAre("configured microphone is not connected (USB-Gone) — using MacBook Pro Microphone until it returns",
            "system default 'AirPods Pro' is a headset or virtual — using MacBook Pro Microphone",
            "[audio] opened MacBook Pro Microphone (followingDefault) · 48000 Hz, 1 ch · take",
            "[audio] opened MacBook Pro Microphone (followingDefault) · 48000 Hz, 1 ch · take"))
        << "each warned once";
}

TEST_F(AudioCaptureTest, droppedBuffersAreCountedOnlyDuringATake)
{
    audio().failRenders(0, 4, -50); // while the microphone idles: not counted
    capture->startMonitoring();
    capture->stopMonitoring();
    take(0.1s);
    env.advance(0.105s); // the take below starts half-way between two buffers
    lines();
    audio().failRenders(2, 4, -10863);
    take(0.1s);
    // The 0.1 s take spans ten buffers. Three fail to render and seven are counted, so a failed
    // buffer does not enter the tally.
    EXPECT_EQ(capture->signal().buffers, 7);
    // The first failure is logged with its status and the rest only appear in the sum at stop, so
    // a long run of failures cannot flood the log.
    EXPECT_THAT(lines(), ElementsAre("[audio] dropped a buffer: render failed, OSStatus -10863",
                             "[audio] 3 buffer(s) dropped this take"));
}

TEST_F(AudioCaptureTest, debugLines)
{
    // With an idle time of 0 the microphone closes inside stop(), so its closing line is already
    // in the log when the take returns.
    make({ .debug = true, .idleSeconds = 0 });
    take(0.105s);
    auto seen = lines();
    EXPECT_THAT(seen, ElementsAre(HasSubstr("[audio] opened"), "[audio] 10 buffers", "[audio] mic closed"));
}

TEST_F(AudioCaptureTest, warmUpOpensOnlyWithAlwaysOnAndNeverForBluetooth)
{
    capture->warmUp();
    EXPECT_FALSE(capture->isOpen()) << "without always-on";
    capture->configure({ .alwaysOn = true });
    capture->warmUp();
    EXPECT_TRUE(capture->isOpen());
    EXPECT_THAT(lines(), ElementsAre(HasSubstr("· always on")));

    make({ .alwaysOn = true, .preferredDeviceUID = "AirPods" });
    audio().addDevice(headset());
    capture->warmUp();
    EXPECT_FALSE(capture->isOpen());
    // Deciding against the headset must not change the system's default input either.
    EXPECT_TRUE(audio().defaultInputSets().empty());
}

// MARK: - Hardware changes

TEST_F(AudioCaptureTest, listenersFollowTheOpenDevice)
{
    using P = platform::AudioProperty;
    using L = SimAudio::ListenerInfo;
    const char* queue = "com.velmot.capture.hal";
    capture->start();
    // Object 1 is the audio system itself and 41 the built-in microphone. The last listener, for
    // the default input, is there only because this capture follows the default.
    EXPECT_THAT(audio().listeners(),
        ElementsAre(L { 1, P::serviceRestarted, queue }, L { 41, P::deviceIsAlive, queue },
            L { 41, P::nominalSampleRate, queue }, L { 41, P::inputStreamConfiguration, queue },
            L { 1, P::defaultInputDevice, queue }));
    capture->stop();
    capture->closeMic();
    EXPECT_TRUE(audio().listeners().empty());

    audio().addDevice(usbMicrophone());
    capture->configure({ .preferredDeviceUID = "USB-Cam-1234" });
    capture->start();
    EXPECT_THAT(audio().listeners(),
        ElementsAre(L { 1, P::serviceRestarted, queue }, L { kUsb, P::deviceIsAlive, queue },
            L { kUsb, P::nominalSampleRate, queue }, L { kUsb, P::inputStreamConfiguration, queue }))
        << "a pinned device does not follow the default";
    capture->stop();

    // A listener that cannot be added is skipped.
    capture->closeMic();
    // A pinned device has four listeners, as above. One fails to be added and the other three
    // stay, and the microphone opens all the same.
    audio().faults().failNext(Op::addListener);
    capture->start();
    EXPECT_EQ(audio().listeners().size(), 3u);
}

TEST_F(AudioCaptureTest, aBurstOfChangesIsOneRebuild)
{
    take(0.1s);
    lines();
    env.holdDelivery();
    // Setting the format raises two notices, one for the sample rate and one for the channels.
    audio().setFormat(SimAudio::kBuiltInMicrophone, 44100, 1);
    env.advance(0.1s);
    // The second change restarts the wait of 0.3 s. At 0.29 s after it, 0.39 s after the first,
    // nothing has happened yet; at 0.31 s one rebuild runs. Each reason is named once although
    // each notice came twice.
    audio().setFormat(SimAudio::kBuiltInMicrophone, 44100, 1);
    env.advance(0.29s);
    EXPECT_TRUE(lines().empty()) << "0.3 s after the last notice, not before";
    env.advance(0.02s);
    EXPECT_THAT(lines(),
        ElementsAre("[audio] opened MacBook Pro Microphone (followingDefault) · 44100 Hz, 1 ch · rebuild: the sample "
                    "rate changed, the input channels changed"));
    // The unit asks for the device's own rate and channels, so a rebuild must read the format
    // again and not keep 48000 Hz.
    EXPECT_EQ(audio().units().front().clientFormat, (platform::StreamFormat { 44100, 1 }));
}

TEST_F(AudioCaptureTest, aChangeSoonAfterAWakeWaitsForTheWake)
{
    take(0.1s);
    lines();
    wake();
    // Lets the notification be handled without moving the clock, so the noted time can be compared
    // with the current uptime.
    env.runUntilIdle();
    EXPECT_EQ(capture->wokeAt(), env.clock().uptime());
    env.advance(1s);
    audio().setFormat(SimAudio::kBuiltInMicrophone, 48000, 2);
    // The change came 1 s after the wake, so this is 4.99 s after it. The usual 0.3 s have long
    // passed, yet the rebuild still waits for the wake's own 5 s.
    env.advance(3.99s);
    EXPECT_THAT(lines(), ElementsAre("[audio] woke from sleep — reopening the mic in 5s"));
    EXPECT_FALSE(capture->start()) << "a change pending this soon after a wake is not stale";
    EXPECT_TRUE(lines().empty());
    env.advance(0.02s);
    // The wake and the change end in one rebuild, with the reasons in the order they arrived, even
    // though a take has begun in the meantime.
    EXPECT_THAT(lines(),
        ElementsAre("[audio] opened MacBook Pro Microphone (followingDefault) · 48000 Hz, 2 ch · rebuild: woke from "
                    "sleep, the sample rate changed, the input channels changed"));
    capture->stop();
}

TEST_F(AudioCaptureTest, changesWhileClosedDoNothing)
{
    wake();
    audio().setFormat(SimAudio::kBuiltInMicrophone, 44100, 1);
    env.advance(10s);
    EXPECT_TRUE(lines().empty());
    EXPECT_FALSE(capture->isOpen());
    EXPECT_TRUE(capture->wokeAt()) << "the wake is still noted";
}

TEST_F(AudioCaptureTest, theRebuildBudgetDuringATake)
{
    capture->start();
    lines();
    // The rate alternates between 44100 and 48000 so that every round is a real change, and 1 s
    // lets each rebuild run before the next notice. Three are allowed; the fourth is refused and
    // logged.
    for (int i = 0; i < 4; ++i) {
        audio().setFormat(SimAudio::kBuiltInMicrophone, i % 2 ? 48000 : 44100, 1);
        env.advance(1s);
    }
    auto seen = lines();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[3],
        "[audio] ✗ the sample rate changed, the input channels changed — 3 rebuilds in a minute already; not again this "
        "take");
    EXPECT_EQ(capture->takeProblem(), "MacBook Pro Microphone kept reconfiguring");
    EXPECT_TRUE(capture->isOpen()) << "the unit is left as it is";
    EXPECT_GT(capture->stop().size(), 0u);

    capture->start();
    // Only seconds have passed, so the old rebuilds are still within the minute. It is the new
    // take that clears the count, not their age.
    EXPECT_EQ(capture->takeProblem(), std::nullopt) << "a new take, a fresh budget";
    audio().setFormat(SimAudio::kBuiltInMicrophone, 44100, 1);
    env.advance(1s);
    EXPECT_THAT(lines(), ElementsAre(HasSubstr("[audio] opened")));
    capture->stop();
}

TEST_F(AudioCaptureTest, rebuildsAgeOutOfTheMinute)
{
    EXPECT_TRUE(AudioCapture::allowRebuild({}, 100));
    std::vector<double> two { 50, 90 };
    EXPECT_TRUE(AudioCapture::allowRebuild(two, 100));
    // Three rebuilds in the last 60 s use up the budget. At 100, the times 50, 60 and 90 all count
    // and the next is refused; with 40 instead of 50 only two count, and it is allowed.
    std::vector<double> three { 50, 60, 90 };
    EXPECT_FALSE(AudioCapture::allowRebuild(three, 100));
    std::vector<double> old { 40, 60, 90 };
    EXPECT_TRUE(AudioCapture::allowRebuild(old, 100)) << "an entry exactly 60 s old no longer counts";
}

TEST_F(AudioCaptureTest, aFailedReopenDuringATakeIsTheTakesProblem)
{
    capture->start();
    lines();
    audio().faults().failAlways(Op::newInputUnit, -4);
    audio().setFormat(SimAudio::kBuiltInMicrophone, 44100, 1);
    env.advance(1s);
    EXPECT_THAT(lines(),
        ElementsAre("[audio] ✗ could not reopen the mic after the sample rate changed, the input channels changed: "
                    "create the HAL input unit failed (OSStatus -4)"));
    EXPECT_EQ(capture->takeProblem(),
        "could not reopen MacBook Pro Microphone after the sample rate changed, the input channels changed");
    // The old unit is given up before the new one is tried, so a failed reopen leaves the
    // microphone closed while the take is still running. The take then needs its own stop().
    EXPECT_FALSE(capture->isOpen());
    capture->stop();

    // Outside a take the problem is left alone.
    audio().faults().clear();
    // A full take with working hardware clears the earlier problem and leaves an open microphone,
    // so the rebuild below runs between takes.
    capture->start();
    capture->stop();
    audio().faults().failAlways(Op::newInputUnit, -4);
    capture->rebuild("testing");
    EXPECT_EQ(capture->takeProblem(), std::nullopt);
    EXPECT_FALSE(capture->isOpen());
}

TEST_F(AudioCaptureTest, aHardwareChangeGivesASetAsideDeviceAnotherChanceOnlyBetweenTakes)
{
    auto usb = usbMicrophone();
    usb.source = SimAudio::NoBuffers {};
    audio().addDevice(usb);
    make({ .preferredDeviceUID = "USB-Cam-1234" });
    take(0.6s);
    capture->noteTake(Verdict::dead);
    capture->start(); // on the built-in microphone
    // The take runs on the substitute. The rebuild after this change must stay there, as moving to
    // the set-aside device in mid-take could lose the rest of the recording.
    audio().setFormat(SimAudio::kBuiltInMicrophone, 44100, 1);
    env.advance(0.5s);
    EXPECT_EQ(capture->skipPinnedUID(), "USB-Cam-1234") << "during a take the memory stays";
    capture->stop();
    // The microphone is still open in its idle period, so its listeners still report. The same
    // kind of change now clears the memory, and the rebuild picks the pinned device again.
    audio().setFormat(SimAudio::kBuiltInMicrophone, 48000, 1);
    env.advance(0.5s);
    EXPECT_EQ(capture->skipPinnedUID(), std::nullopt);
    EXPECT_EQ(capture->activeDevice()->uid, "USB-Cam-1234") << "the rebuild went back to it";
}

TEST_F(AudioCaptureTest, aNewDefaultMovesAFollowingCaptureAndTheServiceRestartRebuilds)
{
    audio().addDevice(usbMicrophone());
    take(0.1s);
    lines();
    // The capture is idle but open and follows the default, so a new default moves it without
    // waiting for the next take.
    audio().changeDefaultInput(kUsb);
    env.advance(0.5s);
    EXPECT_THAT(lines(),
        ElementsAre("[audio] opened Studio Cam Mic (followingDefault) · 48000 Hz, 1 ch · rebuild: the default input "
                    "changed"));
    audio().restartService();
    env.advance(0.5s);
    EXPECT_THAT(lines(),
        ElementsAre("[audio] opened Studio Cam Mic (followingDefault) · 48000 Hz, 1 ch · rebuild: the audio service "
                    "restarted"));
    // Unplugging the default device raises two notices, the lost device and the new default. They
    // fall within one wait and give one rebuild.
    audio().unplug(kUsb);
    env.advance(0.5s);
    EXPECT_THAT(lines(),
        ElementsAre("[audio] opened MacBook Pro Microphone (followingDefault) · 48000 Hz, 1 ch · rebuild: the device "
                    "went away, the default input changed"));
}

// MARK: - A close asked during a take waits for it

TEST_F(AudioCaptureTest, aCloseAskedDuringATakeWaitsUntilItStops)
{
    capture->start();
    env.advance(0.5s);
    capture->closeMicAfterTake();
    EXPECT_TRUE(capture->isOpen()) << "the take keeps its microphone";
    // Together with the 0.5 s before it this makes 1.005 s, or 100 buffers. A close that cut the
    // take short would show as fewer than 16,000 samples.
    env.advance(0.505s);
    auto samples = capture->stop();
    EXPECT_NEAR(static_cast<double>(samples.size()), 16000, 160) << "the whole take";
    EXPECT_FALSE(capture->isOpen()) << "closed when the take stopped";
    EXPECT_FALSE(capture->idleClosePending());

    // Outside a take it closes at once.
    take(0.1s);
    capture->closeMicAfterTake();
    EXPECT_FALSE(capture->isOpen());
}

TEST_F(AudioCaptureTest, aDeferredCloseWithAlwaysOnOpensAgainOnTheNewDevice)
{
    audio().addDevice(usbMicrophone());
    make({ .alwaysOn = true });
    capture->warmUp();
    capture->start();
    // The settings apply during the take: another device, still always on.
    capture->configure({ .alwaysOn = true, .preferredDeviceUID = "USB-Cam-1234" });
    capture->closeMicAfterTake();
    // During the take the microphone is open, so this opens nothing. stop() then carries out the
    // deferred close and, as the capture is still always on, opens again with the new settings.
    capture->warmUp();
    EXPECT_EQ(capture->activeDevice()->name, "MacBook Pro Microphone") << "the take goes on where it began";
    env.advance(0.2s);
    capture->stop();
    EXPECT_TRUE(capture->isOpen());
    EXPECT_EQ(capture->activeDevice()->name, "Studio Cam Mic");
}

TEST_F(AudioCaptureTest, closingGivesEverythingBack)
{
    take(0.1s);
    // No time passes after this, so the rebuild is still waiting out its 0.3 s when the microphone
    // is closed.
    audio().setFormat(SimAudio::kBuiltInMicrophone, 44100, 1);
    EXPECT_TRUE(capture->changePending());
    capture->closeMic();
    EXPECT_FALSE(capture->changePending());
    EXPECT_FALSE(capture->idleClosePending());
    EXPECT_TRUE(audio().listeners().empty());
    EXPECT_TRUE(audio().units().empty());
    EXPECT_EQ(capture->activeDevice()->name, "MacBook Pro Microphone") << "kept after a close";
    // Goes well past the 0.3 s: a rebuild that outlived the close would open the microphone again.
    env.advance(1s);
    EXPECT_FALSE(capture->isOpen());
}

TEST_F(AudioCaptureTest, goingAwayClosesTheMicrophone)
{
    capture->start();
    env.advance(0.1s);
    // Destroyed in the middle of a take, without stop() or closeMic(); the destructor has to give
    // back the unit and the listeners itself.
    capture.reset();
    EXPECT_TRUE(audio().units().empty());
    EXPECT_TRUE(audio().listeners().empty());
    // Nothing is expected after this but a quiet run. A wake observer, a listener or a timer that
    // outlived the capture would call into a destroyed object here.
    wake();
    audio().setFormat(SimAudio::kBuiltInMicrophone, 44100, 1);
    env.advance(1s);
}

TEST(MicLevelTest, levels)
{
    struct Case {
        float peak;
        MicLevel::Value level;
    };
    // Both limits belong to the louder level: 0.01 is already too quiet and no longer silent, and
    // 0.05 is already fine.
    const Case cases[] = { { 0, MicLevel::silent }, { 0.0099f, MicLevel::silent }, { 0.01f, MicLevel::tooQuiet },
        { 0.011f, MicLevel::tooQuiet }, { 0.049f, MicLevel::tooQuiet }, { 0.05f, MicLevel::fine }, { 1, MicLevel::fine } };
    for (const auto& c : cases)
        EXPECT_EQ(MicLevel::of(c.peak), c.level) << c.peak;
}

TEST(CaptureErrorTest, texts)
{
    EXPECT_STREQ(AudioCapture::CaptureError::invalidInputFormat(0, 2).what(), "input format unusable (0 Hz, 2 ch)");
    // The rate is rounded to whole hertz for the text, not cut: 44099.6 reads as 44100.
    EXPECT_STREQ(AudioCapture::CaptureError::invalidInputFormat(44099.6, 1).what(), "input format unusable (44100 Hz, 1 ch)");
    EXPECT_STREQ(AudioCapture::CaptureError::halFailed("find the HAL input unit", -1).what(),
        "find the HAL input unit failed (OSStatus -1)");
    EXPECT_STREQ(AudioCapture::CaptureError::noInputDevice().what(), "no input device");
    EXPECT_STREQ(AudioCapture::CaptureError::converterCreationFailed().what(), "no converter to 16 kHz");
}

TEST(StartCueTest, tinkAtAQuarterMadeOnce)
{
    platform::sim::SimSounds sounds;
    StartCue cue(sounds);
    ASSERT_TRUE(cue.tick());
    // The sound is made on the first call and kept, so each tick returns the same object.
    EXPECT_EQ(cue.tick(), cue.tick());
    cue.tick()->stop();
    cue.tick()->play();
    // The stop before it does not count as a play: one play is recorded, at a volume of 0.25.
    EXPECT_EQ(sounds.plays(), (std::vector<platform::sim::SimSounds::Play> { { "Tink", 0.25f } }));
    EXPECT_EQ(sounds.stops(), 1);

    platform::sim::SimSounds none;
    none.setAvailable({});
    StartCue silent(none);
    // Without the system sound tick() returns null, so a caller has to check before playing. A
    // missing cue is not an error.
    EXPECT_EQ(silent.tick(), nullptr);
}

} // namespace
} // namespace velmot
