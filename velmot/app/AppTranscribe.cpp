#include "velmot/app/AppEngines.hpp"
#include "velmot/app/AppMode.hpp"
#include "velmot/app/TranscribeCommand.hpp"
#include "velmot/app/sim/AppSpeech.hpp"
#include "velmot/app/sim/Scenario.hpp"
#include "velmot/app/sim/ScenarioScript.hpp"
#include "velmot/platform/Sequences.hpp"
#include "velmot/ui/platform/QtRunLoop.hpp"

#include <iostream>

namespace velmot {

namespace {

// The on-device engines hear what the scenario's "engine" scripts, as they do for the agent;
// whether it scripts anything for them to hear.
bool applyScenarioEngine()
{
    auto file = platform::sim::Scenario::path();
    try {
        auto scenario = platform::sim::Scenario::load(file);
        if (!scenario)
            return false;
        scenario->warnOfUnknownKeys(file, std::cerr);
        auto engine = platform::sim::readEngineScript(scenario->root(), file);
        platform::sim::applyEngineScript(engine, platform::sim::appSpeech());
        // The file is one utterance: the live preview's passes hear what the final transcription
        // hears, as a take's do, and use none of it up.
        if (!engine.hears.empty())
            platform::sim::SpokenTexts(engine.hears, platform::sim::appSpeech()).next();
        return !engine.hears.empty();
    } catch (const platform::sim::Scenario::Refused& refused) {
        std::cerr << refused.what() << '\n' << std::flush;
        throw ExitCode(1);
    } catch (const platform::sim::ScenarioScriptError& refused) {
        std::cerr << refused.what() << '\n' << std::flush;
        throw ExitCode(1);
    }
}

// `transcribe` on this machine: a Qt-hosted main sequence on the real clock, so the preview's
// hypotheses reach the terminal while the command waits, and the app's engines.
void transcribeOnThisMachine(const std::function<void(TranscribeCommand::System&)>& body)
{
    CommandApplication application;
    bool scripted = applyScenarioEngine();

    const platform::Clock& clock = platform::sim::appClock();
    platform::QtRunLoop loop(clock);
    platform::TaskPool pool(loop);
    TranscribeCommand::System system { loop, clock, pool, appEngines(), scripted };
    body(system);
}

} // namespace

std::unique_ptr<Command> makeTranscribeCommand() { return std::make_unique<TranscribeCommand>(transcribeOnThisMachine); }

} // namespace velmot
