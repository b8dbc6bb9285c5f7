#include "velmot/app/AppEngines.hpp"
#include "velmot/app/AppMode.hpp"
#include "velmot/app/TranscribeCommand.hpp"
#include "velmot/app/sim/AppSpeech.hpp"
#include "velmot/platform/Sequences.hpp"
#include "velmot/ui/platform/QtRunLoop.hpp"

namespace velmot {

namespace {

// `transcribe` on this machine: a Qt-hosted main sequence on the real clock, so the preview's
// hypotheses reach the terminal while the command waits, and the app's engines.
void transcribeOnThisMachine(const std::function<void(TranscribeCommand::System&)>& body)
{
    CommandApplication application;

    const platform::Clock& clock = platform::sim::appClock();
    platform::QtRunLoop loop(clock);
    platform::TaskPool pool(loop);
    TranscribeCommand::System system { loop, clock, pool, appEngines() };
    body(system);
}

} // namespace

std::unique_ptr<Command> makeTranscribeCommand() { return std::make_unique<TranscribeCommand>(transcribeOnThisMachine); }

} // namespace velmot
