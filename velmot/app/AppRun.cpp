#include "velmot/app/AppMode.hpp"
#include "velmot/core/Run.hpp"
#include "velmot/core/RunAgent.hpp"
#include "velmot/platform/sim/Scenario.hpp"

#include <QCoreApplication>

namespace velmot {

namespace {

// `run` on this machine: the Qt-hosted loop on the real clocks with the app-mode platform (this
// process's bundle, defaults, process and file facts, the per-user agent lock, the simulated
// machine set up from its scenario). The login item and the updater's launchd helpers answer as a
// machine without a login agent until they are built.
void runOnThisMachine(const Run::Options& options, CommandContext& context)
{
    // Before any thread starts: SIGINT and SIGTERM then reach only the loop's handlers.
    platform::QtRunLoop::blockTerminationSignals();
    static int argc = 1;
    static char name[] = "velmot";
    static char* argv[] = { name, nullptr };
    QCoreApplication application(argc, argv);

    auto mode = makeAppPlatform();
    auto& machine = mode->machine();
    // A machine that cannot be set up as described ends the launch before the agent exists.
    try {
        auto scenario = platform::sim::Scenario::load(platform::sim::Scenario::path());
        (scenario ? *scenario : platform::sim::Scenario()).apply(machine);
    } catch (const platform::sim::Scenario::Refused& refused) {
        context.err << refused.what() << '\n' << std::flush;
        throw ExitCode(1);
    }

    auto& platform = mode->platform();
    RecordingLaunchSupport launch;
    AppLocation location(platform.bundle, platform.fileSystem);
    RunNeighbours neighbours;
    Run::System system {
        .runLoop = platform.runLoop,
        .bundle = platform.bundle,
        .defaults = platform.defaults,
        .process = platform.process,
        .fileSystem = platform.fileSystem,
        .agentLock = machine.agentLock(),
        .launch = launch,
        .appLocation = location,
        .workspace = platform.workspace,
        .audio = platform.audio,
        .platform = platform,
        .neighbours = &neighbours,
        .out = &context.out,
    };
    Run(options, system, context.err).run();
}

} // namespace

std::unique_ptr<Command> makeRunCommand() { return std::make_unique<RunCommand>(runOnThisMachine); }

} // namespace velmot
