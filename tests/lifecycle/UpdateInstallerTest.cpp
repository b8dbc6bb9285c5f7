#include "velmot/lifecycle/UpdateInstaller.hpp"
#include "velmot/platform/PropertyList.hpp"
#include "velmot/platform/posix/PosixToolRunner.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmot {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

void makeBundle(const fs::path& bundle, const std::string& identifier, const std::string& build)
{
    fs::create_directories(bundle / "Contents/MacOS");
    platform::PropertyDict info { { "CFBundleIdentifier", identifier }, { "CFBundleVersion", build } };
    std::ofstream(bundle / "Contents/Info.plist") << PropertyList::xml(info);
    std::ofstream(bundle / "Contents/MacOS/velmot") << "build " << build;
}

// A process id whose process has ended and been reaped.
std::string endedPid()
{
    pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return std::to_string(child);
}

class UpdateInstallerTest : public ::testing::Test {
protected:
    platform::sim::SimEnvironment env;
    fs::path bundle = env.home() / "Applications/velmot.app";
    fs::path staged = env.home() / "Update/velmot.app";
};

TEST_F(UpdateInstallerTest, swapsInAStagedVelmotBundleAndRefusesAnythingElse)
{
    struct Case {
        const char* name;
        std::string identifier;
        bool installed;
    };
    const Case cases[] = {
        { "a Velmot bundle", "com.velmot.Velmot", true },
        { "another application", "com.example.other", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(env.home() / "Applications");
        fs::remove_all(env.home() / "Update");
        makeBundle(bundle, "com.velmot.Velmot", "1");
        makeBundle(staged, c.identifier, "2");
        auto refused = UpdateInstaller::swap(staged, bundle);
        EXPECT_EQ(!refused, c.installed);
        EXPECT_EQ(read(bundle / "Contents/MacOS/velmot"), c.installed ? "build 2" : "build 1");
        EXPECT_FALSE(fs::exists(env.home() / "Applications/velmot.app.old"));
    }
}

TEST_F(UpdateInstallerTest, theHelperInstallsOnceTheApplicationHasExited)
{
    makeBundle(bundle, "com.velmot.Velmot", "1");
    makeBundle(staged, "com.velmot.Velmot", "2");
    EXPECT_EQ(UpdateInstaller::run({ "x", staged, bundle, "stay" }), 64);
    EXPECT_EQ(UpdateInstaller::run({ endedPid(), staged, bundle, "later" }), 64);
    auto result = platform::PosixToolRunner().run(fs::path(VELMOT_BUILD_DIR) / "VelmotInstaller",
        { endedPid(), staged.string(), bundle.string(), "stay" }, platform::Stdio::pipe, platform::Stdio::pipe);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read(bundle / "Contents/MacOS/velmot"), "build 2");
    EXPECT_FALSE(fs::exists(staged));
}

} // namespace
} // namespace velmot
