#include "BuildPaths.hpp"
#include "VelmotProcess.hpp"
#include "FileHelpers.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <gtest/gtest.h>

namespace velmot {
namespace {

namespace fs = std::filesystem;

// The repository's scripts as a person runs them, each a process of its own; a copy of a script
// runs in a scratch checkout, so what it keeps in .build/ is never the real checkout's.
class ScriptsTest : public ::testing::Test {
protected:
    struct Outcome {
        int status;
        std::string out, err;
    };

    // Waits before reading out() and err(), so both are taken after the script has ended.
    Outcome script(const fs::path& program, std::vector<std::string> args, std::vector<std::string> environment)
    {
        test::Process process(home_.path(), program.filename().string(), program.string(), std::move(args),
            { std::move(environment), std::nullopt, SIGKILL });
        int status = process.wait();
        return { status, process.out(), process.err() };
    }

    // `name` of the repository's scripts, copied into the scratch checkout.
    fs::path copied(const std::string& name)
    {
        auto copy = checkout_ / "scripts" / name;
        fs::create_directories(copy.parent_path());
        fs::copy_file(fs::path(VELMOT_SOURCE_DIR) / "scripts" / name, copy, fs::copy_options::overwrite_existing);
        fs::permissions(copy, fs::perms::owner_all);
        return copy;
    }

    platform::sim::TemporaryHome home_;
    // Built from home_, so it has to stay declared after it.
    fs::path checkout_ = home_.path() / "checkout";
};

TEST_F(ScriptsTest, fuzzRegressNamesAFolderThatIsNotThereInOneLine)
{
    // The spaces in the name show that the path travels as one argument and is reported whole.
    auto missing = home_.path() / "no such tree";
    auto outcome = script(fs::path(VELMOT_SOURCE_DIR) / "scripts/fuzz", { "--regress", missing.string() },
        test::Process::current());
    // 64 is EX_USAGE, the conventional status for a wrong command line.
    EXPECT_EQ(outcome.status, 64);
    EXPECT_EQ(outcome.err, "fuzz: " + missing.string() + " is not a folder\n");
    EXPECT_EQ(outcome.out, "");
}

// The package check runs once, and again only when the package list or what dpkg has installed
// changed since it last passed.
TEST_F(ScriptsTest, setupChecksThePackagesOnlyWhenSomethingChanged)
{
    auto setup = copied("setup");
    auto bin = home_.path() / "bin";
    auto asked = home_.path() / "asked.txt";
    auto admin = home_.path() / "dpkg";
    fs::create_directories(bin);
    // Logs its arguments and calls any package installed, so setup finds nothing missing and the
    // log shows whether it asked.
    testing::writeFile(bin / "dpkg-query",
        "#!/bin/sh\necho \"$*\" >>'" + asked.string() + "'\nprintf 'install ok installed'\n");
    fs::permissions(bin / "dpkg-query", fs::perms::owner_all);
    testing::writeFile(admin / "status", "Package: cmake\nStatus: install ok installed\n");
    auto environment = test::Process::currentWith({ { "PATH", bin.string() + ":" + platform::Environment::get("PATH").value_or("/usr/bin:/bin") },
        { "DPKG_ADMINDIR", admin.string() } });

    // Removes the log after each run, so the answer is about that run alone.
    auto checked = [&] {
        auto outcome = script(setup, {}, environment);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.err, "");
        bool any = fs::exists(asked) && !testing::contents(asked).empty();
        fs::remove(asked);
        return any;
    };
    struct Step {
        const char* name;
        std::function<void()> change;
        bool checks;
    };
    // The order matters: each step starts from what the runs before it left in .build/. "nothing
    // changed" expects no check only because "first run" has just passed.
    const Step steps[] = {
        { "first run", [] {}, true },
        { "nothing changed", [] {}, false },
        { "dpkg installed something", [&] { testing::writeFile(admin / "status", "Package: sox\nStatus: install ok installed\n"); },
            true },
        { "nothing changed since", [] {}, false },
        { "the package list changed",
            [&] {
                auto text = testing::contents(setup);
                // The new entry goes in just before this one, so the copy's list really differs.
                auto at = text.find("  libnotify-bin\n");
                ASSERT_NE(at, std::string::npos);
                testing::writeFile(setup, text.insert(at, "  zstd\n"));
                fs::permissions(setup, fs::perms::owner_all);
            },
            true },
        { "the stamp is gone", [&] { fs::remove_all(checkout_ / ".build"); }, true },
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        EXPECT_EQ(checked(), step.checks);
    }
}

} // namespace
} // namespace velmot
