/*
 * Prints why the three permissions belong to the app, then the grants as this process holds them.
 * AppSetup::run takes the permission and process facts from the machine it is given and lends them
 * to a short-lived Setup. Setup::run finds the name of the app responsible for this process once
 * and uses it in both the explanation and the report. The grants are only read, so running the
 * command again changes nothing.
 */
#include "velmot/app/Setup.hpp"

#include "velmot/app/AppMode.hpp"
#include "velmot/core/Responsible.hpp"

#include <ostream>

namespace velmot {

namespace {

// Used when no responsible app is found, so the text reads "attach all three to this process".
constexpr const char* kThisProcess = "this process";

// The switch has no default, so a compiler can warn when an enumerator is added. The return after
// it covers a value outside the enumerators.
const char* shown(platform::HidAccess access)
{
    switch (access) {
    case platform::HidAccess::granted: return "granted";
    case platform::HidAccess::denied: return "denied";
    case platform::HidAccess::unknown: return "not determined";
    }
    return "not determined";
}

// `authorized` prints as "granted" to match the wording of the other two permissions, and `other`
// as "unknown" rather than as a refusal.
const char* shown(platform::MicAuth state)
{
    switch (state) {
    case platform::MicAuth::notDetermined: return "not determined";
    case platform::MicAuth::restricted: return "restricted";
    case platform::MicAuth::denied: return "denied";
    case platform::MicAuth::authorized: return "granted";
    case platform::MicAuth::other: return "unknown";
    }
    return "unknown";
}

// The command on the scenario's machine, with this process's own facts.
class AppSetup final : public Command {
public:
    // The Setup lives only inside the callback, where the mode whose platform it refers to is
    // still there.
    void run(CommandContext& context) override
    {
        onThisMachine(context, [&](AppMode& mode) {
            auto& platform = mode.platform();
            Setup(platform.permissions, platform.process).run(context);
        });
    }
};

} // namespace

// Only references are kept: both arguments must outlive this object.
Setup::Setup(platform::Permissions& permissions, const platform::ProcessInfo& process)
    : permissions_(permissions)
    , process_(process)
{
}

void Setup::run(CommandContext& context)
{
    auto holder = Responsible::appName(process_).value_or(kThisProcess);
    auto& out = context.out;
    out << "velmot setup\n"
        << "============\n"
        << "\n"
        << "velmot needs three permissions:\n"
        << "  1. Accessibility — to detect the hotkey globally and inject text at the cursor.\n"
        << "  2. Input Monitoring — to actually receive those key events.\n"
        << "  3. Microphone — to record audio while you hold the key.\n"
        << "\n"
        << "They belong to velmot.app, not to this terminal.\n"
        << "\n"
        << "macOS attributes a permission to the process that asks. Asking from here would\n"
        << "attach all three to " << holder << ", and the background agent, which\n"
        << "listens for the hotkey, would stay blocked while the Settings panes showed\n"
        << "everything switched on. So velmot asks for itself instead:\n"
        << "\n"
        << "  1. velmot install --launch-at-login\n"
        << "  2. Approve the prompts velmot.app raises.\n"
        << "  3. Anything still missing appears in the menu bar with a link to the pane.\n"
        << "\n";
    report(out, holder);
}

// Accessibility is a plain yes or no, so it can't tell "denied" from "never asked"; the other two
// go through `shown` and can. The false passed to accessibilityTrusted asks for the state without
// a prompt.
void Setup::report(std::ostream& out, const std::string& holder)
{
    out << "current grants for " << holder << " — velmot.app has its own, which may differ:\n"
        << "\n"
        << "  accessibility:    " << (permissions_.accessibilityTrusted(false) ? "granted" : "not granted") << "\n"
        << "  input monitoring: " << shown(permissions_.inputMonitoring()) << "\n"
        << "  microphone:       " << shown(permissions_.microphone()) << "\n";
}

std::unique_ptr<Command> makeSetupCommand() { return std::make_unique<AppSetup>(); }

} // namespace velmot
