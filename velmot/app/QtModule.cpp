#include "velmot/app/QtCommands.hpp"

#include "velmot/app/sim/Scenario.hpp"

// The entry points of the Qt library, which the executable loads when a command first needs Qt.
// Everything below Qt (the settings, the log, the clocks) is the executable's own: the library
// binds to it, so the process holds one of each.

extern "C" __attribute__((visibility("default"))) void velmot_makeQtCommand(
    const char* name, std::unique_ptr<velmot::Command>* command)
{
    *command = velmot::QtCommands::make(name);
}

// A scenario that cannot be carried out comes back as its line in `refused`, not as an exception
// thrown across the library's edge.
extern "C" __attribute__((visibility("default"))) void velmot_inputDeviceName(
    const char* query, std::optional<std::string>* name, std::optional<std::string>* refused)
{
    try {
        *name = velmot::QtCommands::inputDeviceName(query);
    } catch (const velmot::platform::sim::Scenario::Refused& refusal) {
        *refused = refusal.what();
    }
}
