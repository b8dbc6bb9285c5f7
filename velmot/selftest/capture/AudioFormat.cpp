/*
 * Checks the small audio decisions with fixed inputs: usable formats, the responsible app,
 * internal devices, the meter, the default to restore, signing timestamps, mic levels and
 * headsets. Six of the eight groups call their rule through a `SectionRules::Audio` table, which
 * `live` fills with the program's own functions; the other two call theirs directly. The self-test
 * entry passes the live table, and another caller can run the same rows over different rules.
 */
#include "velmot/audio/AudioCapture.hpp"
#include "velmot/core/Responsible.hpp"
#include "velmot/lifecycle/Install.hpp"
#include "velmot/selftest/kit/SectionRules.hpp"
#include "velmot/selftest/kit/SelfTest.hpp"
#include "velmot/ui/view/SoundCheckView.hpp"

namespace velmot {

// This specialisation has to stand before the first check that compares a `MicLevel::Value`,
// because the language does not allow one after the template has been used for that type.
template <> struct PrintedType<MicLevel::Value> {
    static constexpr std::string_view type = "MicLevel";
    static std::string_view name(MicLevel::Value level)
    {
        switch (level) {
        case MicLevel::silent:
            return "silent";
        case MicLevel::tooQuiet:
            return "tooQuiet";
        case MicLevel::fine:
            return "fine";
        }
        // Reached only by a value outside the three levels. Without a default case, a compiler
        // that warns about switches can point out a level added later.
        return "unknown";
    }
};

namespace {

constexpr std::string_view kBuiltInName = "MacBook Pro Microphone";

void usableInput(Checks& checks, const SectionRules::Audio& rules)
{
    checks.heading("AudioCapture.isUsableInput");
    checks.expect(rules.usableInput({ 48000, 1 }), true, "a real device format is usable");
    // Rate and channel count are each set to zero in turn while the other stays valid, so a rule
    // that tests only one of them fails a row.
    checks.expect(rules.usableInput({ 0, 1 }), false, "0 Hz is what a device mid-reconfiguration reports, and cannot be read");
    checks.expect(rules.usableInput({ 48000, 0 }), false, "0 channels is equally invalid");
}

void responsibleApp(Checks& checks)
{
    checks.heading("Responsible.appName(fromExecutablePath:)");
    using App = std::optional<std::string>;
    checks.expect(Responsible::appName("/Applications/iTerm.app/Contents/MacOS/iTerm2"), App("iTerm.app"),
        "a plain app is itself");
    // The path holds two .app folders, and the outer one is the answer: Claude.app, not Claude
    // Helper.app.
    checks.expect(Responsible::appName(
                      "/Applications/Claude.app/Contents/Frameworks/Claude Helper.app/Contents/MacOS/Claude Helper"),
        App("Claude.app"), "a nested helper collapses to the app macOS actually holds responsible");
    checks.expect(Responsible::appName("/bin/zsh"), App(), "a shell is not an app, and naming it helps nobody");
    checks.expect(Responsible::appName("/usr/local/bin/velmot"), App(), "neither is our own bare binary");
    // The folder My.app.backup has .app in the middle of its name, so a plain text search for it
    // would wrongly find an app here.
    checks.expect(Responsible::appName("/Users/me/My.app.backup/bin/tool"), App(),
        "a directory that merely ends in .app is not a bundle");
}

void plumbing(Checks& checks)
{
    checks.heading("AudioDevices.isPlumbing");
    checks.expect(AudioDevices::isPlumbing("CADefaultDeviceAggregate-38903-4", "CADefaultDeviceAggregate-38903-4"), true,
        "CoreAudio's own wrapper is not a microphone anyone meant to pick");
    // This uid gives no hint, so the name alone has to settle it; in the row before, uid and name
    // are the same text.
    checks.expect(AudioDevices::isPlumbing("F1B2-...", "vorne-tap"), true,
        "and neither is the aggregate the system tap runs on");
    checks.expect(AudioDevices::isPlumbing("F1B2-...", "quarvelin-tap"), true, "including under the Quarvelin name");
    checks.expect(AudioDevices::isPlumbing("BuiltInMicrophoneDevice", kBuiltInName), false, "a real microphone is left alone");
    checks.expect(AudioDevices::isPlumbing("AppleUSBAudioEngine:Logitech", "Logitech StreamCam"), false, "so is a USB one");
}

void meter(Checks& checks, const SectionRules::Audio& rules)
{
    checks.heading("SoundCheckView.meterFraction");
    checks.expect(rules.meterFraction(1.0f), 1.0, "full scale fills the bar");
    checks.expect(rules.meterFraction(0.0f), 0.0, "silence is an empty bar, not a crash on log(0)");
    // 0.0005 is about -66 dB, under the meter's floor, and has to give exactly zero, not a
    // negative fraction.
    checks.expect(rules.meterFraction(0.0005f), 0.0, "below -60 dB stays empty");
    // 0.05 is about -26 dB. On a scale even in decibels from -60 to 0 that is roughly 0.57 of the
    // bar, whereas a linear meter would show only 0.05.
    checks.expect(rules.meterFraction(0.05f) > 0.5, true, "speech at the MicLevel 'fine' line already shows past half the bar");
}

void restore(Checks& checks, const SectionRules::Audio& rules)
{
    checks.heading("AudioDevices.defaultToRestore");
    using Id = std::optional<platform::AudioObjectId>;
    // The first argument is the default before the take, the second the device being opened. The
    // answer is the first one, and only when the two differ.
    checks.expect(rules.defaultToRestore(42, 7), Id(42), "the default in place before a take is what gets put back");
    checks.expect(rules.defaultToRestore(42, 42), Id(), "opening the device that is already default changes nothing to undo");
    checks.expect(rules.defaultToRestore(std::nullopt, 7), Id(), "no readable default means nothing to restore, not a guess");
}

void timestamp(Checks& checks, const SectionRules::Audio& rules)
{
    checks.heading("Install.usesTimestamp");
    // The decision rests on the identity's text alone, so no certificate has to be installed for
    // these rows. A lone dash is how codesign spells ad-hoc signing.
    checks.expect(rules.usesTimestamp("Developer ID Application: Someone (TEAMID)"), true,
        "a real certificate gets the secure timestamp notarization requires");
    checks.expect(rules.usesTimestamp("velmot-dev"), false, "a self-signed development certificate does not");
    checks.expect(rules.usesTimestamp("-"), false, "and ad-hoc signing cannot be timestamped at all");
}

void micLevel(Checks& checks, const SectionRules::Audio& rules)
{
    checks.heading("MicLevel.of");
    // The peaks stand just under and at or just over each line (0.01 and 0.05), so a line moved
    // either way fails a row.
    checks.expect(rules.micLevel(0), MicLevel::silent, "no signal at all is silence");
    checks.expect(rules.micLevel(0.0099f), MicLevel::silent, "and so is the noise floor");
    checks.expect(rules.micLevel(0.011f), MicLevel::tooQuiet,
        "0.011 is what a mic reads while someone talks into it and it barely hears them");
    checks.expect(rules.micLevel(0.0499f), MicLevel::tooQuiet, "still under what normal speech produces");
    // The upper line belongs to the level above it: 0.05 is fine while 0.0499 is still too quiet.
    checks.expect(rules.micLevel(0.05f), MicLevel::fine, "at the threshold it passes");
    checks.expect(rules.micLevel(0.4f), MicLevel::fine, "and a healthy level plainly does");
}

void headset(Checks& checks, const SectionRules::Audio& rules)
{
    checks.heading("AudioDevices.isHeadset");
    namespace Transport = platform::Transport;
    checks.expect(rules.isHeadset(kBuiltInName, Transport::builtIn), false, "the built-in mic is not a headset");
    // Nothing in this name says headset, so the transport has to decide. The two USB rows below
    // share one transport, and there the name makes the difference.
    checks.expect(rules.isHeadset("Ana's Pods", Transport::bluetooth), true, "AirPods are a headset by transport");
    checks.expect(rules.isHeadset("USB Headset", Transport::usb), true, "a USB headset is named as one");
    checks.expect(rules.isHeadset("Shure MV7", Transport::usb), false, "a USB mic is not a headset");
}

} // namespace

// Designated initialisers must follow the order in which the struct declares its members, so a new
// rule goes in at the matching place.
SectionRules::Audio SectionRules::Audio::live()
{
    return {
        .usableInput = AudioCapture::isUsableInput,
        .meterFraction = [](std::optional<float> level) { return ui::SoundCheckView::meterFraction(level, 0); },
        .defaultToRestore = AudioCapture::defaultToRestore,
        .usesTimestamp = Install::usesTimestamp,
        .micLevel = MicLevel::of,
        .isHeadset = AudioDevices::isHeadset,
    };
}

// The groups share no state, so their order only sets the order of the report.
void SectionRules::audioFormat(Checks& checks, const Audio& rules)
{
    usableInput(checks, rules);
    responsibleApp(checks);
    plumbing(checks);
    meter(checks, rules);
    restore(checks, rules);
    timestamp(checks, rules);
    micLevel(checks, rules);
    headset(checks, rules);
}

void SelfTest::audioFormat(Checks& checks) { SectionRules::audioFormat(checks, SectionRules::Audio::live()); }

} // namespace velmot
