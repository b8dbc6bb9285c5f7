#include "velmot/app/RootCommand.hpp"
#include "velmot/lifecycle/Rebrand.hpp"
#include "velmot/models/SpeechCatalogue.hpp"

#include <iostream>

int main(int argc, char** argv)
{
    // Before anything reads a settings or state file, whatever the command line says.
    velmot::Rebrand::migrateStateDirectories();
    velmot::platform::sim::SimSpeech::useCatalogue(velmot::speechCatalogue());

    std::vector<std::string> args(argv + 1, argv + argc);
    velmot::CommandContext context { std::cout, std::cerr };
    return velmot::RootCommand::main(args, context);
}
