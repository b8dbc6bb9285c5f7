// A scenario file of the simulated machine, whatever it holds: it reads as a scenario or is refused
// with a line, never anything else, what it reads holds only what a machine can be set up with,
// and the line that names its unknown keys stays short.
#include "FuzzSupport.hpp"

#include "velmot/app/sim/Scenario.hpp"

using namespace velmot;
using platform::sim::Scenario;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        auto scenario = Scenario::parse(fuzz::bytes(data, size), "/scenario");
        fuzz::check(scenario.root().is_object(), "a scenario's root is an object");
        fuzz::check(scenario.apps().size() <= 64 && scenario.devices().size() <= 64, "lists stay bounded");
        int front = 0;
        for (const auto& app : scenario.apps()) {
            fuzz::check(!app.name.empty(), "every app has a name");
            front += app.frontmost ? 1 : 0;
        }
        fuzz::check(scenario.apps().empty() || front == 1, "exactly one app is in front");
        fuzz::check(!scenario.fnKey() || (*scenario.fnKey() >= 0 && *scenario.fnKey() <= 3), "the Fn key's setting is one of four");
        for (const auto& device : scenario.devices())
            fuzz::check(!device.name.empty() && device.channels >= 1 && device.channels <= 8, "devices are whole");
        // Whatever keys a file holds, however long, the warning that names them stays one short line.
        auto line = Scenario::warning("/scenario/scenario.json", scenario.unknownKeys());
        fuzz::check(line.size() <= 2000 && line.find('\n') == std::string::npos, "the warning is one short line");
    } catch (const Scenario::Refused& refused) {
        std::string_view why = refused.what();
        fuzz::check(!why.empty() && why.find('\n') == std::string_view::npos, "a refusal is one line");
    }
    return 0;
}
