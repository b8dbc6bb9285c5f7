#include "BuildPaths.hpp"
#include "velmot/lifecycle/UpdateInstaller.hpp"
#include "velmot/platform/PropertyList.hpp"
#include "velmot/platform/posix/PosixToolRunner.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include "velmot/platform/FileFaults.hpp"

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <iostream>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <functional>
#include <optional>
#include <sched.h>
#include <sys/mount.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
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
        fs::remove(env.home() / "Library/Logs/velmot.err.log");
        fs::remove_all(env.home() / "Update");
        makeBundle(bundle, "com.velmot.Velmot", "1");
        makeBundle(staged, c.identifier, "2");
        auto refused = UpdateInstaller::swap(staged, bundle);
        EXPECT_EQ(!refused, c.installed);
        EXPECT_EQ(read(bundle / "Contents/MacOS/velmot"), c.installed ? "build 2" : "build 1");
        EXPECT_FALSE(fs::exists(env.home() / "Applications/velmot.app.old"));
    }
}

// The staged bundle's information list is read as a document: a FIFO in its place cannot hold
// the install, and one past 16 MB is not read; either way the update is refused.
TEST_F(UpdateInstallerTest, aStagedInformationListThatIsNoDocumentIsRefusedWithoutBlocking)
{
    auto list = staged / "Contents/Info.plist";
    const std::pair<const char*, std::function<void()>> cases[] = {
        { "a FIFO",
            [&] {
                fs::remove(list);
                ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0);
            } },
        { "past 16 MB",
            [&] {
                platform::PropertyDict info { { "CFBundleIdentifier", "com.velmot.Velmot" }, { "CFBundleVersion", "2" } };
                std::ofstream(list) << PropertyList::xml(info) << std::string(17 << 20, ' ');
            } },
    };
    for (const auto& [name, make] : cases) {
        SCOPED_TRACE(name);
        fs::remove_all(env.home() / "Applications");
        fs::remove_all(env.home() / "Update");
        makeBundle(bundle, "com.velmot.Velmot", "1");
        makeBundle(staged, "com.velmot.Velmot", "2");
        make();
        auto swapping = std::async(std::launch::async, [&] { return UpdateInstaller::swap(staged, bundle); });
        if (swapping.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // A read blocked in open: a writer lets it go on, so the test can end.
            ::close(::open(list.c_str(), O_WRONLY | O_NONBLOCK));
            ADD_FAILURE() << "the read blocked";
        }
        EXPECT_TRUE(swapping.get().has_value());
        EXPECT_EQ(read(bundle / "Contents/MacOS/velmot"), "build 1");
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

// Runs `body` on a thread with a mount namespace of its own and a tmpfs mounted at `folder`, and
// answers what it returned; nothing when this process may not make one. A thread, not a forked
// child: a copy of this threaded process can find the sanitizer's allocator locked by a thread it
// does not have, and wait for it forever.
std::optional<std::string> onOwnFileSystem(const fs::path& folder, const std::function<std::string()>& body)
{
    std::optional<std::string> out;
    std::thread([&] {
        // The namespace is the thread's alone and goes with it, the tmpfs with it.
        if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
            && ::mount("velmot-test", folder.c_str(), "tmpfs", 0, "size=16m") == 0)
            out = body();
    }).join();
    return out;
}

// The bundle on another file system than the staged update (a rename cannot cross): the update
// still goes in whole, links and all, and nothing is left beside the bundle.
TEST_F(UpdateInstallerTest, anUpdateStagedOnAnotherFileSystemGoesIn)
{
    auto install = [&] {
        makeBundle(bundle, "com.velmot.Velmot", "1");
        makeBundle(staged, "com.velmot.Velmot", "2");
        fs::create_symlink("MacOS/velmot", staged / "Contents/current");
        auto refused = UpdateInstaller::swap(staged, bundle);
        std::string beside;
        for (const auto& entry : fs::directory_iterator(bundle.parent_path()))
            beside += entry.path().filename().string() + " ";
        std::error_code error;
        return refused.value_or("installed") + " | " + read(bundle / "Contents/MacOS/velmot") + " | "
            + fs::read_symlink(bundle / "Contents/current", error).string() + " | " + beside;
    };
    const std::string expected = "installed | build 2 | MacOS/velmot | velmot.app ";
    fs::create_directories(bundle.parent_path());
    if (auto apart = onOwnFileSystem(bundle.parent_path(), install)) {
        EXPECT_EQ(*apart, expected);
        return;
    }
    // Without a mount namespace of its own the test plays the file system's refusal.
    platform::FaultPlan faults;
    faults.fail(staged, platform::FileOp::rename, EXDEV);
    platform::FileFaults::Scope scope(faults);
    EXPECT_EQ(install(), expected);
}

// Gives the tree at `item` to `uid`, links and all.
void giveTo(const fs::path& item, uid_t uid, gid_t gid)
{
    EXPECT_EQ(::lchown(item.c_str(), uid, gid), 0) << item;
    if (fs::is_directory(fs::symlink_status(item)))
        for (const auto& child : fs::directory_iterator(item))
            giveTo(child.path(), uid, gid);
}

std::string modeOf(const fs::path& item)
{
    struct stat info {};
    if (::lstat(item.c_str(), &info) != 0)
        return "missing";
    char text[8];
    std::snprintf(text, sizeof text, "%04o", info.st_mode & 07777);
    return text;
}

// A person who is not root installs an update whose folders are read-only, over a bundle whose
// folders are too, with the update staged on the bundle's file system or on another (a tmpfs),
// as the real helper run as "nobody". Modes stop nothing for root, so the case needs a user
// without privileges.
TEST_F(UpdateInstallerTest, aNormalUserInstallsReadOnlyFoldersWholeAndLeavesNoOldBundle)
{
    struct passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody || !fs::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "needs root, a user \"nobody\" and setpriv to run the helper as a normal user";
    struct statfs disk {}, memory {};
    ::statfs(env.home().c_str(), &disk);
    bool apart = ::statfs("/dev/shm", &memory) == 0 && memory.f_type != disk.f_type;
    if (!apart)
        std::cout << "[ NOTE     ] no tmpfs at /dev/shm apart from the home's file system: only the one-file-system case runs\n";
    struct Case {
        const char* name;
        bool acrossFileSystems;
        bool readOnlyUpdate;
    };
    const Case cases[] = {
        { "read-only update, on one file system", false, true },
        { "read-only update, across file systems", true, true },
        { "over a bundle with a read-only folder", false, false },
    };
    auto helper = fs::path(VELMOT_BUILD_DIR) / "VelmotInstaller";
    for (const auto& c : cases) {
        if (c.acrossFileSystems && !apart)
            continue;
        SCOPED_TRACE(c.name);
        fs::remove_all(env.home() / "Applications");
        fs::remove_all(env.home() / "Update");
        auto updates = c.acrossFileSystems ? fs::path(::mkdtemp(std::string("/dev/shm/velmot-update-XXXXXX").data()))
                                           : env.home() / "Update";
        ASSERT_FALSE(updates.empty());
        auto staged = updates / "velmot.app";
        makeBundle(bundle, "com.velmot.Velmot", "1");
        fs::create_directories(bundle / "Contents/Resources/Old");
        std::ofstream(bundle / "Contents/Resources/Old/sound.aiff") << "old";
        makeBundle(staged, "com.velmot.Velmot", "2");
        fs::create_directories(staged / "Contents/Frameworks/Kit");
        std::ofstream(staged / "Contents/Frameworks/Kit/kit.so") << "kit";
        fs::create_symlink("Kit/kit.so", staged / "Contents/Frameworks/current");
        giveTo(env.home(), nobody->pw_uid, nobody->pw_gid);
        giveTo(updates, nobody->pw_uid, nobody->pw_gid);
        for (const auto& folder : { bundle / "Contents/Resources/Old", bundle / "Contents/Resources" })
            fs::permissions(folder, fs::perms(0555));
        if (c.readOnlyUpdate)
            for (const auto& folder : { staged / "Contents/Frameworks/Kit", staged / "Contents/Frameworks", staged })
                fs::permissions(folder, fs::perms(0555));

        auto result = platform::PosixToolRunner().run("/usr/bin/setpriv",
            { "--reuid=" + std::to_string(nobody->pw_uid), "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups",
                "/usr/bin/env", "HOME=" + env.home().string(), helper.string(), endedPid(), staged.string(), bundle.string(),
                "stay" },
            platform::Stdio::pipe, platform::Stdio::pipe);
        if (result.status == 126 || result.status == 127)
            GTEST_SKIP() << "\"nobody\" may not run " << helper << ": " << result.err;
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(read(bundle / "Contents/MacOS/velmot"), "build 2");
        EXPECT_EQ(read(bundle / "Contents/Frameworks/current"), "kit");
        const std::string mode = c.readOnlyUpdate ? "0555" : "0755";
        EXPECT_EQ(modeOf(bundle), mode);
        EXPECT_EQ(modeOf(bundle / "Contents/Frameworks"), mode);
        EXPECT_EQ(modeOf(bundle / "Contents/Frameworks/Kit"), mode);
        std::vector<std::string> beside;
        for (const auto& entry : fs::directory_iterator(bundle.parent_path()))
            beside.push_back(entry.path().filename().string());
        EXPECT_EQ(beside, std::vector<std::string> { "velmot.app" });
        EXPECT_FALSE(fs::exists(staged));
        EXPECT_FALSE(fs::exists(env.home() / "Library/Logs/velmot.err.log")) << read(env.home() / "Library/Logs/velmot.err.log");
        fs::remove_all(bundle);
        if (c.acrossFileSystems)
            fs::remove_all(updates);
    }
}

// The person reads the agent's log, not the helper's output: a failed install is written there.
TEST_F(UpdateInstallerTest, theHelpersFailureReachesTheLog)
{
    makeBundle(bundle, "com.velmot.Velmot", "1");
    makeBundle(staged, "com.example.other", "2");
    auto result = platform::PosixToolRunner().run(fs::path(VELMOT_BUILD_DIR) / "VelmotInstaller",
        { endedPid(), staged.string(), bundle.string(), "stay" }, platform::Stdio::pipe, platform::Stdio::pipe);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("the staged update is not a Velmot bundle"), std::string::npos) << result.err;
    auto log = read(env.home() / "Library/Logs/velmot.err.log");
    EXPECT_NE(log.find("update: the installer could not install: the staged update is not a Velmot bundle: " + staged.string()),
        std::string::npos)
        << log;
    EXPECT_EQ(read(bundle / "Contents/MacOS/velmot"), "build 1");
}

} // namespace
} // namespace velmot
