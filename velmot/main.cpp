#include "velmot/app/RootCommand.hpp"
#include "velmot/lifecycle/Rebrand.hpp"
#include "velmot/models/SpeechCatalogue.hpp"
#include "velmot/platform/posix/SessionBus.hpp"
#include "velmot/platform/sim/SimToolRunner.hpp"

#include <iostream>

#ifdef __GLIBC__
#include <malloc.h>
#endif

int main(int argc, char** argv)
{
#ifdef __GLIBC__
    // A long reply passes through several threads' heaps in turn (the server's bytes, the text,
    // each clean-up pass, the typing): blocks of 128 KB and more are mapped for themselves and given
    // back when freed, so the process does not keep every heap's largest moment at once. Left to
    // itself, the C library raises that threshold to the largest block freed so far.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
    // Before any thread: no D-Bus client here or in a tool started from here starts a bus, or
    // talks to one that takes connections and never answers.
    if (!velmot::platform::posix::SessionBus::nameAnsweringForClients(std::chrono::seconds(2)))
        std::cerr << "the session bus does not answer: it is not used\n";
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
