#pragma once

#include "velmot/platform/Command.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmot {

// How the command table reaches QtCommands: the executable loads libvelmot_qt.so from its own
// folder the first time (QtLoader.cpp), so that a command that draws nothing maps no Qt library;
// the tests link them in (QtLinked.cpp). Main thread.
//
// The command of that name; throws std::runtime_error when the library cannot be loaded.
std::unique_ptr<Command> reachQtCommand(std::string_view name);
// QtCommands::inputDeviceName; nothing when the library cannot be loaded. Throws
// Scenario::Refused when the scenario's machine cannot be set up.
std::optional<std::string> reachInputDeviceName(std::string_view query);

} // namespace velmot
