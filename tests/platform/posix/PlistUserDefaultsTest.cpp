#include "velmot/platform/posix/PlistUserDefaults.hpp"

#include "velmot/platform/FileFaults.hpp"
#include "velmot/platform/PropertyList.hpp"
#include "velmot/platform/StateWrites.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "FileHelpers.hpp"

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace velmot::platform::posix {
namespace {

namespace fs = std::filesystem;
using testing::contents;
using testing::writeFile;

class PlistUserDefaultsTest : public ::testing::Test {
protected:
    void TearDown() override { platform::StateWrites::stopped = false; }

    fs::path file() const { return home_.path() / "Library/Preferences/com.velmot.Velmot.plist"; }

    sim::TemporaryHome home_;
};

TEST_F(PlistUserDefaultsTest, keepsValuesInTheStandardOwnerOnlyFile)
{
    PlistUserDefaults defaults;
    EXPECT_TRUE(defaults.get("velmot.settings.pane").isAbsent());
    EXPECT_FALSE(fs::exists(file()));

    defaults.set("velmot.settings.pane", std::string("model"));
    defaults.set("velmot.tip.pasteShown", true);
    EXPECT_EQ(defaults.get("velmot.settings.pane"), PropertyValue(std::string("model")));
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Another process's change is seen at the next read.
    auto list = PropertyList::parse(contents(file()));
    ASSERT_TRUE(list);
    auto dict = *list->get<PropertyDict>();
    dict["NSWindow Frame velmot.hub"] = std::string("1 2 3 4");
    writeFile(file(), PropertyList::xml(PropertyValue(dict)));
    EXPECT_EQ(defaults.get("NSWindow Frame velmot.hub"), PropertyValue(std::string("1 2 3 4")));

    defaults.remove("NSWindow Frame velmot.hub");
    EXPECT_TRUE(defaults.get("NSWindow Frame velmot.hub").isAbsent());
    EXPECT_EQ(defaults.get("velmot.tip.pasteShown"), PropertyValue(true));
}

// Every set rewrites the whole file: what another writer or a hand edit left in it comes back whole.
TEST_F(PlistUserDefaultsTest, aChangeKeepsEveryOtherValueAsItWasWritten)
{
    writeFile(file(), R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>velmot.update.lastCheckTime</key><date>2026-03-01T08:00:00Z</date>
  <key>NSWindow Frame velmot.settings</key><string>120 300 <!-- edited -->640 480</string>
  <key>note</key><string>a&#13;b</string>
</dict></plist>)");
    PlistUserDefaults defaults;
    defaults.set("velmot.tip.pasteShown", true);
    EXPECT_EQ(defaults.get("velmot.update.lastCheckTime"), PropertyValue(PropertyDate { "2026-03-01T08:00:00Z" }));
    EXPECT_EQ(defaults.get("NSWindow Frame velmot.settings"), PropertyValue(std::string("120 300 640 480")));
    EXPECT_EQ(defaults.get("note"), PropertyValue(std::string("a\rb")));
    EXPECT_EQ(defaults.get("velmot.tip.pasteShown"), PropertyValue(true));
}

TEST_F(PlistUserDefaultsTest, removingWhatIsNotThereWritesNothing)
{
    PlistUserDefaults defaults;
    defaults.remove("NSWindow Frame velmot.hub");
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(PlistUserDefaultsTest, aBrokenFileReadsEmptyAndIsReplacedAtTheNextChange)
{
    writeFile(file(), "not a property list");
    PlistUserDefaults defaults;
    EXPECT_TRUE(defaults.get("velmot.settings.pane").isAbsent());
    defaults.set("velmot.settings.pane", std::string("general"));
    EXPECT_EQ(defaults.get("velmot.settings.pane"), PropertyValue(std::string("general")));
}

TEST_F(PlistUserDefaultsTest, aFailedWriteOrAnUninstallLeavesTheFileAsItWas)
{
    PlistUserDefaults defaults;
    defaults.set("velmot.settings.pane", std::string("general"));
    auto before = contents(file());

    FaultPlan plan;
    plan.fail(file().parent_path(), FileOp::write, ENOSPC);
    {
        FileFaults::Scope scope(plan);
        defaults.set("velmot.settings.pane", std::string("model"));
    }
    EXPECT_EQ(contents(file()), before);

    platform::StateWrites::stopped = true;
    defaults.set("velmot.settings.pane", std::string("model"));
    defaults.remove("velmot.settings.pane");
    EXPECT_EQ(contents(file()), before);
}

TEST_F(PlistUserDefaultsTest, removingTheDomainDeletesTheFileEvenWhileWritesAreStopped)
{
    PlistUserDefaults defaults;
    defaults.set("velmot.settings.pane", std::string("model"));
    ASSERT_TRUE(fs::exists(file()));
    defaults.removePersistentDomain("com.other.App");
    EXPECT_TRUE(fs::exists(file()));

    FaultPlan faults;
    FileFaults::Scope scope(faults);
    faults.fail(file(), FileOp::remove, EACCES, 1);
    defaults.removePersistentDomain("com.velmot.Velmot");
    EXPECT_TRUE(fs::exists(file()));

    platform::StateWrites::stopped = true;
    defaults.removePersistentDomain("com.velmot.Velmot");
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_TRUE(defaults.get("velmot.settings.pane").isAbsent());
}

} // namespace
} // namespace velmot::platform::posix
