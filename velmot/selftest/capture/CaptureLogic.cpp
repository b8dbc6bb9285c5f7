/*
 * Checks the decision rules behind audio capture on made-up inputs: which microphone a take uses,
 * whether a pinned device is set aside for the next one, how a finished take is judged and worded,
 * and when a running unit is reused or rebuilt. captureLogic runs the sections in order, and each
 * prints a heading and then compares results with expected values through the Checks it is handed.
 * The last section differs in that it pushes a synthetic tone through a real TapConverter. Two
 * sections take their rule as a parameter, so the same rows can be run against another callable of
 * that signature.
 */
#include "velmot/audio/AudioCapture.hpp"
#include "velmot/audio/AudioDevices.hpp"
#include "velmot/audio/TapConverter.hpp"
#include "velmot/platform/Unicode.hpp"
#include "velmot/selftest/capture/PrintedTakeTypes.hpp"
#include "velmot/selftest/kit/FixedRows.hpp"
#include "velmot/selftest/kit/SelfTest.hpp"
#include "velmot/take/TakeSession.hpp"

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <unicode/locid.h>
#include <vector>

namespace velmot {

namespace {

using platform::AudioObjectId;
using Device = AudioDevices::Device;
using Liveness = AudioCapture::Liveness;
using TakeVerdict = AudioCapture::TakeVerdict;
using Outcome = TakeSession::Outcome;
using TakeFailure = TakeSession::TakeFailure;

const std::vector<Device>& sampleDevices()
{
    // The ids must agree with the cases in sampleTransport, and deviceChoice refers to entries by
    // position (all[1], all[2], all[3]), so reordering or renumbering this list changes what those
    // rows test. The list is built on the first call and lives until the process ends, which makes
    // the returned reference valid throughout.
    static const std::vector<Device> devices = {
        { 1, "BuiltInMicrophoneDevice", "MacBook Pro Microphone" },
        { 2, "AppleUSBAudioEngine:StreamCam", "Logitech StreamCam" },
        { 3, "74-77-86:input", "JM\u2019s AirPods Pro" },
        { 4, "BGMDevice", "Background Music" },
        { 5, "AppleUSBAudioEngine:Jabra", "Jabra Link 390" },
    };
    return devices;
}

uint32_t sampleTransport(AudioObjectId id)
{
    switch (id) {
    case 1:
        return platform::Transport::builtIn;
    case 3:
        return platform::Transport::bluetooth;
    case 4:
        return platform::Transport::virtualDevice;
    // Ids 2 and 5 land here, as would an id missing from the table. A new sample device that is
    // not USB needs a case of its own.
    default:
        return platform::Transport::usb;
    }
}

// The device choice on the sample devices (or the ones given): "<name> <mode>", or "nil".
std::string choose(const std::optional<std::string>& pinned, const std::optional<std::string>& avoiding,
    std::optional<AudioObjectId> defaultId, bool lidClosed = false, const std::optional<std::vector<Device>>& devices = {})
{
    // Without a list of its own a row gets all five sample devices. Transport is looked up by id
    // in sampleTransport either way, so a custom list has to reuse the sample ids.
    auto choice = AudioDevices::choose(pinned, avoiding, defaultId, lidClosed, devices.value_or(sampleDevices()), sampleTransport);
    if (!choice)
        return "nil";
    // Joining name and mode lets one row check both, so the right device chosen for the wrong
    // reason still fails.
    return choice->device.name + " " + std::string(AudioDevices::modeName(choice->mode));
}

void deviceChoice(Checks& checks)
{
    checks.heading("AudioDevices.choose");
    const std::string streamCam = "AppleUSBAudioEngine:StreamCam";
    const std::string jabra = "AppleUSBAudioEngine:Jabra";
    const auto& all = sampleDevices();
    checks.expect(choose(streamCam, {}, 1), "Logitech StreamCam pinned", "a pinned device wins");
    checks.expect(choose(streamCam, {}, 3), "Logitech StreamCam pinned",
        "and keeps winning while a headset is the default — the b4fa264 case");
    checks.expect(choose({}, {}, 3), "MacBook Pro Microphone followingDefault",
        "a headset default gives way to the built-in mic");
    checks.expect(choose({}, {}, 4), "MacBook Pro Microphone followingDefault",
        "so does a virtual default like Background Music");
    checks.expect(choose({}, {}, 2), "Logitech StreamCam followingDefault", "a real default is followed");
    checks.expect(choose("gone-uid", {}, 2), "Logitech StreamCam followingDefault",
        "a pinned device that is not connected falls back to the default");
    // The same uid is passed as pinned and as the one to avoid. The default is the built-in mic,
    // yet the expected mode is fallback and not followingDefault, so the row also tells these two
    // routes to the same device apart.
    checks.expect(choose(jabra, jabra, 1, false), "MacBook Pro Microphone fallback",
        "a pinned device set aside for a take stands down for the built-in mic");
    // Only lidClosed differs from the row before, so the changed answer comes from that flag
    // alone.
    checks.expect(choose(jabra, jabra, 1, true), "Jabra Link 390 pinned",
        "but not with the lid closed, when the built-in mic is cut in hardware");
    // Taking the name from the table keeps the expected text equal to the entry, whose apostrophe
    // is U+2019 and not the ASCII one.
    checks.expect(choose({}, {}, 3, true), all[2].name + " followingDefault",
        "nor for a headset default with the lid closed");
    // The virtual device stands first in this list, so a rule that simply took the first entry
    // would fail.
    checks.expect(choose({}, {}, 4, false, std::vector<Device> { all[3], all[1] }),
        "Logitech StreamCam followingDefault",
        "a virtual default with no built-in mic picks a real input, never the virtual one");
}

void skipAfterTake(Checks& checks)
{
    checks.heading("AudioCapture.skipAfterTake");
    using Uid = std::optional<std::string>;
    const Uid jabra = "jabra";
    const Uid builtin = "builtin";
    // Going by the rows, the arguments are the pinned device, the device the take ran on, the
    // verdict on that take, and the device already set aside. The result is the device to avoid
    // next time, empty for none.
    auto skip = AudioCapture::skipAfterTake;
    checks.expect(skip(jabra, jabra, TakeVerdict::dead, {}), jabra, "a dead take on the pinned device sets it aside");
    checks.expect(skip(jabra, builtin, TakeVerdict::worked, jabra), Uid {},
        "a good stand-in take sends the next back to it");
    checks.expect(skip(jabra, builtin, TakeVerdict::dead, jabra), Uid {}, "so does a stand-in that did not help");
    checks.expect(skip(jabra, builtin, TakeVerdict::inconclusive, jabra), jabra, "a quick tap decides nothing");
    checks.expect(skip(jabra, jabra, TakeVerdict::worked, {}), Uid {}, "a working pinned device stays");
    checks.expect(skip({}, builtin, TakeVerdict::dead, {}), Uid {}, "with nothing pinned there is nothing to set aside");
}

void liveness(Checks& checks)
{
    checks.heading("AudioCapture.liveness");
    // The lambda takes signalSeen before the zeros to keep the rows short, but the designated
    // initialisers below must follow the order in which the fields are declared.
    auto of = [](int buffers, bool signalSeen, double leadingZeros) {
        return AudioCapture::liveness({ .buffers = buffers, .leadingZeroSeconds = leadingZeros, .signalSeen = signalSeen });
    };
    // The runs of zeros stand at and just under 0.3 s, so the figure moved either way fails a row.
    checks.expect(of(0, false, 0), Liveness::noBuffers, "no buffers is no buffers");
    checks.expect(of(30, false, 0.3), Liveness::noSignal, "300 ms of exact zeros counts the same as no buffers");
    checks.expect(of(29, false, 0.29), Liveness::ok, "a shorter run of zeros at spin-up is not judged yet");
    // Half a second of zeros is past the 0.3 s limit, yet the result is ok, because a signal seen
    // later outweighs the leading zeros.
    checks.expect(of(60, true, 0.5), Liveness::ok, "zeros that gave way to any signal are a slow start, not a dead mic");
}

Outcome classify(double held, double seconds, float peak, Liveness liveness)
{
    // Liveness is not handed to TakeSession::classify. It only selects a signal with matching
    // contents, and the default-constructed value left in place for noBuffers stands for a take in
    // which nothing arrived.
    AudioCapture::TakeSignal signal;
    switch (liveness) {
    case Liveness::noBuffers:
        break;
    case Liveness::noSignal:
        // The whole take counts as leading zeros, so `seconds` has to reach the 0.3 s limit for
        // this signal to mean what its case says. The row that uses it passes 2.
        signal = { .buffers = 200, .peak = peak, .leadingZeroSeconds = seconds, .signalSeen = false };
        break;
    case Liveness::ok:
        // signalSeen follows from the peak, so a peak of 0.004 counts as seen although it lies
        // under the noise floor.
        signal = { .buffers = 100, .peak = peak, .leadingZeroSeconds = 0, .signalSeen = peak > 0 };
        break;
    }
    return TakeSession::classify({ .held = held, .seconds = seconds, .signal = signal, .warm = true });
}

void classification(Checks& checks)
{
    checks.heading("TakeSession.classify");
    // The takes stand just under and just at each figure (1 s of holding, 0.75 s of audio, a peak
    // of 0.01), so a figure moved either way fails a row.
    checks.expect(classify(0.99, 0, 0, Liveness::noBuffers), Outcome::tap(), "an empty quick tap is a tap");
    checks.expect(classify(1.0, 0, 0, Liveness::noBuffers), Outcome::failed(TakeFailure::noBuffers()),
        "an empty held take failed");
    checks.expect(classify(2.0, 2, 0, Liveness::noSignal), Outcome::failed(TakeFailure::noSignal()),
        "two seconds of exact zeros is a dead device");
    // This take reaches both the holding and the audio length, so its peak of 0.004 against 0.01
    // decides. Expected and actual values start from the same float literal, which makes an exact
    // comparison possible.
    checks.expect(classify(1.0, 0.75, 0.004f, Liveness::ok), Outcome::failed(TakeFailure::silence(0.004f)),
        "signal under the noise floor is silence");
    // At 0.74 s the take is too short to be called silence, so a peak of 0.0099 only turns
    // realAudio off. The next row changes nothing but the peak, to 0.01, which shows that this
    // limit is inclusive.
    checks.expect(classify(1.0, 0.74, 0.0099f, Liveness::ok), Outcome::transcribe(false),
        "a short quiet take is still transcribed, but not as real audio");
    checks.expect(classify(1.0, 0.74, 0.01f, Liveness::ok), Outcome::transcribe(true), "speech is transcribed");

    checks.expect(TakeSession::verdict(Outcome::failed(TakeFailure::noSignal())), TakeVerdict::dead,
        "exact zeros mark the device dead");
    checks.expect(TakeSession::verdict(Outcome::failed(TakeFailure::silence(0.004f))), TakeVerdict::inconclusive,
        "quiet does not");
}

bool containsIgnoringCase(std::string_view text, std::string_view part)
{
    const auto& locale = icu::Locale::getDefault();
    // Both sides are lowered under the same locale, so the match does not depend on which one held
    // capitals. indexOf gives -1 when the part is absent and 0 for a match at the start, hence the
    // comparison with >= 0.
    return unicode::fromUtf8(text).toLower(locale).indexOf(unicode::fromUtf8(part).toLower(locale)) >= 0;
}

void message(Checks& checks)
{
    checks.heading("TakeSession.message");
    // The third argument says whether microphone access is granted, and the fourth names the
    // device for the next take, or is empty when there is none to name.
    const auto body = TakeSession::message(TakeFailure::noSignal(), "Jabra Link 390", true, "MacBook Pro Microphone").body;
    checks.expect(body.starts_with("Jabra Link 390 is sending no signal"), true, "exact zeros blame the device by name");
    checks.expect(body.ends_with("The next take uses MacBook Pro Microphone."), true, "and say where the next take goes");
    // Ignoring case matters here, because the phrase could also open a sentence.
    checks.expect(containsIgnoringCase(body, "you were"), false, "never that the person was silent");
    const auto denied = TakeSession::message(TakeFailure::noSignal(), "Jabra Link 390", false, std::nullopt).body;
    checks.expect(denied.find("Privacy & Security › Microphone") != std::string::npos, true,
        "without the grant, permission is named");
}

void rebuilds(Checks& checks)
{
    checks.heading("AudioCapture.allowRebuild");
    // The clock is fixed at 100, and each history lists the times of earlier rebuilds in seconds.
    auto allowed = [](std::vector<double> history) { return AudioCapture::allowRebuild(history, 100); };
    checks.expect(allowed({}), true, "a first rebuild is allowed");
    checks.expect(allowed({ 90, 95 }), true, "so is a third");
    checks.expect(allowed({ 90, 95, 99 }), false, "a fourth inside a minute is a storm");
    // These are 70, 65 and 61 seconds old at time 100, all outside the minute, whereas 90, 95 and
    // 99 are 10, 5 and 1 seconds old and all count.
    checks.expect(allowed({ 30, 35, 39 }), true, "old ones age out");
}

} // namespace

void FixedRows::restoreDefault(Checks& checks, const RestoreRule& rule)
{
    checks.heading("AudioDevices.shouldRestoreDefault");
    // Device 1 was the default before the borrowing and device 3 was put in its place. The rule's
    // second argument is the current default, and only a current default of 3 means that the
    // borrowing still stands.
    const AudioCapture::Borrow borrow { .restore = AudioObjectId(1), .set = AudioObjectId(3), .at = platform::Seconds(0) };
    checks.expect(rule(borrow, borrow.set), true, "a borrowed default still on velmot's pick is given back");
    checks.expect(rule(borrow, AudioObjectId(2)), false, "one the person or another app changed since is left alone");
    checks.expect(rule(std::nullopt, AudioObjectId(3)), false, "nothing borrowed, nothing restored");
}

void FixedRows::staleReason(Checks& checks, const StaleRule& rule)
{
    checks.heading("AudioCapture.staleReason");
    // The first row expects no reason for this base, so the defaults of UnitFacts must describe a
    // healthy unit. The later rows rely on that, since each changes a single fact.
    AudioCapture::UnitFacts base;
    base.wanted = AudioObjectId(2);
    base.active = AudioObjectId(2);
    // Each call works on its own copy of base, so one row's change cannot leak into the next.
    auto with = [&](auto change) {
        auto facts = base;
        change(facts);
        return rule(facts);
    };
    using Reason = std::optional<std::string>;
    checks.expect(rule(base), Reason {}, "a running unit on the wanted, living device is reused");
    // The rows that expect a reason check only that there is one, so its wording can change
    // freely.
    checks.expect(with([](auto& f) { f.changeScheduled = true; }).has_value(), true, "not with a hardware change pending");
    checks.expect(with([](auto& f) { f.running = false; }).has_value(), true, "not once the unit has stopped");
    checks.expect(with([](auto& f) { f.alive = false; }).has_value(), true, "not once the device is gone");
    checks.expect(with([](auto& f) { f.wanted = AudioObjectId(5); }).has_value(), true,
        "not when a different device is wanted");
    // wanted is empty while active is still device 2, so a plain test for the two being different
    // would fail this row.
    checks.expect(with([](auto& f) { f.wanted = std::nullopt; }), Reason {},
        "no input at all is no reason to drop the one that works");
}

void SelfTest::captureLogic(Checks& checks)
{
    deviceChoice(checks);
    FixedRows::restoreDefault(checks, AudioCapture::shouldRestoreDefault);
    skipAfterTake(checks);
    liveness(checks);
    classification(checks);
    message(checks);
    FixedRows::staleReason(checks, AudioCapture::staleReason);
    rebuilds(checks);
    tapConverter(checks);
}

namespace {

// Frames out of one second of a 440 Hz tone at `rate`, fed to one converter in 10 ms buffers;
// -1 when the converter cannot be made.
int64_t oneSecond(double rate)
{
    const platform::StreamFormat format { rate, 1 };
    auto converter = TapConverter::make(format);
    if (!converter)
        return -1;
    // 480 frames at 48 kHz and 240 at 24 kHz. The cast drops fractions, so the hundred buffers
    // make up a full second only for rates divisible by 100.
    const auto frames = static_cast<uint32_t>(rate / 100);
    const double step = 2 * std::numbers::pi * 440 / rate;
    // The phase runs on across buffers. Ten milliseconds hold 4.4 cycles of the tone, so starting
    // again at zero would put a jump at each buffer edge.
    double phase = 0;
    int64_t total = 0;
    for (int i = 0; i < 100; ++i) {
        platform::PcmBuffer buffer(format, frames);
        buffer.setFrameLength(frames);
        for (float& sample : buffer.channel(0)) {
            sample = static_cast<float>(0.3 * std::sin(phase));
            phase += step;
        }
        // A buffer that yields nothing adds no frames, so lost audio shows up as a low total.
        if (auto out = converter->convert(buffer, true))
            total += static_cast<int64_t>(out->size());
    }
    return total;
}

} // namespace

void SelfTest::tapConverter(Checks& checks)
{
    checks.heading("TapConverter");
    // 4800 × 16000 / 48000 is 1600 frames, and the remaining 64 are the slack. The next two rows
    // reach the same 1600 from other rates.
    checks.expect(TapConverter::capacityFor(4800, 48000), 1664u, "48 kHz → 16 kHz is a third, plus slack");
    checks.expect(TapConverter::capacityFor(2400, 24000), 1664u, "24 kHz → 16 kHz is two thirds");
    checks.expect(TapConverter::capacityFor(1600, 16000), 1664u, "16 kHz is one to one");

    const int64_t a = oneSecond(48000);
    const int64_t b = oneSecond(24000);
    // The tolerance of 160 frames is 10 ms at 16 kHz. A converter that could not be made gives -1,
    // which is far outside it and fails the row.
    checks.expect(std::llabs(a - 16000) <= 160, true,
        "a second at 48 kHz comes out a second at 16 kHz (" + std::to_string(a) + " frames)");
    checks.expect(std::llabs(b - 16000) <= 160, true, "and so does a second at 24 kHz (" + std::to_string(b) + " frames)");
    // If the 24 kHz half were read as 48 kHz it would yield about 8000 frames, for a sum near
    // 24000 and well outside the 320 allowed.
    checks.expect(std::llabs(a + b - 32000) <= 320, true,
        "a take that moves from 48 kHz to 24 kHz mid-way keeps two seconds, not one and a half");

    auto converter = TapConverter::make({ 48000, 1 });
    // No row is recorded here. A mono 48 kHz format that cannot be converted has already failed
    // the rows above through oneSecond.
    if (!converter)
        return;
    platform::PcmBuffer buffer({ 24000, 1 }, 240);
    buffer.setFrameLength(240);
    checks.expect(!converter->convert(buffer, true).has_value(), true,
        "a 24 kHz buffer is never read as 48 kHz: it is dropped");
}

} // namespace velmot
