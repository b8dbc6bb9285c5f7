#pragma once

#include "velmot/platform/Command.hpp"

#include <functional>
#include <string>
#include <vector>

namespace velmot {

struct SubcommandInfo {
    std::string name;
    std::string abstract;
    bool hidden = false;
    std::function<std::unique_ptr<Command>()> make; // empty for a group
    std::vector<SubcommandInfo> subcommands = {};
    // For a command that loads libraries of its own when made (Qt): a stand-in that declares the
    // same options and is never run, so that help and a refused command line make only it.
    std::function<std::unique_ptr<Command>()> declare = {};
};

// The root command `velmot`: its abstract and the subcommand table in help order.
namespace RootCommand {
    extern const char* const kAbstract;
    const std::vector<SubcommandInfo>& subcommands();

    // Parses `args` (without the program path), runs the chosen command and answers the
    // process's exit status. With no subcommand named, `run` is chosen.
    int main(const std::vector<std::string>& args, CommandContext& context);
    // The same over another table (tests).
    int main(const std::vector<std::string>& args, CommandContext& context, const std::vector<SubcommandInfo>& table);
}

} // namespace velmot
