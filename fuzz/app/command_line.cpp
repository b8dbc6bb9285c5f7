// The root command line: any arguments are parsed against the real command table and options;
// the chosen command is not run. A command line ends in help (0) or a usage error (64), never in
// a crash.
#include "FuzzSupport.hpp"

#include "velmot/app/CommandTable.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <sstream>

using namespace velmot;

namespace {

// Declares the real command's options and runs nothing.
class ParseOnly : public Command {
public:
    explicit ParseOnly(std::unique_ptr<Command> real)
        : real_(std::move(real))
    {
    }
    void configure(CLI::App& app) override { real_->configure(app); }
    void run(CommandContext&) override { }

private:
    std::unique_ptr<Command> real_;
};

std::vector<SubcommandInfo> parseOnly(const std::vector<SubcommandInfo>& table)
{
    std::vector<SubcommandInfo> copy;
    for (const auto& info : table) {
        SubcommandInfo entry = info;
        if (info.make)
            entry.make = [make = info.make] { return std::make_unique<ParseOnly>(make()); };
        entry.subcommands = parseOnly(info.subcommands);
        copy.push_back(std::move(entry));
    }
    return copy;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const auto table = parseOnly(commandTable());
    // One argument per NUL-separated piece, empty ones included; at most 12.
    std::vector<std::string> args;
    auto rest = fuzz::bytes(data, size);
    while (!rest.empty() && args.size() < 12) {
        auto cut = std::min(rest.find('\0'), rest.size());
        args.emplace_back(rest.substr(0, cut));
        rest.remove_prefix(std::min(cut + 1, rest.size()));
    }
    std::ostringstream out, err;
    CommandContext context { out, err };
    int status = RootCommand::main(args, context, table);
    fuzz::check(status == 0 || status == 64, "a command line parses or is refused");
    fuzz::check(status == 0 || !err.str().empty(), "a refused command line says why");
    return 0;
}
