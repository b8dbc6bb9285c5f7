#pragma once

#include "velmot/app/RootCommand.hpp"

namespace velmot {

// The thirteen subcommands in help order, each with the factory of its command object.
const std::vector<SubcommandInfo>& commandTable();

} // namespace velmot
