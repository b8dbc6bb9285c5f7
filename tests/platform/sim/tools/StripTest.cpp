/*
 * Checks the simulated `strip -S` in two ways: on a real program from this build, which must
 * shrink and still behave the same, and on small made-up files, which must keep their bytes
 * whether accepted or refused. Both tests work on files in a temporary home, so the built program
 * itself is only read and run.
 */
#include "BuildPaths.hpp"
#include "ProcessOutcome.hpp"
#include "SigningFixtures.hpp"
#include "velmot/platform/UpdateFramework.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/platform/sim/tools/Lipo.hpp"
#include "velmot/platform/sim/tools/Strip.hpp"
#include "velmot/platform/sim/tools/ToolFiles.hpp"

#include <gtest/gtest.h>

namespace velmot {
namespace {

namespace fs = std::filesystem;

// The `strip -S` stand-in on a program this build made: its debug information goes, and it still
// runs as it did.
TEST(StripTest, aBuiltProgramLosesItsDebugInformationAndRunsAsBefore)
{
    platform::sim::TemporaryHome home;
    const fs::path built = fs::path(VELMOT_BUILD_DIR) / platform::UpdateFramework::installerProcessName();
    const fs::path copy = home.path() / "installer";
    fs::copy_file(built, copy);
    // The run path is set before `before` is read, so the sizes compare like with like and the
    // later check shows that stripping keeps it.
    platform::sim::setRunPaths(copy, { "@executable_path/../Frameworks" });
    const auto before = *platform::sim::readWhole(copy);
    // Without debug sections in the build there would be nothing to remove, and the size check
    // below could not hold.
    ASSERT_NE(platform::sim::withoutDebugSections(before), before) << "the build carries debug information";

    std::string out, err;
    ASSERT_EQ(platform::sim::strip({ "-S", copy.string() }, out, err), 0) << err;
    const auto after = *platform::sim::readWhole(copy);
    EXPECT_LT(after.size(), before.size());
    // Taking the sections out a second time must change nothing.
    EXPECT_EQ(platform::sim::withoutDebugSections(after), after) << "nothing is left to take out";
    EXPECT_EQ(platform::sim::runPathsOfFile(copy), std::vector<std::string> { "@executable_path/../Frameworks" });
    EXPECT_EQ(platform::sim::architecturesOfFile(copy), (std::vector<std::string> { "arm64" }));
    EXPECT_NE(fs::status(copy).permissions() & fs::perms::owner_exec, fs::perms::none);

    // Run without arguments, the program may well fail, so only equality with the original counts.
    // Error output is merged into `out` and thereby compared too.
    auto original = test::runShell("'" + built.string() + "' 2>&1");
    auto stripped = test::runShell("'" + copy.string() + "' 2>&1");
    EXPECT_EQ(stripped.status, original.status);
    EXPECT_EQ(stripped.out, original.out);
}

TEST(StripTest, whatItIsGiven)
{
    platform::sim::TemporaryHome home;
    struct Case {
        const char* name;
        std::string bytes;
        int status;
        std::string err;
    };
    // Declared ahead of the table because the expected error text contains this path.
    const fs::path file = home.path() / "file";
    const Case cases[] = {
        { "a bare ELF header has nothing to take out", test::elfBinary(), 0, "" },
        { "a Mach-O carries none here", platform::sim::thinMachO(platform::sim::kArm64), 0, "" },
        { "a text is no object file", "#!/bin/sh\necho hi\n", 1,
            "error: /usr/bin/strip: " + file.string() + ": is not an object file\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(file, c.bytes);
        std::string out, err;
        EXPECT_EQ(platform::sim::strip({ "-S", file.string() }, out, err), c.status);
        EXPECT_EQ(err, c.err);
        // The bytes must match in the refused case as well: an error may not leave a damaged file.
        EXPECT_EQ(*platform::sim::readWhole(file), c.bytes);
    }
    std::string out, err;
    // Without `-S` the call gets the usage line, even though the path names an existing file.
    EXPECT_EQ(platform::sim::strip({ file.string() }, out, err), 1);
    EXPECT_EQ(err, "usage: strip -S <file>\n");
}

} // namespace
} // namespace velmot
