/*
 * Checks who keeps running when the app starts while a login agent is loaded: launchd's copy or
 * this one. The samples imitate launchd's description of the agent, and the rules under test
 * arrive as a set of functions, so the same checks can run against the live rules or others.
 * Hand-over needs a loaded agent that is not running and whose program is this very executable.
 */
#include "velmot/lifecycle/LaunchSupport.hpp"
#include "velmot/lifecycle/Updater.hpp"
#include "velmot/selftest/kit/SectionRules.hpp"
#include "velmot/selftest/kit/SelfTest.hpp"

namespace velmot {

namespace {

constexpr std::string_view kExecutable = "/Applications/velmot.app/Contents/MacOS/velmot";

// launchd's description of the login agent while launchd's own copy runs.
std::string running()
{
    // The nested "state = active" and the "pid-local endpoints" line are there to mislead a
    // careless reader: a key has to match as a whole, not by its beginning.
    return "gui/501/com.velmot.Velmot = {\n"
           "\tactive count = 1\n"
           "\tpath = /Users/x/Library/LaunchAgents/com.velmot.Velmot.plist\n"
           "\tstate = running\n"
           "\tprogram = "
        + std::string(kExecutable)
        + "\n"
          "\tpid = 4242\n"
          "\tpid-local endpoints = {\n"
          "\t\t\"com.apple.tsm.portname\" = {\n"
          "\t\t\tstate = active\n"
          "\t\t}\n"
          "\t}\n"
          "}";
}

// The same agent loaded but not running.
std::string stopped()
{
    auto text = running();
    const std::string pid = "\tpid = 4242\n";
    // The text must match running() exactly. If it were not found, erase would get npos as its
    // position and throw.
    text.erase(text.find(pid), pid.size());
    const std::string state = "state = running";
    text.replace(text.find(state), state.size(), "state = not running");
    return text;
}

} // namespace

SectionRules::Relaunch SectionRules::Relaunch::live()
{
    return {
        .implements = Updater::instancesImplement,
        .value = SystemLaunchSupport::value,
        .handsOver = SystemLaunchSupport::handsOver,
    };
}

void SectionRules::updaterRelaunchOwnership(Checks& checks, const Relaunch& rules)
{
    checks.heading("Updater.shouldHandOff");
    checks.expect(rules.implements("shouldRelaunch"), false,
        "the Updater never implements shouldRelaunch, so it can never veto the relaunch");
    checks.expect(rules.implements("willRelaunch"), true,
        "it implements willRelaunch, ending open sheets before the update framework quits the app");
    using Text = std::optional<std::string>;
    checks.expect(rules.value("program", running()), Text(kExecutable), "reads the agent's program");
    checks.expect(rules.value("pid", running()), Text("4242"), "and its pid, not pid-local endpoints");
    const std::filesystem::path executable(kExecutable);
    // The process asking has pid 4242, the one the description gives, so it is the agent itself
    // and has nobody to hand over to.
    checks.expect(rules.handsOver(running(), 4242, executable), false, "launchd's own copy stays");
    checks.expect(rules.handsOver(stopped(), 99, executable), true,
        "a loaded agent that is not running takes over from a copy the update framework relaunched or the Finder opened");
    // Same agent and pid as the case before; only the path differs, so the path alone decides.
    checks.expect(rules.handsOver(stopped(), 99, std::filesystem::path("/x/.build/release/velmot")), false,
        "a build from a checkout keeps running");
    checks.expect(rules.handsOver(std::nullopt, 99, executable), false, "no agent loaded — a drag install keeps running");
    checks.expect(rules.handsOver(stopped(), 99, std::nullopt), false, "no executable path");
}

void SelfTest::updaterRelaunchOwnership(Checks& checks)
{
    SectionRules::updaterRelaunchOwnership(checks, SectionRules::Relaunch::live());
}

} // namespace velmot
