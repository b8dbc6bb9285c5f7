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
    size_t at = 0;
    for (const auto& name : shown) {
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
