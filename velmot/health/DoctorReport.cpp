/*
 * Runs the doctor's checks and words their results for the terminal and for the app. run collects
 * Check values in a fixed order, each holding a name, a status and, where there is something to
 * do, a remedy; print writes them out and anyFailed reduces them to one answer. The checks read
 * the system through system_ at the moment they are called and keep no results between calls. The
 * static functions hold the app's wording and verdicts and depend on their arguments alone.
 */
#include "velmot/health/DoctorReport.hpp"

#include "velmot/audio/AudioCapture.hpp"
#include "velmot/core/Responsible.hpp"
#include "velmot/input/SecureInput.hpp"
#include "velmot/platform/SystemPreferences.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <ostream>

namespace velmot {

namespace {

constexpr const char* kFnRemedy = "System Settings → Keyboard → Press 🌐 key to → Do Nothing";

// Builds the path shown in the app's wording: "Microphone" gives "System Settings › Privacy &
// Security › Microphone › Velmot". The pane must be spelled as the user sees it.
std::string settingsPath(std::string_view pane)
{
    return fmt::format("System Settings › Privacy & Security › {} › Velmot", pane);
}

} // namespace

std::optional<std::string> DoctorSystem::responsibleApp() const { return Responsible::appName(platform.process); }

DoctorReport::DoctorReport(DoctorSystem system)
    : system_(std::move(system))
{
}

bool DoctorReport::isFnKey(const Hotkey& hotkey)
{
    // All three must match, so a hotkey that merely carries the name "fn" does not bring in the Fn
    // mapping check.
    return hotkey.name == "fn" && hotkey.keyCode == 63 && hotkey.flag == 0x800000;
}

bool DoctorReport::anyFailed(const std::vector<Check>& checks)
{
    // A warning does not count as a failure, and an empty list has none.
    return std::any_of(
        checks.begin(), checks.end(), [](const Check& c) { return c.status.kind == CheckStatus::Kind::fail; });
}

std::string DoctorReport::appOrTerminal()
{
    auto app = system_.responsibleApp();
    // The fallback is worded to fit inside the remedies, as in "enable for velmot (or your
    // terminal, if running from one)".
    return app.value_or("your terminal");
}

std::vector<Check> DoctorReport::run(const Hotkey& hotkey, const std::optional<std::string>& deviceUID)
{
    std::vector<Check> checks;
    // The microphone check must stay first: the condition for the level check below reads its
    // status through checks.front().
    checks.push_back(checkMicrophone(hotkey));
    checks.push_back(checkAccessibility());
    checks.push_back(checkInputMonitoring());
    checks.push_back(checkSecureInput());
    if (isFnKey(hotkey))
        checks.push_back(checkFnKeyMapping());
    // A warning is not enough here: while permission has not been requested yet, the input is not
    // opened and the list simply has no "mic level" entry.
    if (checks.front().status.kind == CheckStatus::Kind::ok)
        checks.push_back(checkMicLevel(deviceUID));
    return checks;
}

Check DoctorReport::checkMicrophone(const Hotkey& hotkey)
{
    switch (system_.platform.permissions.microphone()) {
    case platform::MicAuth::authorized:
        return { "microphone", CheckStatus::ok(), std::nullopt };
    // Not yet asked is a warning, because holding the hotkey once is enough to bring up the
    // prompt; denied and restricted below are failures that need a visit to System Settings.
    case platform::MicAuth::notDetermined:
        return { "microphone", CheckStatus::warn("not yet requested — will prompt on first recording"),
            "run velmot and hold " + hotkey.name + " once; macOS will prompt" };
    case platform::MicAuth::denied:
    case platform::MicAuth::restricted:
        return { "microphone", CheckStatus::fail("denied"),
            "System Settings → Privacy & Security → Microphone → enable for velmot (or your terminal, if running from "
            "one)" };
    case platform::MicAuth::other:
        break;
    }
    // Reached for the state "other". It offers no remedy, since the state does not say what to
    // change.
    return { "microphone", CheckStatus::fail("unknown state"), std::nullopt };
}

Check DoctorReport::checkAccessibility()
{
    if (system_.platform.permissions.accessibilityTrusted(false))
        return { "accessibility", CheckStatus::ok(), std::nullopt };
    return { "accessibility", CheckStatus::fail("not granted"),
        "System Settings → Privacy & Security → Accessibility → enable for velmot (or " + appOrTerminal()
            + ", if running from one)" };
}

Check DoctorReport::checkInputMonitoring()
{
    // Built before the switch because two outcomes use it: as the whole remedy when access is
    // denied, and after the hint to run setup when it is not yet granted.
    auto pane = "System Settings → Privacy & Security → Input Monitoring → enable for velmot (or " + appOrTerminal()
        + ", if running from one)";
    switch (system_.platform.permissions.inputMonitoring()) {
    case platform::HidAccess::granted:
        return { "input monitoring", CheckStatus::ok(), std::nullopt };
    case platform::HidAccess::denied:
        return { "input monitoring", CheckStatus::fail("denied — the hotkey will never fire"), pane };
    // Unlike the microphone's undecided state, this one is a failure: without the grant the hotkey
    // does not fire, so pressing it cannot help.
    case platform::HidAccess::unknown:
        break;
    }
    return { "input monitoring", CheckStatus::fail("not yet granted — the hotkey will never fire"),
        "run `velmot setup`, or: " + pane };
}

Check DoctorReport::checkSecureInput()
{
    // An absent holder means that secure input is off as far as this check is concerned. A present
    // one is only a warning, so it does not make anyFailed true.
    auto holder = SecureInput::holderName(system_.platform.session, system_.platform.workspace);
    if (!holder)
        return { "secure input", CheckStatus::ok(), std::nullopt };
    return { "secure input", CheckStatus::warn("active — held by " + *holder),
        "the hotkey and text injection are both blocked while this is on. Quit or click away from " + *holder
            + ", often a password field left focused." };
}

std::optional<int64_t> DoctorReport::fnUsage()
{
    auto& preferences = system_.platform.preferences;
    // The synchronize call comes before the read because System Settings, a different process, is
    // where this value gets changed.
    preferences.synchronize(platform::SystemPreferences::kFnUsageDomain);
    auto value = preferences.copyValue(
        platform::SystemPreferences::kFnUsageDomain, platform::SystemPreferences::kFnUsageKey);
    if (auto number = value.get<int64_t>())
        return *number;
    // A value stored as a real number is accepted too, cut towards zero: 2.0 gives 2. The bounds
    // keep the cast defined, since converting NaN, an infinity or a number outside the int64_t
    // range is undefined behaviour; 9.0e18 lies just below that range's upper end.
    if (auto real = value.get<double>(); real && std::isfinite(*real) && std::abs(*real) < 9.0e18)
        return static_cast<int64_t>(*real);
    return std::nullopt;
}

Check DoctorReport::checkFnKeyMapping()
{
    auto usage = fnUsage();
    const std::string name = "fn key mapping";
    // An unset value is a warning and not the same as 0, which is the one value that passes. 1 to
    // 3 fail with the action they stand for, and any other number, say 7, warns as "unknown value
    // 7".
    if (!usage)
        return { name, CheckStatus::warn("unset — system default may intercept Fn"), kFnRemedy };
    switch (*usage) {
    case 0:
        return { name, CheckStatus::ok(), std::nullopt };
    case 1:
        return { name, CheckStatus::fail("set to Change Input Source"), kFnRemedy };
    case 2:
        return { name, CheckStatus::fail("set to Show Emoji & Symbols"), kFnRemedy };
    case 3:
        return { name, CheckStatus::fail("set to Start Dictation"), kFnRemedy };
    default:
        return { name, CheckStatus::warn("unknown value " + std::to_string(*usage)), kFnRemedy };
    }
}

Check DoctorReport::checkMicLevel(const std::optional<std::string>& deviceUID)
{
    const std::string name = "mic level";
    // This check opens the real input for a moment, so it blocks the caller for at least
    // kMicLevelSeconds unless the start fails.
    AudioCapture capture(AudioCapture::Facilities(system_.platform), { .preferredDeviceUID = deviceUID });
    try {
        capture.start();
    } catch (const std::exception& error) {
        return { name, CheckStatus::fail(std::string("could not open the input: ") + error.what()),
            "Run `velmot devices` and pick a device that exists." };
    }
    system_.sleep(platform::Seconds(kMicLevelSeconds));
    auto samples = capture.stop();
    // The name is taken before the microphone is closed and goes into the two warnings below. With
    // no active device a general description stands in.
    auto device = capture.activeDevice() ? capture.activeDevice()->name : std::string("system default input");
    capture.cancelIdleClose();
    capture.closeMic();
    float peak = 0;
    // The peak is the largest distance from zero, so negative samples count as much as positive
    // ones. No samples at all leave it at 0, which is reported as silence.
    for (float sample : samples)
        peak = std::max(peak, std::abs(sample));
    auto written = fmt::format("{:.3f}", peak);
    // The limits apply to the unrounded peak: 0.0096 is printed as 0.010 and still counts as
    // silence. A peak of 0.03 passes this test and is caught by the next as very quiet, while
    // exactly 0.05 is ok.
    if (peak < 0.01f)
        return { name, CheckStatus::warn(device + " delivered silence (peak " + written + ")"),
            "Check that the microphone is on and unmuted — a docked or sleeping wireless headset still shows up as a "
            "working device. `velmot doctor --mic` shows a live meter; `velmot devices` lists alternatives." };
    if (peak < 0.05f)
        return { name, CheckStatus::warn(device + " is very quiet (peak " + written + ")"),
            "Raise the input volume in System Settings → Sound, or speak closer. `velmot doctor --mic` shows a live "
            "meter." };
    return { name, CheckStatus::ok(), std::nullopt };
}

std::optional<std::string> DoctorReport::fnConflict(std::optional<int64_t> usage)
{
    // Comparing an absent optional with a number gives false, so an unset value falls through to
    // the general sentence at the end, as an unknown number does. Only a stored 0 means no
    // conflict.
    if (usage == 0)
        return std::nullopt;
    if (usage == 1)
        return "Fn also switches the input source";
    if (usage == 2)
        return "Fn also opens Emoji & Symbols";
    if (usage == 3)
        return "Fn also starts macOS dictation";
    return "Fn may also open emoji or switch keyboards";
}

std::optional<DoctorReport::AppWording> DoctorReport::appWording(std::string_view name)
{
    // The names must equal those the checks put into Check::name; a check renamed there would get
    // no wording here. Names without an entry, such as "mic level", give nothing.
    if (name == "microphone")
        return AppWording { "Microphone access is off",
            "Every take records silence until it is on: " + settingsPath("Microphone") + ".",
            "microphone access is on again" };
    if (name == "accessibility")
        return AppWording { "Accessibility is off",
            "Velmot cannot type your words until it is on: " + settingsPath("Accessibility") + ".",
            "Accessibility is on again" };
    if (name == "input monitoring")
        return AppWording { "Input Monitoring is off",
            "Velmot cannot hear the push-to-talk key until it is on: " + settingsPath("Input Monitoring") + ".",
            "Input Monitoring is on again" };
    return std::nullopt;
}

DoctorReport::SecureInputVerdict DoctorReport::secureInputVerdict(
    const std::optional<std::string>& holder, const std::optional<platform::PropertyDict>& session)
{
    using Kind = SecureInputVerdict::Kind;
    // The session is judged before the holder: with the screen locked or the session off the
    // console, the verdict is skip whoever holds secure input.
    if (session) {
        auto flag = [&](const char* key) -> std::optional<bool> {
            auto found = session->find(key);
            if (found == session->end())
                return std::nullopt;
            if (auto value = found->second.get<bool>())
                return *value;
            return std::nullopt;
        };
        // A key that is missing or not a boolean gives no value, which equals neither true nor
        // false, so it does not cause a skip.
        if (flag("CGSSessionScreenIsLocked") == true || flag("kCGSSessionOnConsoleKey") == false)
            return { Kind::skip, {} };
    }
    if (holder) {
        auto lower = *holder;
        // Only the copy is lowered, for a comparison that ignores case; the verdict keeps the
        // holder's own spelling. The unsigned char parameter matters because tolower is undefined
        // for negative values other than EOF.
        std::transform(lower.begin(), lower.end(), lower.begin(),
            [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // The login window as holder counts as clear, just like no holder.
        if (lower != "loginwindow")
            return { Kind::held, *holder };
    }
    return { Kind::clear, {} };
}

DoctorReport::AppWording DoctorReport::secureInputWording(const std::string& holder)
{
    return { "Secure input is on in " + holder,
        "While it is on, Velmot cannot hear the push-to-talk key or type. It is usually a password field left "
        "focused: click away from it, or quit "
            + holder + ".",
        "secure input is off again" };
}

void DoctorReport::print(const std::vector<Check>& checks, std::ostream& out)
{
    auto app = system_.responsibleApp();
    if (app)
        out << "checking permissions for " << *app << " — the background velmot agent has its own, which may differ\n";
    else
        out << "checking permissions for velmot itself\n";
    out << "\n";
    for (const auto& check : checks) {
        const char* mark = check.status.kind == CheckStatus::Kind::ok ? "✓"
            : check.status.kind == CheckStatus::Kind::warn             ? "!"
                                                                        : "✗";
        // The status text is empty for ok, so the word is written here.
        out << mark << " " << check.name << ": "
            << (check.status.kind == CheckStatus::Kind::ok ? std::string("ok") : check.status.text) << "\n";
        if (check.remediation)
            out << "    → " << *check.remediation << "\n";
    }
}

} // namespace velmot
