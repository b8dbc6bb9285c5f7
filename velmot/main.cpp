#include "velmot/app/RootCommand.hpp"
#include "velmot/lifecycle/Rebrand.hpp"
#include "velmot/models/SpeechCatalogue.hpp"
#include "velmot/platform/sim/SimToolRunner.hpp"

#include <iostream>

int main(int argc, char** argv)
{
    // Started under a macOS tool's name (a link in the simulated system's bin folder, as a job's
    // script runs it): that tool's stand-in, nothing else.
    if (argc > 0)
        if (auto status = velmot::platform::sim::SimToolRunner::runAsStandIn(
                argv[0], std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr))
            return *status;

    // Before anything reads a settings or state file, whatever the command line says.
    velmot::Rebrand::migrateStateDirectories();
    velmot::platform::sim::SimSpeech::useCatalogue(velmot::speechCatalogue());

    std::vector<std::string> args(argv + 1, argv + argc);
    velmot::CommandContext context { std::cout, std::cerr };
    return velmot::RootCommand::main(args, context);
}
