#pragma once

#include "velmot/app/RootCommand.hpp"

#include <sstream>
#include <string>
#include <vector>

namespace velmot::test {

// What one in-process run of the command line printed and ended with.
struct CommandOutcome {
    int status;
    std::string out;
    std::string err;
};

inline CommandOutcome invoke(const std::vector<std::string>& args)
{
    std::ostringstream out, err;
    CommandContext context { out, err };
    int status = RootCommand::main(args, context);
    return { status, out.str(), err.str() };
}

} // namespace velmot::test
