#include "velmot/core/Run.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/posix/AgentLock.hpp"
#include "velmot/platform/posix/PlistUserDefaults.hpp"
#include "velmot/platform/posix/PosixFileSystem.hpp"
#include "velmot/platform/posix/PosixProcessInfo.hpp"
#include "velmot/platform/posix/ProcessBundle.hpp"
#include "velmot/platform/sim/AppAudio.hpp"
#include "velmot/platform/sim/SimApps.hpp"
#include "velmot/platform/sim/SimWorkspace.hpp"
#include "velmot/ui/platform/QtRunLoop.hpp"

#include <QCoreApplication>

namespace velmot {

namespace {

// `run` on this machine: the Qt-hosted loop on the real clocks, the process's own bundle,
// defaults, process and file facts, the per-user agent lock, and the simulated machine's
// workspace and audio hardware. The login item and the updater's launchd helpers answer as a
// machine without a login agent until they are built.
void runOnThisMachine(const Run::Options& options, CommandContext& context)
{
    // Before any thread starts: SIGINT and SIGTERM then reach only the loop's handlers.
    platform::QtRunLoop::blockTerminationSignals();
    static int argc = 1;
    static char name[] = "velmot";
    static char* argv[] = { name, nullptr };
    QCoreApplication application(argc, argv);

    platform::SystemClock clock;
    platform::QtRunLoop loop(clock);
    platform::posix::ProcessBundle bundle;
    platform::posix::PlistUserDefaults defaults;
    platform::posix::PosixProcessInfo process;
    platform::posix::PosixFileSystem files;
    platform::posix::AgentLock agentLock;
    RecordingLaunchSupport launch;
    AppLocation location(bundle, files);
    // The running applications are the simulated machine's: this process, and the agent that
    // holds the per-user lock.
    platform::sim::SimApps apps(process, platform::Environment::home());
    platform::sim::SimWorkspace workspace(apps, clock, loop);

    Run::System system {
        .runLoop = loop,
        .bundle = bundle,
        .defaults = defaults,
        .process = process,
        .fileSystem = files,
        .agentLock = agentLock,
        .launch = launch,
        .appLocation = location,
        .workspace = workspace,
        .audio = platform::sim::appAudioHardware(),
    };
    Run(options, system, context.err).run();
}

} // namespace

std::unique_ptr<Command> makeRunCommand() { return std::make_unique<RunCommand>(runOnThisMachine); }

} // namespace velmot
