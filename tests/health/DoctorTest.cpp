/*
 * Runs the doctor against a simulated Mac and compares its findings, remedies and printed report
 * word for word. A check yields a name, a status of ok, warn or fail, and sometimes a remedy;
 * run() collects the checks in order, print() lays them out, and the startup report stays silent
 * unless one has failed. Tests change the simulated state between calls on one DoctorReport, so a
 * check has to read that state anew. The last two tests go further, to the process's real output
 * streams and to the built program.
 */
#include "BuildPaths.hpp"
#include "ProcessOutcome.hpp"
#include "health/DoctorFixture.hpp"
#include "velmot/health/DoctorReport.hpp"
#include "velmot/health/StartupChecks.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <array>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <sstream>

namespace velmot {
namespace {

using platform::HidAccess;
using platform::MicAuth;
using platform::PropertyDict;
using platform::sim::SimAudio;
using Kind = CheckStatus::Kind;

// The input whose sound the tests set; the level check is expected to open it when no device is
// named.
constexpr platform::AudioObjectId kMic = SimAudio::kBuiltInMicrophone;

using test::DoctorTest;

TEST_F(DoctorTest, checkOrderWithAndWithoutFn)
{
    env.preferences().value("com.apple.HIToolbox", "AppleFnUsageType", int64_t(0));
    struct Case {
        const char* name;
        Hotkey key;
        MicAuth mic;
        std::vector<std::string> checks;
    };
    // These four come first for each key and each state of the microphone; the cases add what
    // follows them.
    const std::vector<std::string> four { "microphone", "accessibility", "input monitoring", "secure input" };
    // Appends to a copy, so the shared four stay as they are for the next case.
    auto with = [&](std::vector<std::string> more) {
        auto all = four;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    // The level is measured only where the microphone is authorized, and the mapping is checked
    // only for the real Fn key. The last case shows that the name fn is not enough: with key code
    // 64 the mapping is left out.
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
    // Access not yet asked for is only a warning, as macOS will still prompt, and its remedy names
    // the hotkey passed in. An unknown state fails without a remedy, since there is no known
    // setting to point to.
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
    // Puts a shell and Terminal.app above this process. The search for a name passes over zsh to
    // the app, so "your terminal" becomes Terminal.app in this remedy and in those further down.
    fromTerminal();
    EXPECT_EQ(doctor.checkAccessibility().remediation,
        "System Settings → Privacy & Security → Accessibility → enable for velmot (or Terminal.app, if running from "
        "one)");

    env.permissions().setInputMonitoring(HidAccess::denied);
    EXPECT_EQ(doctor.checkInputMonitoring(),
        (Check { "input monitoring", CheckStatus::fail("denied — the hotkey will never fire"),
            "System Settings → Privacy & Security → Input Monitoring → enable for velmot (or Terminal.app, if "
            "running from one)" }));
    // Unlike the microphone, access not yet granted is a failure here just as a denial is; only
    // the text and the remedy differ.
    env.permissions().setInputMonitoring(HidAccess::unknown);
    EXPECT_EQ(doctor.checkInputMonitoring().status, CheckStatus::fail("not yet granted — the hotkey will never fire"));
    EXPECT_TRUE(doctor.checkInputMonitoring().remediation->starts_with("run `velmot setup`, or: System Settings"));

    // The session reports the holder as a process id, so an app must be registered under 900 for
    // the name Vault to be found.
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
    // The type counts as well as the value: the text "2" is treated as unset and not as the number
    // 2. A number outside 0 to 3 is a warning that quotes it, with the same cautious conflict text
    // as an unset value.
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
        // One remedy serves all the bad mappings, because Do Nothing cures each of them; an ok
        // status must carry none.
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
    // The tones fall into the three bands: a peak of 0.004 counts as silence, 0.03 as very quiet
    // and 0.3 as fine. The first two are warnings and not failures, and the peak is printed to
    // three decimals.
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
        // This is the simulated clock, which the doctor's sleeper advances. A check that slept for
        // real would leave the difference at 0 and hold up the test.
        auto started = env.clock().uptime();
        auto check = doctor.checkMicLevel(std::nullopt);
        EXPECT_EQ(check.status, c.status);
        EXPECT_NEAR((env.clock().uptime() - started).count(), 1.2, 1e-6) << "the wait is on the injected sleeper";
    }
    // The fault lasts, so it has to come after the level cases. An input that cannot be opened is
    // a failure, whereas one that opens and stays silent only warns.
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
    // Secure input has no fixed wording because its title needs the name of the app that holds it.
    EXPECT_EQ(DoctorReport::appWording("secure input"), std::nullopt);
    EXPECT_EQ(DoctorReport::secureInputWording("Vault").title, "Secure input is on in Vault");

    using Verdict = DoctorReport::SecureInputVerdict;
    struct Case {
        std::optional<std::string> holder;
        std::optional<PropertyDict> session;
        Verdict verdict;
    };
    // A holder counts only in a session that is unlocked and on the console; otherwise the verdict
    // is skip, which is not the same as clear. The lock must be a boolean: the integer 1 leaves
    // the verdict at held. LoginWindow as the holder is clear even when no session is known.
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
    // Made by hand, since print() only lays out what it is given. The three cover each mark, and
    // both a check with a remedy and a problem without one.
    std::vector<Check> checks { { "microphone", CheckStatus::ok(), std::nullopt },
        { "accessibility", CheckStatus::fail("not granted"), "fix it" },
        { "secure input", CheckStatus::warn("active — held by Vault"), std::nullopt } };
    std::ostringstream out;
    doctor.print(checks, out);
    EXPECT_EQ(out.str(),
        "checking permissions for velmot itself\n\n✓ microphone: ok\n✗ accessibility: not granted\n    → fix it\n"
        "! secure input: active — held by Vault\n");
    // The heading now names the terminal, whose permissions are the ones being checked. With no
    // checks given, the heading and its blank line are all that is printed.
    fromTerminal();
    std::ostringstream named;
    doctor.print({}, named);
    EXPECT_EQ(named.str(),
        "checking permissions for Terminal.app — the background velmot agent has its own, which may differ\n\n");
}

TEST_F(DoctorTest, startupFraming)
{
    env.preferences().value("com.apple.HIToolbox", "AppleFnUsageType", int64_t(0));
    // A peak of 0.3 passes the level check, so the first run has nothing to report.
    env.audio().setSource(kMic, SimAudio::Tone { 440, { 0.3f } });
    DoctorReport doctor(system());
    // Keeps the two streams apart, so a test can tell which text went to which.
    auto run = [&](bool skip) {
        std::ostringstream out, err;
        reportStartupChecks(doctor, rightOption(), std::nullopt, skip, out, err);
        return std::pair(out.str(), err.str());
    };
    EXPECT_EQ(run(false), std::pair(std::string(), std::string())) << "all ok prints nothing";
    setMic(MicAuth::notDetermined);
    EXPECT_EQ(run(false), std::pair(std::string(), std::string())) << "a warning alone prints nothing";
    // This one is a failure, and it is what makes the report speak; the next line shows that skip
    // silences even that.
    env.permissions().setInputMonitoring(HidAccess::unknown);
    EXPECT_EQ(run(true), std::pair(std::string(), std::string()));
    auto [out, err] = run(false);
    // The error stream gets only the framing. The blank line belongs to the closing text and sets
    // it off from the report, which goes to the other stream.
    EXPECT_EQ(err, "startup checks reported problems:\n\nstarting anyway — the menu bar shows what is missing\n");
    EXPECT_NE(out.find("✗ input monitoring: not yet granted — the hotkey will never fire\n"), std::string::npos);
    // Once a failure triggers the report it lists the warnings too, so the microphone appears with
    // its "!".
    EXPECT_TRUE(out.starts_with("checking permissions for velmot itself\n\n! microphone: "));
}

// The report's standard output stands between the two lines also when it is a pipe: both streams
// go to one pipe for the report, as a shell's `2>&1 |` gives them. This process's own streams
// are borrowed, not a forked child's: a copy of a threaded process may never get the allocator.
TEST_F(DoctorTest, startupFramingThroughAPipe)
{
    // At least one failure is needed, or nothing would be written to the pipe.
    env.permissions().setAccessibility(false);
    setMic(MicAuth::denied);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Text still buffered from earlier tests would otherwise be flushed into the pipe and spoil
    // the start of what is read.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    // Copies of the real streams, to be put back afterwards. The end of the pipe at fds[1] can be
    // closed once 1 and 2 both refer to it.
    const int out = ::dup(1), err = ::dup(2);
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::close(fds[1]);
    {
        // std::cerr writes at once while std::cout may hold text back, so the report has to be
        // flushed before the closing line or it would arrive after it.
        DoctorReport doctor(system());
        reportStartupChecks(doctor, rightOption(), std::nullopt, false, std::cout, std::cerr);
    }
    // Must come before 1 and 2 are restored, or what is left in the buffers would go to the real
    // output. Restoring them also closes the last write ends, which lets the loop below reach the
    // end of the pipe.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::close(out);
    ::close(err);
    // The report is far less than a pipe holds, and the last writer is gone.
    std::string all;
    std::array<char, 512> buffer {};
    ssize_t n;
    // A read may return only part of the text, so it is gathered until 0 for the end or -1 for an
    // error.
    while ((n = ::read(fds[0], buffer.data(), buffer.size())) > 0)
        all.append(buffer.data(), static_cast<size_t>(n));
    ::close(fds[0]);
    // No blank line comes between the first line and the report: on one pipe the report follows
    // directly.
    EXPECT_TRUE(all.starts_with("startup checks reported problems:\nchecking permissions")) << all;
    EXPECT_TRUE(all.ends_with("\nstarting anyway — the menu bar shows what is missing\n")) << all;
}

TEST(DoctorProcessTest, exitsByTheRule)
{
    // Gives the program a home of its own, so the settings of whoever runs the test play no part.
    platform::sim::TemporaryHome home;
    // VELMOT_BINARY has to be a string literal, as it is joined to its neighbours when compiled.
    // Error output is dropped, so only the report is compared.
    std::string command = std::string("HOME='") + home.path().string() + "' " VELMOT_BINARY " doctor 2>/dev/null";
    auto [status, out] = test::runShell(command);
    // The simulated Mac grants everything; the unset Fn mapping and the quiet room only warn.
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(out.starts_with("checking permissions for velmot itself\n\n✓ microphone: ok\n")) << out;
    EXPECT_NE(out.find("! fn key mapping: unset — system default may intercept Fn\n"), std::string::npos) << out;
}

} // namespace
} // namespace velmot
