/*
 * Checks what a process can learn about itself and its bundle: ids, parent, executable and
 * arguments from the kernel, then the bundle's path, identifier and information list. Where the
 * running test is the subject, the expected values come from system calls and /proc/self/exe.
 * Elsewhere they come from made-up paths, or from property lists written into a temporary home.
 * Bundle lookups work on the executable's path alone, so the programs named in those cases need
 * not exist.
 */
#include "velmot/platform/PropertyList.hpp"
#include "velmot/platform/posix/PosixProcessInfo.hpp"
#include "velmot/platform/posix/ProcessBundle.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "FileHelpers.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace velmot::platform::posix {
namespace {

namespace fs = std::filesystem;

TEST(ProcessFactsTest, thisProcessAsTheKernelKnowsIt)
{
    PosixProcessInfo process;
    EXPECT_EQ(process.pid(), ::getpid());
    EXPECT_EQ(process.uid(), ::getuid());
    EXPECT_EQ(process.parentOf(process.pid()), ::getppid());
    EXPECT_EQ(process.executablePathOf(process.pid()), fs::read_symlink("/proc/self/exe").string());
    auto arguments = process.rawArguments();
    ASSERT_FALSE(arguments.empty());
    // Only the file names are compared: the first argument is whatever the caller passed, possibly
    // a relative path, while the link in /proc is absolute.
    EXPECT_EQ(fs::path(arguments.front()).filename(), fs::read_symlink("/proc/self/exe").filename());

    // The parent of a parent, up to the first process, which has none of its own.
    EXPECT_EQ(process.parentOf(1), 0);
    // Neither zero nor a negative number names a process to look up, so there is no answer to
    // give.
    EXPECT_FALSE(process.parentOf(0));
    EXPECT_FALSE(process.parentOf(-5));
    EXPECT_FALSE(process.executablePathOf(-5));
}

TEST(ProcessFactsTest, theBundleFollowsTheExecutablesPlace)
{
    struct Case {
        std::string_view name;
        fs::path executable;
        fs::path bundle;
    };
    // The app folder counts as the bundle only for an executable in X.app/Contents/MacOS;
    // otherwise the bundle is the executable's own folder. So /opt/x/Contents/MacOS/velmot stays
    // at /opt/x/Contents/MacOS, as x does not end in .app, and the last case gives velmot.app
    // merely because that is the parent folder.
    const Case cases[] = {
        { "in an app bundle", "/Applications/velmot.app/Contents/MacOS/velmot", "/Applications/velmot.app" },
        { "bare", "/home/a/src/velmot/.build/release/velmot", "/home/a/src/velmot/.build/release" },
        { "MacOS folder outside an app", "/opt/x/Contents/MacOS/velmot", "/opt/x/Contents/MacOS" },
        { "app without Contents", "/Applications/velmot.app/velmot", "/Applications/velmot.app" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bundlePathOf(c.executable), c.bundle);
        EXPECT_EQ(ProcessBundle(c.executable).bundlePath(), c.bundle);
    }
    // Built without a path, the bundle takes the running program's own.
    ProcessBundle own;
    EXPECT_EQ(own.executablePath(), fs::read_symlink("/proc/self/exe"));
    EXPECT_EQ(own.identifier(), "com.velmot.Velmot");
}

TEST(ProcessFactsTest, anAppBundleReadsItsOwnInformationList)
{
    sim::TemporaryHome home;
    fs::path app = home.path() / "Applications/velmot.app";
    testing::writeFile(app / "Contents/Info.plist",
        PropertyList::xml(PropertyDict {
            { "CFBundleIdentifier", std::string("com.velmot.Velmot") },
            { "CFBundleVersion", std::string("412") },
        }));
    ProcessBundle bundled(app / "Contents/MacOS/velmot");
    EXPECT_EQ(bundled.info("CFBundleVersion"), PropertyValue(std::string("412")));
    // A key missing from a list that reads stays absent. The built-in list has this key but does
    // not fill the gap, so a bundle never shows a mix of its own values and built-in ones.
    EXPECT_TRUE(bundled.info("CFBundleShortVersionString").isAbsent());

    // Outside a bundle, or with an information list that does not read, the built-in one answers.
    testing::writeFile(home.path() / "Broken.app/Contents/Info.plist", "garbage");
    for (const fs::path& executable : { home.path() / "bin/velmot", home.path() / "Broken.app/Contents/MacOS/velmot" }) {
        ProcessBundle bundle(executable);
        EXPECT_EQ(bundle.info("CFBundleIdentifier"), PropertyValue(std::string("com.velmot.Velmot")));
        EXPECT_FALSE(bundle.info("CFBundleVersion").isAbsent());
    }
}

TEST(ProcessFactsTest, anotherBundlesIdentifierAndTheBuiltInList)
{
    sim::TemporaryHome home;
    struct Case {
        std::string_view name;
        std::optional<std::string> infoPlist; // nothing: none written
        // Nothing where the identifier is missing, is not text or cannot be read.
        std::optional<std::string> identifier;
    };
    const Case cases[] = {
        { "ours", PropertyList::xml(PropertyDict { { "CFBundleIdentifier", std::string("com.velmot.Velmot") } }),
            "com.velmot.Velmot" },
        { "another app's", PropertyList::xml(PropertyDict { { "CFBundleIdentifier", std::string("com.example.x") } }),
            "com.example.x" },
        { "an identifier that is not text", PropertyList::xml(PropertyDict { { "CFBundleIdentifier", int64_t(3) } }),
            std::nullopt },
        { "no identifier", PropertyList::xml(PropertyDict {}), std::nullopt },
        { "not a property list", std::string("garbage"), std::nullopt },
        { "a folder that is not a bundle", std::nullopt, std::nullopt },
    };
    // One bundle object asks about all the folders, so the answers must come from the folder
    // passed in. Unlike info(), this lookup does not fall back to the built-in list; if it did, a
    // broken app would pass for this one.
    ProcessBundle own;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's name is also the folder's name, so each case needs a name of its own to keep
        // its list apart.
        auto app = home.path() / (std::string(c.name) + ".app");
        fs::create_directories(app);
        if (c.infoPlist)
            testing::writeFile(app / "Contents/Info.plist", *c.infoPlist);
        EXPECT_EQ(own.identifierOfBundleAt(app), c.identifier);
    }

    // The list built into the program: the bundle builder passes it into every bundle. The
    // updater's settings ride along (a number and two switches among them).
    std::vector<std::string> keys;
    // Compared as a sequence, which pins the keys and their alphabetical order: a key added to the
    // built-in list has to be added here in its place.
    for (const auto& [key, value] : builtInInfo())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string> { "CFBundleDisplayName", "CFBundleExecutable", "CFBundleIdentifier",
                        "CFBundleName", "CFBundleShortVersionString", "CFBundleVersion", "LSMinimumSystemVersion",
                        "NSInputMonitoringUsageDescription", "NSMicrophoneUsageDescription", "VelmotUpdateCheckInterval",
                        "VelmotUpdateFeedURL", "VelmotUpdatePublicKey", "VelmotUpdateRequireSignedFeed",
                        "VelmotUpdateVerifyBeforeExtraction" }));
    // This asks only that the values are text; what they say is not compared.
    for (const char* key : { "CFBundleIdentifier", "CFBundleShortVersionString", "NSMicrophoneUsageDescription",
             "VelmotUpdateFeedURL", "VelmotUpdatePublicKey" })
        EXPECT_TRUE(builtInInfo().at(key).get<std::string>()) << key;
    EXPECT_EQ(builtInInfo().at("LSMinimumSystemVersion"), PropertyValue(std::string("26.0")));
}

} // namespace
} // namespace velmot::platform::posix
