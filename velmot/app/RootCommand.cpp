#include "velmot/app/RootCommand.hpp"

#include "velmot/app/CommandTable.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <fmt/format.h>
#include <ostream>
#include <set>

namespace velmot {

const char* const RootCommand::kAbstract
    = "A minimal macOS dictation daemon. Keep the Fn key down while you speak and let it go; "
      "Fn together with Shift locks the microphone open; a tap of Fn finishes.";

namespace {

constexpr const char* kDefaultSubcommand = "run";
constexpr int kUsageStatus = 64; // EX_USAGE, as the argument parser ends a refused command line

std::string commandPath(const CLI::App* app)
{
    std::string path = app->get_name();
    for (auto* parent = app->get_parent(); parent; parent = parent->get_parent())
        path = parent->get_name() + " " + path;
    return path;
}

// "velmot help", "velmot help models": help is asked of the root, whatever the depth.
std::string helpPath(const CLI::App* app)
{
    std::string path;
    const CLI::App* root = app;
    for (; root->get_parent(); root = root->get_parent())
        path = " " + root->get_name() + path;
    return root->get_name() + " help" + path;
}

bool isListed(const CLI::App* sub) { return !sub->get_group().empty(); }

// Help in the program's own layout: overview, usage, options, subcommands.
class HelpFormatter : public CLI::Formatter {
public:
    std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override
    {
        std::string out;
        if (!app->get_description().empty())
            out += "OVERVIEW: " + app->get_description() + "\n\n";
        out += "USAGE: " + usage(app) + "\n";

        auto positionals = app->get_options([](const CLI::Option* o) { return o->get_positional(); });
        if (!positionals.empty()) {
            out += "\nARGUMENTS:\n";
            for (auto* o : positionals)
                out += row("<" + o->get_name() + ">", o->get_description());
        }
        out += "\nOPTIONS:\n";
        for (auto* o : app->get_options([](const CLI::Option* o) { return !o->get_positional(); })) {
            if (o == app->get_help_ptr() || o->get_group().empty())
                continue;
            out += row(optionName(o), o->get_description());
        }
        out += row("-h, --help", "Show help information.");

        auto subs = app->get_subcommands([](const CLI::App* s) { return isListed(s); });
        if (!subs.empty()) {
            out += "\nSUBCOMMANDS:\n";
            for (auto* s : subs) {
                // The default's abstract says it is the default.
                out += row(s->get_name(), s->get_description());
            }
            out += "\n  See '" + helpPath(app) + " <subcommand>' for detailed help.\n";
        }
        return out;
    }

    static std::string usage(const CLI::App* app)
    {
        std::string text = commandPath(app);
        if (!app->get_subcommands([](const CLI::App* s) { return isListed(s); }).empty())
            return text + " <subcommand>";
        for (auto* o : app->get_options([](const CLI::Option* o) { return o->get_positional(); }))
            text += " <" + o->get_name() + ">";
        if (app->get_options().size() > 1 + app->get_options([](const CLI::Option* o) { return o->get_positional(); }).size())
            text += " [<options>]";
        return text;
    }

private:
    static std::string optionName(const CLI::Option* o)
    {
        std::string name;
        for (const auto& s : o->get_snames())
            name += "-" + s + ", ";
        for (const auto& l : o->get_lnames())
            name += "--" + l + ", ";
        if (name.size() >= 2)
            name.resize(name.size() - 2);
        if (o->get_items_expected_max() != 0) // a flag takes no value
            name += " <" + (o->get_option_text().empty() ? std::string("value") : o->get_option_text()) + ">";
        return name;
    }

    static std::string row(const std::string& name, const std::string& text)
    {
        if (text.empty())
            return "  " + name + "\n";
        if (name.size() < 22)
            return fmt::format("  {:<22}  {}\n", name, text);
        return fmt::format("  {}\n  {:<22}  {}\n", name, "", text);
    }
};

struct Made {
    CLI::App* app;
    std::unique_ptr<Command> command;
    bool standIn; // declares the command's options only
};

// Only the commands the command line names are made (a group's with all of its own): a command
// may load libraries of its own (Qt), which a command line that does not name it must not pay for.
// The others are there by name and abstract, for the help and the parser. With `standIns`, a
// command that has a stand-in is not made either: its stand-in declares its options.
void addSubcommands(CLI::App& parent, const std::vector<SubcommandInfo>& table, const std::set<std::string>& named,
    bool standIns, std::vector<Made>& commands)
{
    for (const auto& info : table) {
        CLI::App* sub = parent.add_subcommand(info.name, info.abstract);
        // An empty group keeps a command out of the help listing; it still runs when named.
        sub->group(info.hidden ? "" : "SUBCOMMANDS");
        if (!named.contains(info.name))
            continue;
        if (info.make) {
            const bool standIn = standIns && info.declare;
            auto command = standIn ? info.declare() : info.make();
            command->configure(*sub);
            commands.push_back({ sub, std::move(command), standIn });
        } else {
            std::set<std::string> all;
            for (const auto& child : info.subcommands)
                all.insert(child.name);
            addSubcommands(*sub, info.subcommands, all, standIns, commands);
            sub->require_subcommand(0, 1);
        }
    }
}

CLI::App* chosenLeaf(CLI::App& app)
{
    CLI::App* current = &app;
    for (;;) {
        auto chosen = current->get_subcommands();
        if (chosen.empty())
            return current;
        current = chosen.front();
    }
}

bool namesSubcommand(const std::vector<std::string>& args, const std::vector<SubcommandInfo>& table)
{
    if (args.empty())
        return false;
    const std::string& first = args.front();
    if (first == "-h" || first == "--help" || first == "help")
        return true;
    if (!first.starts_with("-"))
        return true; // a subcommand, or a word the parser will refuse
    for (const auto& info : table)
        if (info.name == first)
            return true;
    return false;
}

// "--name=" gives the option an empty value, as "--name ''" does; the parser would take it for
// a missing value. Arguments after "--" are left as they are.
std::vector<std::string> withEmptyValuesSplit(const std::vector<std::string>& args)
{
    std::vector<std::string> out;
    bool options = true;
    for (const auto& arg : args) {
        options = options && arg != "--";
        if (options && arg.size() > 3 && arg.starts_with("--") && arg.ends_with('=')
            && arg.find('=') == arg.size() - 1) {
            out.push_back(arg.substr(0, arg.size() - 1));
            out.emplace_back();
            continue;
        }
        out.push_back(arg);
    }
    return out;
}

// Whether the words up to the first option name a command of the table, each within the one before.
bool namesCommands(const std::vector<std::string>& words, const std::vector<SubcommandInfo>& table)
{
    const std::vector<SubcommandInfo>* level = &table;
    for (const auto& word : words) {
        if (word.starts_with("-"))
            break;
        auto found = std::find_if(level->begin(), level->end(), [&](const SubcommandInfo& info) { return info.name == word; });
        if (found == level->end())
            return false;
        level = &found->subcommands;
    }
    return true;
}

// "help <subcommand>" is the same as "<subcommand> --help"; the help of a command there is not
// is refused as that command line would be.
std::vector<std::string> normalised(std::vector<std::string> args, const std::vector<SubcommandInfo>& table)
{
    args = withEmptyValuesSplit(args);
    if (!namesSubcommand(args, table))
        args.insert(args.begin(), kDefaultSubcommand);
    if (!args.empty() && args.front() == "help") {
        args.erase(args.begin());
        if (namesCommands(args, table))
            args.push_back("--help");
        else
            std::erase_if(args, [](const std::string& arg) { return arg == "-h" || arg == "--help"; });
    }
    return args;
}

} // namespace

const std::vector<SubcommandInfo>& RootCommand::subcommands() { return commandTable(); }

int RootCommand::main(const std::vector<std::string>& args, CommandContext& context)
{
    return main(args, context, commandTable());
}

int RootCommand::main(const std::vector<std::string>& rawArgs, CommandContext& context, const std::vector<SubcommandInfo>& table)
{
    const std::vector<std::string> normal = normalised(rawArgs, table);
    // Parsed first with the stand-ins, so that help and a refused command line are answered
    // before a command that loads libraries is made; parsed again with the command made.
    for (const bool standIns : { true, false }) {
        CLI::App app(kAbstract, "velmot");
        app.formatter(std::make_shared<HelpFormatter>());
        app.set_help_flag("-h,--help", "Show help information.");
        app.require_subcommand(0, 1);

        std::vector<Made> commands;
        try {
            addSubcommands(app, table, std::set<std::string>(normal.begin(), normal.end()), standIns, commands);
        } catch (const std::exception& error) {
            context.err << "Error: " << error.what() << "\n" << std::flush;
            return 1;
        }
        for (auto* sub : app.get_subcommands([](const CLI::App*) { return true; }))
            sub->set_help_flag("-h,--help", "Show help information.");

        std::vector<std::string> args(normal.rbegin(), normal.rend()); // CLI11 takes them last first
        CLI::App* leaf = nullptr;
        try {
            app.parse(args);
            leaf = chosenLeaf(app);
        } catch (const CLI::CallForHelp&) {
            // CLI11 answers with the help of the innermost command it reached.
            context.out << app.help() << std::flush;
            return 0;
        } catch (const CLI::ParseError& error) {
            CLI::App* target = chosenLeaf(app);
            context.err << "Error: " << error.what() << "\n"
                        << "Usage: " << HelpFormatter::usage(target) << "\n"
                        << "  See '" << commandPath(target) << " --help' for more information.\n"
                        << std::flush;
            return kUsageStatus;
        }

        auto found = std::find_if(commands.begin(), commands.end(), [&](const Made& made) { return made.app == leaf; });
        if (found == commands.end()) {
            // A group named without its subcommand shows its help.
            context.out << HelpFormatter().make_help(leaf, leaf->get_name(), CLI::AppFormatMode::Normal) << std::flush;
            return 0;
        }
        // A stand-in's run refuses a wrong use its options tell; otherwise the command is made.
        try {
            found->command->run(context);
        } catch (const ExitCode& exit) {
            context.out.flush();
            context.err.flush();
            return exit.status();
        } catch (const std::exception& error) {
            context.out.flush();
            context.err << "Error: " << error.what() << "\n" << std::flush;
            return 1;
        }
        if (found->standIn)
            continue;
        context.out.flush();
        context.err.flush();
        return 0;
    }
    return 1; // the second pass makes no stand-in
}

} // namespace velmot
