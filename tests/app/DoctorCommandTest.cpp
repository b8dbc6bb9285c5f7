/*
 * Runs the doctor command end to end against a simulated machine and pins its exit status, its
 * exact wording and which stream each part goes to. Tests set microphone, permission, preference
 * and keychain state on the fixture, run the command through the same dispatcher entry point with
 * a one-entry subcommand table, then compare the captured text. That state persists between runs
 * inside one test, so the order of the steps matters there. The meter's bar is checked separately,
 * as a pure function.
 */
#include "velmot/app/DoctorCommand.hpp"

#include "health/DoctorFixture.hpp"
#include "velmot/app/RootCommand.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <sstream>

namespace velmot {
namespace {

using platform::MicAuth;
using platform::sim::SimAudio;
using test::DoctorTest;

// Runs without --input-device listen on the system default, and these tests count on that being
// this device.
constexpr platform::AudioObjectId kMic = SimAudio::kBuiltInMicrophone;

TEST(DoctorMeterTest, barWidths)
{
    // The cells are multi-byte UTF-8, so whole substrings are counted, stepping by the cell's
    // size, not single chars.
    auto count = [](const std::string& bar, std::string_view cell) {
        size_t n = 0;
        for (size_t at = bar.find(cell); at != std::string::npos; at = bar.find(cell, at + cell.size()))
            ++n;
        return n;
    };
    struct Case {
        float level;
        size_t full;
    };
    // The bar has 40 cells and is already full at level 0.5: 0.25 fills 20, while 0.7 stays at 40
    // instead of overflowing.
    for (auto [level, full] : { Case { 0.25f, 20 }, Case { 0.7f, 40 }, Case { 0, 0 }, Case { 0.5f, 40 } }) {
        auto bar = DoctorCommand::meterBar(level);
        EXPECT_EQ(count(bar, "█"), full) << level;
        EXPECT_EQ(count(bar, "·"), 40 - full) << level;
    }
}

class DoctorCommandTest : public DoctorTest {
protected:
    struct Outcome {
        int status;
        std::string out;
        std::string err;
    };
    Outcome invoke(std::vector<std::string> args)
    {
        std::vector<SubcommandInfo> table { { "doctor", "", false,
            [this] {
                // The machine lives only for the duration of the callback, so the body must finish
                // with it before returning. Building it on each run picks up whatever the test
                // last changed in env.
                return std::make_unique<DoctorCommand>([this](CommandContext&, const std::function<void(DoctorCommand::Machine&)>& body) {
                    DoctorCommand::Machine machine { system(), env.keychain() };
                    body(machine);
                });
            } } };
        std::ostringstream out, err;
        CommandContext context { out, err };
        int status = RootCommand::main(args, context, table);
        return { status, out.str(), err.str() };
    }
};

TEST_F(DoctorCommandTest, reportExitStatusAndKeychainLine)
{
    env.audio().setSource(kMic, SimAudio::Tone { 440, { 0.3f } });
    // 7 is a value the command does not recognise, which gives a warning (!) rather than a failure
    // (✗), so the status stays 0.
    env.preferences().value("com.apple.HIToolbox", "AppleFnUsageType", int64_t(7));
    auto warned = invoke({ "doctor" });
    EXPECT_EQ(warned.status, 0) << "warnings do not fail";
    EXPECT_EQ(warned.out,
        "checking permissions for velmot itself\n\n✓ microphone: ok\n✓ accessibility: ok\n✓ input monitoring: ok\n"
        "✓ secure input: ok\n! fn key mapping: unknown value 7\n    → System Settings → Keyboard → Press 🌐 key to → "
        "Do Nothing\n✓ mic level: ok\n");

    // A name Hotkey does not know checks the Fn key, without failing for the name.
    auto unknownKey = invoke({ "doctor", "--hotkey", "nonsense" });
    EXPECT_NE(unknownKey.out.find("fn key mapping"), std::string::npos);
    // The preference is still 7 here; the mapping line disappears because the chosen hotkey is not
    // Fn.
    auto other = invoke({ "doctor", "--hotkey", "right-option" });
    EXPECT_EQ(other.out.find("fn key mapping"), std::string::npos);

    // The revoked permission is what the ✗ line reports, and the memory-only keychain adds a note
    // that must come last in the output.
    env.permissions().setAccessibility(false);
    env.keychain().setStorage(platform::KeychainStorage::memoryOnly);
    auto failed = invoke({ "doctor", "--hotkey", "right-option" });
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.out.find("✗ accessibility: not granted\n"), std::string::npos);
    EXPECT_TRUE(failed.out.ends_with(std::string("note: an oMLX key set now will not survive a restart. ")
        + std::string(platform::kMemoryOnlyNotice) + "\n"));
}

TEST_F(DoctorCommandTest, theKeyInTheSettingsARecordedOneIncluded)
{
    auto config = env.home() / ".config/velmot/config.json";
    std::filesystem::create_directories(config.parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // command reads it.
    std::ofstream(config) << R"({"hotkey": {"name": "fn", "keyCode": 63, "flag": 8388608}})";
    EXPECT_NE(invoke({ "doctor" }).out.find("fn key mapping"), std::string::npos);
    // Opening the file again truncates it, replacing the Fn binding. This entry has no name, so
    // the key must be recognised from its code and flag. The first test gets the Fn line with no
    // settings written, so it is this case that shows the file is being read.
    std::ofstream(config) << R"({"hotkey": {"keyCode": 61, "flag": 524288}})";
    EXPECT_EQ(invoke({ "doctor" }).out.find("fn key mapping"), std::string::npos) << "a recorded Right Option";
}

TEST_F(DoctorCommandTest, micCheckVerdicts)
{
    struct Case {
        const char* name;
        SimAudio::Source source;
        int status;
        std::string tail;
    };
    // Amplitude 0.3 passes and 0.03 is too quiet, so the limit lies between them. Zeros and
    // NoBuffers both peak at 0.000 but must get different verdicts: one delivered silent buffers,
    // the other captured 0.00s. The tail for zeros starts after the duration, leaving that
    // unpinned.
    const Case cases[] = {
        { "working", SimAudio::Tone { 440, { 0.3f } }, 0, "✓ the microphone is working\n" },
        { "quiet", SimAudio::Tone { 440, { 0.03f } }, 1,
            "! very quiet — if you were speaking normally, this is too low to transcribe\n"
            "  → System Settings → Sound → Input: raise the input volume for this device\n"
            "  → or try a closer microphone: `velmot devices`\n" },
        { "zeros", SimAudio::Zeros {}, 1,
            ", peak level 0.000\n✗ silence — buffers arrived but carried no signal\n"
            "  → is the input muted, or is this the wrong device? `velmot devices`\n" },
        { "no buffers", SimAudio::NoBuffers {}, 1,
            "captured 0.00s, peak level 0.000\n✗ no audio at all — the device produced no buffers\n"
            "  → check Privacy & Security → Microphone, and `velmot devices`\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env.audio().setSource(kMic, c.source);
        auto outcome = invoke({ "doctor", "--mic" });
        EXPECT_EQ(outcome.status, c.status) << outcome.out << outcome.err;
        EXPECT_TRUE(outcome.out.starts_with("listening on the system default for 4s — say something\n\n"))
            << outcome.out;
        EXPECT_TRUE(outcome.out.ends_with(c.tail)) << outcome.out;
        // The meter redraws its line with a carriage return on the error stream, even when no
        // buffers arrive.
        EXPECT_NE(outcome.err.find("\r  "), std::string::npos);
    }
}

TEST_F(DoctorCommandTest, micCheckEndsItsMeterLineBeforeTheCapturesLinesAndSaysTheMicClosedOnce)
{
    env.audio().setSource(kMic, SimAudio::Tone { 440, { 0.3f } });
    // The table is built here because invoke() collects errors in a string stream, which would
    // miss log lines written straight to the process's standard error.
    std::vector<SubcommandInfo> table { { "doctor", "", false, [this] {
        return std::make_unique<DoctorCommand>([this](CommandContext&, const std::function<void(DoctorCommand::Machine&)>& body) {
            DoctorCommand::Machine machine { system(), env.keychain() };
            body(machine);
        });
    } } };
    // The meter and the capture's log lines share the terminal's standard error.
    std::ostringstream out;
    CommandContext context { out, std::cerr };
    ::testing::internal::CaptureStderr();
    int status = RootCommand::main({ "doctor", "--mic" }, context, table);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 0) << out.str();

    // Searches from the last redraw, since earlier ones are overwritten on the same line.
    auto meter = err.rfind("\r  ");
    auto buffers = err.find("[audio] ", meter);
    ASSERT_NE(meter, std::string::npos) << err;
    ASSERT_NE(buffers, std::string::npos) << err;
    auto end = err.find('\n', meter);
    // With the last redraw at 100, a newline at 150 and the tag at 151, both sides are 150 and
    // this holds. Without that newline, the first one after the meter would follow the tag, while
    // the last one before the tag would precede the meter, and the check fails.
    EXPECT_LE(end, err.rfind('\n', buffers)) << "the meter's line ends before the next line begins:\n" << err;
    size_t closed = 0;
    for (auto at = err.find("mic closed"); at != std::string::npos; at = err.find("mic closed", at + 1))
        ++closed;
    EXPECT_EQ(closed, 1u) << err;
}

TEST_F(DoctorCommandTest, micCheckRefusals)
{
    // The device name is rejected before anything is printed to standard output, so the listening
    // line must not appear.
    auto unknown = invoke({ "doctor", "--mic", "--input-device", "Nowhere Mic" });
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err, "unknown input device: Nowhere Mic\n");
    EXPECT_EQ(unknown.out, "");

    setMic(MicAuth::denied);
    auto denied = invoke({ "doctor", "--mic" });
    EXPECT_EQ(denied.status, 1);
    EXPECT_EQ(denied.out, "✗ microphone access denied\n  → System Settings → Privacy & Security → Microphone\n");

    // An undecided permission leads to a prompt, announced beforehand; the simulated user then
    // declines, which is worded differently from an existing denial.
    setMic(MicAuth::notDetermined);
    env.permissions().setMicrophonePromptAnswer(platform::sim::SimPermissions::PromptAnswer::deny);
    auto refused = invoke({ "doctor", "--mic" });
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out,
        "macOS is about to ask for microphone access — approve the prompt to continue.\n✗ microphone access refused\n");

    // Access is granted again so the run gets past the permission step and reaches the capture.
    // Started from a terminal, the same silence is blamed on the terminal's missing grant.
    setMic(MicAuth::authorized);
    fromTerminal();
    env.audio().setSource(kMic, SimAudio::Zeros {});
    auto silent = invoke({ "doctor", "--mic" });
    EXPECT_TRUE(silent.out.starts_with("note: recording as Terminal.app, not as velmot.app — macOS grants the\n"));
    EXPECT_NE(silent.out.find("  → most likely Terminal.app has no microphone grant: System Settings →\n"),
        std::string::npos);
}

} // namespace
} // namespace velmot
