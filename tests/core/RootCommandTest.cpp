/*
 * Holds the rules by which the root command turns a command line into output and an exit status.
 * The first tests go through `invoke`, which uses the built-in command table, and check the help
 * text and the refusal of bad command lines. The later table test passes scripted commands
 * instead, so that a return, an `ExitCode` and another exception can each be produced at will.
 * Output goes to string streams in a `CommandContext`, which keeps the two streams apart.
 */
#include "velmot/core/RootCommand.hpp"

#include <gtest/gtest.h>
#include <sstream>

namespace velmot {
namespace {

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

Outcome invoke(std::vector<std::string> args)
{
    std::ostringstream out, err;
    CommandContext context { out, err };
    int status = RootCommand::main(args, context);
    return { status, out.str(), err.str() };
}

TEST(RootCommandTest, helpListsTheShownCommandsInOrder)
{
    auto result = invoke({ "--help" });
    EXPECT_EQ(result.status, 0);
    std::vector<std::string> shown = { "run (default)", "setup", "doctor", "models", "devices", "last", "config",
        "install", "bundle", "transcribe" };
    // The search resumes at the last hit, so a name listed out of order is not found even if it is
    // present earlier.
    size_t at = 0;
    for (const auto& name : shown) {
        // The spaces around the name tie the match to an entry of the list, not to the same
        // letters inside a longer word.
        auto found = result.out.find("  " + name + " ", at);
        ASSERT_NE(found, std::string::npos) << name << "\n" << result.out;
        at = found;
    }
    for (const char* hidden : { "overlay-test", "onboarding-test", "selftest" })
        EXPECT_EQ(result.out.find(hidden), std::string::npos) << hidden;
    EXPECT_NE(result.out.find("OVERVIEW: A minimal macOS dictation daemon."), std::string::npos);
}

TEST(RootCommandTest, exitStatuses)
{
    // A command line that cannot be parsed gives 64, while asking for help, or naming `models`
    // without a subcommand, counts as success.
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        { { "bogus" }, 64 },
        { { "config", "--nope" }, 64 },
        { { "help", "config" }, 0 },
        { { "models" }, 0 },
        { { "models", "list", "--help" }, 0 },
    };
    for (const auto& c : cases) {
        // The first argument labels the row, so a row with no arguments cannot be added here.
        SCOPED_TRACE(c.args.front());
        EXPECT_EQ(invoke(c.args).status, c.status);
    }
}

TEST(RootCommandTest, refusedCommandLineShowsTheParsersMessageAndUsage)
{
    auto result = invoke({ "bogus" });
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("Error: "), std::string::npos);
    EXPECT_NE(result.err.find("bogus"), std::string::npos);
    EXPECT_NE(result.err.find("Usage: velmot <subcommand>"), std::string::npos);
}

} // namespace
} // namespace velmot

namespace velmot {
namespace {

// A command whose run() does what the case asks, to hold the exit-status rules.
class ScriptedCommand : public Command {
public:
    explicit ScriptedCommand(std::function<void(CommandContext&)> body)
        : body_(std::move(body))
    {
    }
    void run(CommandContext& context) override { body_(context); }

private:
    std::function<void(CommandContext&)> body_;
};

// The factory keeps `body` by copy and makes a new command at each call, so one table can serve
// many runs.
SubcommandInfo scripted(std::string name, std::function<void(CommandContext&)> body, bool hidden = false)
{
    return { std::move(name), "A scripted command.", hidden,
        [body] { return std::make_unique<ScriptedCommand>(body); } };
}

TEST(RootCommandTest, exitStatusTable)
{
    // `run` has to be in the table because it is the default: the row without arguments expects
    // its output. The other entries differ in how they end. `ExitCode` carries a status and no
    // text, so what the user reads must be written before the throw, whereas the message of a
    // `runtime_error` is printed by `main`.
    const std::vector<SubcommandInfo> table = {
        scripted("run", [](CommandContext& c) { c.out << "ran\n"; }),
        scripted("already", [](CommandContext& c) {
            c.err << "velmot is already running (pid 7) — leaving it alone\n";
            throw ExitCode(0);
        }),
        scripted("refused", [](CommandContext& c) {
            c.err << "unknown hotkey\n";
            throw ExitCode(1);
        }),
        scripted("broken", [](CommandContext&) { throw std::runtime_error("disk on fire"); }),
        scripted("secret", [](CommandContext& c) { c.out << "hidden ran\n"; }, true),
    };
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        { "no arguments runs the default", {}, 0, "ran\n", "" },
        { "options alone go to the default", { "--help" }, 0, "", "" },
        { "a normal return", { "run" }, 0, "ran\n", "" },
        { "exit code zero adds no text", { "already" }, 0, "", "velmot is already running (pid 7) — leaving it alone\n" },
        { "exit code one adds no text", { "refused" }, 1, "", "unknown hotkey\n" },
        { "another error is reported", { "broken" }, 1, "", "Error: disk on fire\n" },
        { "a hidden command still runs", { "secret" }, 0, "hidden ran\n", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream out, err;
        CommandContext context { out, err };
        EXPECT_EQ(RootCommand::main(c.args, context, table), c.status);
        // The `--help` row gives no expected text, so its output is not compared. Its status and
        // its empty `err` still are.
        if (c.args != std::vector<std::string> { "--help" }) {
            EXPECT_EQ(out.str(), c.out);
        }
        EXPECT_EQ(err.str(), c.err);
    }
}

// The command is known to the parser, so this is status 1 and not 64, and the message stands
// without the "Error: " prefix.
TEST(RootCommandTest, commandNotBuiltYetSaysSoAndFails)
{
    auto result = invoke({ "transcribe" });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "velmot transcribe: not built yet\n");
}

} // namespace
} // namespace velmot
