/*
 * Finds the two entry points of the Qt library by name and calls them through plain pointers, with
 * results written into the caller's objects. Each lookup happens once and its outcome is kept,
 * failure included.
 */
#include "velmot/app/QtReach.hpp"

#include "velmot/app/sim/Scenario.hpp"

#include "velmot/platform/posix/LibraryBeside.hpp"

#include <stdexcept>

namespace velmot {

namespace {

using CommandEntry = void (*)(const char*, std::unique_ptr<Command>*);
using DeviceEntry = void (*)(const char*, std::optional<std::string>*, std::optional<std::string>*);

// The cast is unchecked: Entry must be kept equal to the exported function's signature by hand.
template <class Entry> Entry entry(const char* name)
{
    return reinterpret_cast<Entry>(platform::entryBesideExecutable(std::string(platform::kQtLibrary), name));
}

} // namespace

std::unique_ptr<Command> reachQtCommand(std::string_view name)
{
    static const auto make = entry<CommandEntry>("velmot_makeQtCommand");
    if (!make)
        throw std::runtime_error("cannot load " + std::string(platform::kQtLibrary));
    std::unique_ptr<Command> command;
    // A string_view need not end in a null character, so the name is copied into a string first.
    make(std::string(name).c_str(), &command);
    return command;
}

std::optional<std::string> reachInputDeviceName(std::string_view query)
{
    static const auto find = entry<DeviceEntry>("velmot_inputDeviceName");
    std::optional<std::string> name, refused;
    if (find)
        find(std::string(query).c_str(), &name, &refused);
    if (refused)
        throw platform::sim::Scenario::Refused(*refused);
    return name;
}

} // namespace velmot
