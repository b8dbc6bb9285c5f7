#include "BuildPaths.hpp"
#include "ProcessOutcome.hpp"
#include "velmot/app/DoctorCommand.hpp"
#include "velmot/app/RootCommand.hpp"
#include "velmot/health/DoctorReport.hpp"
#include "velmot/health/StartupChecks.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <array>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <sstream>
#include <sys/wait.h>

namespace velmot {
namespace {

using platform::HidAccess;
using platform::MicAuth;
using platform::PropertyDict;
using platform::sim::SimAudio;
using Kind = CheckStatus::Kind;

constexpr platform::AudioObjectId kMic = SimAudio::kBuiltInMicrophone;

class DoctorTest : public ::testing::Test {
protected:
    DoctorSystem system()
    {
        return { env.platform(), [this](platform::Seconds d) { env.advance(d); } };
    }
    std::vector<std::string> names(const std::vector<Check>& checks)
    {
        std::vector<std::string> out;
        for (const auto& c : checks)
            out.push_back(c.name);
        return out;
    }
    Hotkey rightOption() { return *Hotkey::named("right-option"); }

    // This process started from Terminal through a shell.
    void fromTerminal()
    {
        auto& process = env.process();
        process.addProcess(process.pid(), { 200, "/usr/local/bin/velmot" });
        process.addProcess(200, { 100, "/bin/zsh" });
        process.addProcess(100, { 1, "/Applications/Utilities/Terminal.app/Contents/MacOS/Terminal" });
    }
    void setMic(MicAuth state) { env.permissions().setMicrophone(state); }

    platform::sim::SimEnvironment env;
};

TEST_F(DoctorTest, checkOrderWithAndWithoutFn)
{
    env.preferences().value("com.apple.HIToolbox", "AppleFnUsageType", int64_t(0));
    struct Case {
        const char* name;
        Hotkey key;
        MicAuth mic;
        std::vector<std::string> checks;
    };
    const std::vector<std::string> four { "microphone", "accessibility", "input monitoring", "secure input" };
    auto with = [&](std::vector<std::string> more) {
        auto all = four;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    const Case cases[] = {
        { "right option", rightOption(), MicAuth::authorized, with({ "mic level" }) },
        { "fn", Hotkey::fn(), MicAuth::authorized, with({ "fn key mapping", "mic level" }) },
        { "not yet requested", rightOption(), MicAuth::notDetermined, four },
        { "fn, denied", Hotkey::fn(), MicAuth::denied, with({ "fn key mapping" }) },
        { "a key named fn with another code", Hotkey { "fn", 64, 0x800000 }, MicAuth::other, four },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setMic(c.mic);
        EXPECT_EQ(names(DoctorReport(system()).run(c.key, std::nullopt)), c.checks);
    }
}

TEST_F(DoctorTest, statusesAndRemedies)
{
    DoctorReport doctor(system());
    struct MicCase {
        MicAuth access;
        Check check;
    };
    const MicCase micCases[] = {
        { MicAuth::authorized, { "microphone", CheckStatus::ok(), std::nullopt } },
        { MicAuth::notDetermined,
            { "microphone", CheckStatus::warn("not yet requested — will prompt on first recording"),
                "run velmot and hold right-option once; macOS will prompt" } },
        { MicAuth::restricted,
            { "microphone", CheckStatus::fail("denied"),
                "System Settings → Privacy & Security → Microphone → enable for velmot (or your terminal, if running "
                "from one)" } },
        { MicAuth::other, { "microphone", CheckStatus::fail("unknown state"), std::nullopt } },
    };
    for (const auto& c : micCases) {
        setMic(c.access);
        EXPECT_EQ(doctor.checkMicrophone(rightOption()), c.check);
    }

    env.permissions().setAccessibility(false);
    EXPECT_EQ(doctor.checkAccessibility(),
        (Check { "accessibility", CheckStatus::fail("not granted"),
            "System Settings → Privacy & Security → Accessibility → enable for velmot (or your terminal, if running "
            "from one)" }));
    fromTerminal();
    EXPECT_EQ(doctor.checkAccessibility().remediation,
        "System Settings → Privacy & Security → Accessibility → enable for velmot (or Terminal.app, if running from "
        "one)");

    env.permissions().setInputMonitoring(HidAccess::denied);
    EXPECT_EQ(doctor.checkInputMonitoring(),
        (Check { "input monitoring", CheckStatus::fail("denied — the hotkey will never fire"),
            "System Settings → Privacy & Security → Input Monitoring → enable for velmot (or Terminal.app, if "
            "running from one)" }));
    env.permissions().setInputMonitoring(HidAccess::unknown);
    EXPECT_EQ(doctor.checkInputMonitoring().status, CheckStatus::fail("not yet granted — the hotkey will never fire"));
    EXPECT_TRUE(doctor.checkInputMonitoring().remediation->starts_with("run `velmot setup`, or: System Settings"));

    env.apps().add(platform::sim::SimApp(900, "com.example.vault", "Vault"));
    env.session().setSecureInput(900);
    EXPECT_EQ(doctor.checkSecureInput(),
        (Check { "secure input", CheckStatus::warn("active — held by Vault"),
            "the hotkey and text injection are both blocked while this is on. Quit or click away from Vault, often "
            "a password field left focused." }));
}

TEST_F(DoctorTest, fnKeyMapping)
{
    DoctorReport doctor(system());
    const std::string remedy = "System Settings → Keyboard → Press 🌐 key to → Do Nothing";
    struct Case {
        platform::PropertyValue stored;
        CheckStatus status;
        std::optional<std::string> conflict;
    };
    const Case cases[] = {
        { int64_t(0), CheckStatus::ok(), std::nullopt },
        { int64_t(1), CheckStatus::fail("set to Change Input Source"), "Fn also switches the input source" },
        { int64_t(2), CheckStatus::fail("set to Show Emoji & Symbols"), "Fn also opens Emoji & Symbols" },
        { int64_t(3), CheckStatus::fail("set to Start Dictation"), "Fn also starts macOS dictation" },
        { int64_t(7), CheckStatus::warn("unknown value 7"), "Fn may also open emoji or switch keyboards" },
        { platform::PropertyValue(), CheckStatus::warn("unset — system default may intercept Fn"),
            "Fn may also open emoji or switch keyboards" },
        { std::string("2"), CheckStatus::warn("unset — system default may intercept Fn"),
            "Fn may also open emoji or switch keyboards" },
    };
    for (const auto& c : cases) {
        env.preferences().value("com.apple.HIToolbox", "AppleFnUsageType", c.stored);
        auto check = doctor.checkFnKeyMapping();
        EXPECT_EQ(check.status, c.status);
        EXPECT_EQ(check.remediation, c.status.kind == Kind::ok ? std::nullopt : std::optional(remedy));
        EXPECT_EQ(DoctorReport::fnConflict(doctor.fnUsage()), c.conflict);
    }
}

TEST_F(DoctorTest, micLevelOnFixtureAudio)
{
    struct Case {
        SimAudio::Source source;
        CheckStatus status;
    };
    const Case cases[] = {
        { SimAudio::Tone { 440, { 0.004f } },
            CheckStatus::warn("MacBook Pro Microphone delivered silence (peak 0.004)") },
        { SimAudio::Tone { 440, { 0.03f } }, CheckStatus::warn("MacBook Pro Microphone is very quiet (peak 0.030)") },
        { SimAudio::Tone { 440, { 0.3f } }, CheckStatus::ok() },
        { SimAudio::Zeros {}, CheckStatus::warn("MacBook Pro Microphone delivered silence (peak 0.000)") },
    };
    DoctorReport doctor(system());
    for (const auto& c : cases) {
        env.audio().setSource(kMic, c.source);
        auto started = env.clock().uptime();
        auto check = doctor.checkMicLevel(std::nullopt);
        EXPECT_EQ(check.status, c.status);
        EXPECT_NEAR((env.clock().uptime() - started).count(), 1.2, 1e-6) << "the wait is on the injected sleeper";
    }
    env.audio().faults().failAlways(SimAudio::Op::start);
    auto failed = doctor.checkMicLevel(std::nullopt);
    EXPECT_EQ(failed.status.kind, Kind::fail);
    EXPECT_TRUE(failed.status.text.starts_with("could not open the input: ")) << failed.status.text;
    EXPECT_EQ(failed.remediation, "Run `velmot devices` and pick a device that exists.");
}

TEST(DoctorWordingTest, wordingAndSecureInputVerdict)
{
    EXPECT_EQ(DoctorReport::appWording("accessibility"),
        (DoctorReport::AppWording { "Accessibility is off",
            "Velmot cannot type your words until it is on: System Settings › Privacy & Security › Accessibility › "
            "Velmot.",
            "Accessibility is on again" }));
    EXPECT_EQ(DoctorReport::appWording("secure input"), std::nullopt);
    EXPECT_EQ(DoctorReport::secureInputWording("Vault").title, "Secure input is on in Vault");

    using Verdict = DoctorReport::SecureInputVerdict;
    struct Case {
        std::optional<std::string> holder;
        std::optional<PropertyDict> session;
        Verdict verdict;
    };
    const Case cases[] = {
        { "Vault", PropertyDict {}, { Verdict::Kind::held, "Vault" } },
        { "Vault", PropertyDict { { "CGSSessionScreenIsLocked", true } }, { Verdict::Kind::skip, "" } },
        { "Vault", PropertyDict { { "kCGSSessionOnConsoleKey", false } }, { Verdict::Kind::skip, "" } },
        { "Vault", PropertyDict { { "CGSSessionScreenIsLocked", int64_t(1) } }, { Verdict::Kind::held, "Vault" } },
        { "LoginWindow", std::nullopt, { Verdict::Kind::clear, "" } },
        { std::nullopt, PropertyDict {}, { Verdict::Kind::clear, "" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(DoctorReport::secureInputVerdict(c.holder, c.session), c.verdict);
}

TEST_F(DoctorTest, printedReport)
{
    DoctorReport doctor(system());
    std::vector<Check> checks { { "microphone", CheckStatus::ok(), std::nullopt },
        { "accessibility", CheckStatus::fail("not granted"), "fix it" },
        { "secure input", CheckStatus::warn("active — held by Vault"), std::nullopt } };
    std::ostringstream out;
    doctor.print(checks, out);
    EXPECT_EQ(out.str(),
        "checking permissions for velmot itself\n\n✓ microphone: ok\n✗ accessibility: not granted\n    → fix it\n"
        "! secure input: active — held by Vault\n");
    fromTerminal();
    std::ostringstream named;
    doctor.print({}, named);
    EXPECT_EQ(named.str(),
        "checking permissions for Terminal.app — the background velmot agent has its own, which may differ\n\n");
}

TEST_F(DoctorTest, startupFraming)
{
    env.preferences().value("com.apple.HIToolbox", "AppleFnUsageType", int64_t(0));
    env.audio().setSource(kMic, SimAudio::Tone { 440, { 0.3f } });
    DoctorReport doctor(system());
    auto run = [&](bool skip) {
        std::ostringstream out, err;
        reportStartupChecks(doctor, rightOption(), std::nullopt, skip, out, err);
        return std::pair(out.str(), err.str());
    };
    EXPECT_EQ(run(false), std::pair(std::string(), std::string())) << "all ok prints nothing";
    setMic(MicAuth::notDetermined);
    EXPECT_EQ(run(false), std::pair(std::string(), std::string())) << "a warning alone prints nothing";
    env.permissions().setInputMonitoring(HidAccess::unknown);
    EXPECT_EQ(run(true), std::pair(std::string(), std::string()));
    auto [out, err] = run(false);
    EXPECT_EQ(err, "startup checks reported problems:\n\nstarting anyway — the menu bar shows what is missing\n");
    EXPECT_NE(out.find("✗ input monitoring: not yet granted — the hotkey will never fire\n"), std::string::npos);
    EXPECT_TRUE(out.starts_with("checking permissions for velmot itself\n\n! microphone: "));
}

// The report's standard output stands between the two lines also when it is a pipe: a child
// writes to one pipe for both streams.
TEST_F(DoctorTest, startupFramingThroughAPipe)
{
    env.permissions().setAccessibility(false);
    setMic(MicAuth::denied);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::fflush(nullptr);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        std::ios::sync_with_stdio(true);
        DoctorReport doctor(system());
        reportStartupChecks(doctor, rightOption(), std::nullopt, false, std::cout, std::cerr);
        std::_Exit(0);
    }
    ::close(fds[1]);
    std::string all;
    std::array<char, 512> buffer {};
    ssize_t n;
    while ((n = ::read(fds[0], buffer.data(), buffer.size())) > 0)
        all.append(buffer.data(), static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(all.starts_with("startup checks reported problems:\nchecking permissions")) << all;
    EXPECT_TRUE(all.ends_with("\nstarting anyway — the menu bar shows what is missing\n")) << all;
}

TEST(DoctorMeterTest, barWidths)
{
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
    auto other = invoke({ "doctor", "--hotkey", "right-option" });
    EXPECT_EQ(other.out.find("fn key mapping"), std::string::npos);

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
    std::ofstream(config) << R"({"hotkey": {"name": "fn", "keyCode": 63, "flag": 8388608}})";
    EXPECT_NE(invoke({ "doctor" }).out.find("fn key mapping"), std::string::npos);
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
        EXPECT_NE(outcome.err.find("\r  "), std::string::npos);
    }
}

TEST_F(DoctorCommandTest, micCheckEndsItsMeterLineBeforeTheCapturesLinesAndSaysTheMicClosedOnce)
{
    env.audio().setSource(kMic, SimAudio::Tone { 440, { 0.3f } });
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

    auto meter = err.rfind("\r  ");
    auto buffers = err.find("[audio] ", meter);
    ASSERT_NE(meter, std::string::npos) << err;
    ASSERT_NE(buffers, std::string::npos) << err;
    auto end = err.find('\n', meter);
    EXPECT_LE(end, err.rfind('\n', buffers)) << "the meter's line ends before the next line begins:\n" << err;
    size_t closed = 0;
    for (auto at = err.find("mic closed"); at != std::string::npos; at = err.find("mic closed", at + 1))
        ++closed;
    EXPECT_EQ(closed, 1u) << err;
}

TEST_F(DoctorCommandTest, micCheckRefusals)
{
    auto unknown = invoke({ "doctor", "--mic", "--input-device", "Nowhere Mic" });
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err, "unknown input device: Nowhere Mic\n");
    EXPECT_EQ(unknown.out, "");

    setMic(MicAuth::denied);
    auto denied = invoke({ "doctor", "--mic" });
    EXPECT_EQ(denied.status, 1);
    EXPECT_EQ(denied.out, "✗ microphone access denied\n  → System Settings → Privacy & Security → Microphone\n");

    setMic(MicAuth::notDetermined);
    env.permissions().setMicrophonePromptAnswer(platform::sim::SimPermissions::PromptAnswer::deny);
    auto refused = invoke({ "doctor", "--mic" });
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out,
        "macOS is about to ask for microphone access — approve the prompt to continue.\n✗ microphone access refused\n");

    setMic(MicAuth::authorized);
    fromTerminal();
    env.audio().setSource(kMic, SimAudio::Zeros {});
    auto silent = invoke({ "doctor", "--mic" });
    EXPECT_TRUE(silent.out.starts_with("note: recording as Terminal.app, not as velmot.app — macOS grants the\n"));
    EXPECT_NE(silent.out.find("  → most likely Terminal.app has no microphone grant: System Settings →\n"),
        std::string::npos);
}

TEST(DoctorProcessTest, exitsByTheRule)
{
    platform::sim::TemporaryHome home;
    std::string command = std::string("HOME='") + home.path().string() + "' " VELMOT_BINARY " doctor 2>/dev/null";
    auto [status, out] = test::runShell(command);
    // The simulated Mac grants everything; the unset Fn mapping and the quiet room only warn.
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(out.starts_with("checking permissions for velmot itself\n\n✓ microphone: ok\n")) << out;
    EXPECT_NE(out.find("! fn key mapping: unset — system default may intercept Fn\n"), std::string::npos) << out;
}

} // namespace
} // namespace velmot
