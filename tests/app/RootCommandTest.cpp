#include "BuildPaths.hpp"
#include "app/CommandOutcome.hpp"
#include "ProcessOutcome.hpp"
#include "velmot/app/RootCommand.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>

namespace velmot {
namespace {

using test::invoke;

TEST(RootCommandTest, helpListsTheShownCommandsInOrder)
{
    struct Row {
        const char* name;
        const char* abstract;
        bool hidden;
    };
    const Row table[] = {
        { "run", "Run the daemon (default).", false },
        { "setup", "Explain first-run permissions and show who currently holds them.", false },
        { "doctor", "Check microphone, accessibility, input monitoring, and hotkey configuration.", false },
        { "models", "Manage transcription models.", false },
        { "devices", "List microphone input devices.", false },
        { "last", "Print the most recent transcript (recover one that went to the wrong window).", false },
        { "config", "Show the effective settings and where each one came from.", false },
        { "install", "Install or remove the launch-at-login LaunchAgent.", false },
        { "bundle", "Build a signed velmot.app for distribution.", false },
        { "transcribe", "Transcribe an audio file through a registered model (debug).", false },
        { "overlay-test", "Drive the overlay with fake input and snapshot it (debug).", true },
        { "onboarding-test", "Snapshot every screen of the welcome window (debug).", true },
        { "selftest", "Check the text pipeline against known cases (debug).", true },
    };
    auto result = invoke({ "--help" });
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find("OVERVIEW: A minimal macOS dictation daemon."), std::string::npos);
    size_t at = 0;
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        auto found = result.out.find("  " + std::string(row.name) + " ", at);
        if (row.hidden) {
            EXPECT_EQ(result.out.find(row.name), std::string::npos);
        } else {
            ASSERT_NE(found, std::string::npos) << result.out;
            auto lineEnd = result.out.find('\n', found);
            EXPECT_TRUE(std::string_view(result.out).substr(found, lineEnd - found).ends_with(row.abstract));
            at = found;
        }
        // Hidden or not, the command's own help gives its abstract.
        auto own = invoke({ "help", row.name });
        EXPECT_EQ(own.status, 0);
        EXPECT_TRUE(own.out.starts_with(std::string("OVERVIEW: ") + row.abstract + "\n")) << own.out;
    }
    EXPECT_EQ(RootCommand::subcommands().size(), std::size(table));
    EXPECT_EQ(result.out.find("(default)"), result.out.rfind("(default)")) << "the default is named once";
}

TEST(RootCommandTest, exitStatuses)
{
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
        SCOPED_TRACE(c.args.front());
        EXPECT_EQ(invoke(c.args).status, c.status);
    }
}

// The help of the root and of a group names a command line that really gives a command's help.
TEST(RootCommandTest, theHelpHintWorksAsWritten)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string hint;
        std::vector<std::string> hinted;
    };
    const Case cases[] = {
        { "root", { "--help" }, "See 'velmot help <subcommand>'", { "help", "config" } },
        { "group", { "models" }, "See 'velmot help models <subcommand>'", { "help", "models", "list" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto help = invoke(c.args);
        EXPECT_NE(help.out.find(c.hint), std::string::npos) << help.out;
        auto hinted = invoke(c.hinted);
        EXPECT_EQ(hinted.status, 0) << hinted.err;
        EXPECT_NE(hinted.out.find("USAGE: velmot " + c.hinted[1]), std::string::npos) << hinted.out;
    }
}

// The help of a command that is not there is refused as the command itself is, at any depth.
TEST(RootCommandTest, helpOfAnUnknownCommandIsRefused)
{
    const std::vector<std::vector<std::string>> cases = {
        { "help", "bogus" },
        { "help", "models", "bogus" },
        { "help", "bogus", "--help" },
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[1] + " " + args.back());
        auto result = invoke(args);
        EXPECT_EQ(result.status, 64);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("bogus"), std::string::npos) << result.err;
    }
}

// A command without an abstract is listed by its name alone: no row of blanks after it.
TEST(RootCommandTest, aGroupListsItsCommandsWithoutEmptyDescriptions)
{
    auto result = invoke({ "models", "--help" });
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find("\n  list\n  download\n"), std::string::npos) << result.out;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);)
        EXPECT_FALSE(line.ends_with(' ')) << "'" << line << "'";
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

SubcommandInfo scripted(std::string name, std::function<void(CommandContext&)> body, bool hidden = false)
{
    return { std::move(name), "A scripted command.", hidden,
        [body] { return std::make_unique<ScriptedCommand>(body); } };
}

TEST(RootCommandTest, exitStatusTable)
{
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
        if (c.args != std::vector<std::string> { "--help" }) {
            EXPECT_EQ(out.str(), c.out);
        }
        EXPECT_EQ(err.str(), c.err);
    }
}

// FFmpeg's decoders, TLS and the Secret Service are loaded where a file is decoded, a request sent
// or a password kept: a command that does none of these does not pay for loading their chains of
// libraries when it starts.
TEST(RootCommandTest, theExecutableStartsWithoutFFmpegTlsOrTheSecretService)
{
    auto loaded = test::runShell("ldd '" VELMOT_BINARY "'");
    ASSERT_EQ(loaded.status, 0);
    ASSERT_THAT(loaded.out, ::testing::HasSubstr("libc.so"));
    for (const char* library : { "libavformat", "libavcodec", "libavutil", "libcpp-httplib", "libssl", "libcrypto", "libsecret", "libgio" }) {
        SCOPED_TRACE(library);
        EXPECT_THAT(loaded.out, ::testing::Not(::testing::HasSubstr(library)));
    }
}

// Qt is mapped where something is drawn or a Qt class runs: a command that only prints maps no
// Qt library as it starts, runs and ends (what the dynamic linker reports opening, the start's
// libraries and any loaded later alike).
TEST(RootCommandTest, theCommandsThatDrawNothingStartWithoutQt)
{
    platform::sim::SimEnvironment env;
    for (const char* args : { "--help", "config", "last", "help config" }) {
        SCOPED_TRACE(args);
        // The libraries the dynamic linker opened, one line each.
        auto opened = test::runShell("LD_DEBUG=files '" VELMOT_BINARY "' " + std::string(args)
            + " 2>&1 >/dev/null | grep -o 'file=[^ ]*' | sort -u");
        ASSERT_THAT(opened.out, ::testing::HasSubstr("file=libc.so"));
        EXPECT_THAT(opened.out, ::testing::Not(::testing::HasSubstr("libQt6")));
    }
    // A command that draws still reaches its code.
    auto drawn = test::runShell("'" VELMOT_BINARY "' help overlay-test 2>&1");
    EXPECT_EQ(drawn.status, 0);
    EXPECT_THAT(drawn.out, ::testing::HasSubstr("OVERVIEW: Drive the overlay with fake input and snapshot it (debug)."));
}

// The commands whose code runs on Qt answer help and a refused command line before any Qt
// library is mapped: their options are known without it.
TEST(RootCommandTest, helpAndRefusalsOfTheCommandsOnQtMapNoQt)
{
    platform::sim::SimEnvironment env;
    struct Case {
        std::string args;
        int status;
        std::string shown;
    };
    std::vector<Case> cases = {
        { "help run", 0, "USAGE: velmot run [<options>]" },
        { "--version", 64, "See 'velmot run --help' for more information." },
        { "--hotkey", 64, "Error: --hotkey: 1 required TEXT missing" },
        { "bundle", 64, "Error: --output is required" },
        { "transcribe --live", 64, "Error: path is required" },
        { "doctor --hotkey", 64, "Usage: velmot doctor [<options>]" },
        // Wrong uses the options alone tell are refused before the command loads.
        { "install", 64, "specify exactly one of --launch-at-login or --uninstall\n" },
        { "install --launch-at-login --uninstall", 64, "specify exactly one of --launch-at-login or --uninstall\n" },
        { "install --launch-at-login --mic-idle -1", 64, "--mic-idle must be a number of seconds, 0 or more (got -1)\n" },
    };
    for (std::string name : { "run", "setup", "doctor", "devices", "install", "bundle", "transcribe", "overlay-test",
             "onboarding-test", "selftest" }) {
        cases.push_back({ name + " --help", 0, "USAGE: velmot " + name });
        cases.push_back({ name + " --no-such-option", 64, "See 'velmot " + name + " --help' for more information." });
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // The program's lines and the files the dynamic linker opened, together.
        auto outcome = test::runShell("LD_DEBUG=files '" VELMOT_BINARY "' " + c.args + " 2>&1");
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_THAT(outcome.out, ::testing::HasSubstr(c.shown));
        ASSERT_THAT(outcome.out, ::testing::HasSubstr("file=libc.so"));
        EXPECT_THAT(outcome.out, ::testing::Not(::testing::HasSubstr("libQt6")));
    }
}

} // namespace
} // namespace velmot
