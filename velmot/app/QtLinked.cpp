/*
 * Forwards both reach functions straight to QtCommands, with no library loaded and no exception
 * translated.
 */
#include "velmot/app/QtCommands.hpp"
#include "velmot/app/QtReach.hpp"

namespace velmot {

std::unique_ptr<Command> reachQtCommand(std::string_view name) { return QtCommands::make(name); }

std::optional<std::string> reachInputDeviceName(std::string_view query) { return QtCommands::inputDeviceName(query); }

} // namespace velmot
