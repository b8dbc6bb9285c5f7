/*
 * Checks a defaults store that keeps its values in one XML property list under the home directory,
 * remembers what it last read, and rewrites the whole file at a change. The tests drive it through
 * set, get and remove, then look at the file itself to tell what reached the disk from what the
 * object only remembers. Failures come from a FaultPlan, which acts while a FileFaults::Scope on
 * it is open, and KeptLog collects the lines logged meanwhile. The StateWrites::stopped flag is
 * shared by the whole process, so the fixture puts it back after each test.
 */
#include "velmot/platform/posix/PlistUserDefaults.hpp"

#include "velmot/platform/FileFaults.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/platform/PropertyList.hpp"
#include "velmot/platform/StateWrites.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "FileHelpers.hpp"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace velmot::platform::posix {
namespace {

namespace fs = std::filesystem;
using testing::contents;
using testing::setModified;
using testing::writeFile;

class PlistUserDefaultsTest : public ::testing::Test {
protected:
    // Two tests below set this flag. Left on, it would keep every later test's changes off the
    // disk.
    void TearDown() override { platform::StateWrites::stopped = false; }

    // Spelled out here and not asked of the class, so a change of the standard place fails these
    // tests.
    fs::path file() const { return home_.path() / "Library/Preferences/com.velmot.Velmot.plist"; }

    // Built with the fixture, before a test body runs, so that each PlistUserDefaults made there
    // finds this home and not the user's own.
    sim::TemporaryHome home_;
};

TEST_F(PlistUserDefaultsTest, keepsValuesInTheStandardOwnerOnlyFile)
{
    PlistUserDefaults defaults;
    EXPECT_TRUE(defaults.get("velmot.settings.pane").isAbsent());
    // A read of a missing file creates nothing; the first set does.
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
    // The dictionary is copied with the two keys already set, so the outside write adds one key
    // and loses none.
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
    // The set comes before the reads below, so what they return has been through a rewrite of the
    // file.
    defaults.set("velmot.tip.pasteShown", true);
    EXPECT_EQ(defaults.get("velmot.update.lastCheckTime"), PropertyValue(PropertyDate { "2026-03-01T08:00:00Z" }));
    EXPECT_EQ(defaults.get("NSWindow Frame velmot.settings"), PropertyValue(std::string("120 300 640 480")));
    // XML reads a bare carriage return as a line feed. This one survives the rewrite only if it is
    // written as a character reference again.
    EXPECT_EQ(defaults.get("note"), PropertyValue(std::string("a\rb")));
    EXPECT_EQ(defaults.get("velmot.tip.pasteShown"), PropertyValue(true));
}

TEST_F(PlistUserDefaultsTest, removingWhatIsNotThereWritesNothing)
{
    PlistUserDefaults defaults;
    defaults.remove("NSWindow Frame velmot.hub");
    EXPECT_FALSE(fs::exists(file()));
}

// The body goes in as markup and is not escaped, so callers pass finished elements.
std::string wrapped(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>\n";
}

// Puts arrays inside one another under a single key: a depth of 2 gives
// <array><array></array></array>. The plist and dict elements around them come on top of the
// depth.
std::string nested(int depth)
{
    std::string body;
    for (int i = 0; i < depth; ++i)
        body += "<array>";
    for (int i = 0; i < depth; ++i)
        body += "</array>";
    return wrapped("<dict><key>deep</key>" + body + "</dict>");
}

// What this program cannot read may still be someone's: the next change moves it aside under a
// dated name, says so in the log, and starts the file again.
TEST_F(PlistUserDefaultsTest, aFileThatDoesNotReadIsSetAsideBeforeTheNextChange)
{
    // The length is passed because the bytes contain zeros; without it the string would end at the
    // first of them.
    const std::string binary(
        "\x62\x70\x6c\x69\x73\x74\x30\x30\xd1\x01\x02\x5f\x10\x17\x53\x55\x45\x6e\x61\x62\x6c\x65\x41\x75\x74\x6f\x6d"
        "\x61\x74\x69\x63\x43\x68\x65\x63\x6b\x73\x09\x08\x0b\x25\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00"
        "\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x26",
        73);
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Some of these are sound property lists that still do not read here: a binary one, one nested
    // 300 arrays deep, and one whose root is an array and so has no keys. The integer is 2^63
    // itself, one more than a signed 64-bit number can hold, and 17 << 20 makes a string of
    // 17,825,792 characters.
    const Case cases[] = {
        { "a binary property list", binary },
        { "a <uid>", wrapped("<dict><key>ref</key><uid>3</uid></dict>") },
        { "nested 300 deep", nested(300) },
        { "17 MB", wrapped("<dict><key>big</key><string>" + std::string(17 << 20, 'x') + "</string></dict>") },
        { "an integer past 2^63", wrapped("<dict><key>n</key><integer>9223372036854775808</integer></dict>") },
        { "not a property list", "not a property list" },
        { "an array at the root", wrapped("<array><string>a</string></array>") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the copy set aside by the case before, which would otherwise be counted with this
        // one's.
        fs::remove_all(file().parent_path());
        writeFile(file(), c.bytes);
        PlistUserDefaults defaults;
        EXPECT_TRUE(defaults.get("velmot.settings.pane").isAbsent());
        // Opened after the first get, so the single line expected below is logged by the change
        // and not by that read.
        KeptLog log;
        defaults.set("velmot.update.lastCheckTime", PropertyDate { "2026-03-01T08:00:00Z" });

        std::vector<fs::path> aside;
        for (const auto& entry : fs::directory_iterator(file().parent_path()))
            if (entry.path().filename().string().starts_with("com.velmot.Velmot.plist.bad-"))
                aside.push_back(entry.path());
        ASSERT_EQ(aside.size(), 1u);
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts on a mismatch, 17
        // MB each in one case.
        EXPECT_TRUE(contents(aside[0]) == c.bytes) << "what was there is kept whole";
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_NE(log.lines()[0].find("com.velmot.Velmot.plist did not read ("), std::string::npos) << log.lines()[0];
        EXPECT_NE(log.lines()[0].find("kept as " + aside[0].filename().string()), std::string::npos) << log.lines()[0];
        EXPECT_EQ(defaults.get("velmot.update.lastCheckTime"), PropertyValue(PropertyDate { "2026-03-01T08:00:00Z" }));
    }
}

// Where it cannot be moved aside, nothing is written over it, and the log says so.
TEST_F(PlistUserDefaultsTest, aFileThatDoesNotReadAndCannotBeMovedStaysAsItWas)
{
    writeFile(file(), "not a property list");
    PlistUserDefaults defaults;
    FaultPlan plan;
    // With the rename refused, the store has no way to keep the old bytes elsewhere, so it must
    // give up the write and not the file.
    plan.fail(file(), FileOp::rename, EACCES);
    KeptLog log;
    {
        FileFaults::Scope scope(plan);
        defaults.set("velmot.settings.pane", std::string("general"));
    }
    EXPECT_EQ(contents(file()), "not a property list");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("could not be set aside"), std::string::npos) << log.lines()[0];
}

// A key that another writer left with what XML cannot hold reads, once written, as the key it
// holds without it: a change to that key stands over it, whichever of the two sorts last.
TEST_F(PlistUserDefaultsTest, aChangeStandsOverAKeyThatIsTheSameOnceWritten)
{
    // EF BF BE and EF BF BF are U+FFFE and U+FFFF, which XML 1.0 does not allow. Once they are
    // left out, the second key equals the first and the third equals velmot.tip.pasteShown, so the
    // values set below compete with "About" and false for the same names.
    writeFile(file(), wrapped("<dict><key>velmot.settings.pane</key><string>General</string>"
                              "<key>velmot.settings.pane\xEF\xBF\xBE</key><string>About</string>"
                              "<key>\xEF\xBF\xBFvelmot.tip.pasteShown</key><false/></dict>"));
    PlistUserDefaults defaults;
    defaults.set("velmot.settings.pane", std::string("Model"));
    defaults.set("velmot.tip.pasteShown", true);
    EXPECT_EQ(defaults.get("velmot.settings.pane"), PropertyValue(std::string("Model")));
    EXPECT_EQ(defaults.get("velmot.tip.pasteShown"), PropertyValue(true));
    // Two entries and no more: the keys that became equal are merged, not written twice.
    EXPECT_EQ(PropertyList::parse(contents(file())),
        PropertyValue(PropertyDict { { "velmot.settings.pane", std::string("Model") }, { "velmot.tip.pasteShown", true } }));
}

// A large file parsed at every call would hold the main thread for a second each time: the file
// is read once, and again only once it has changed. A read that fails shows whether it was read.
TEST_F(PlistUserDefaultsTest, readsTheFileAgainOnlyWhenItHasChanged)
{
    writeFile(file(), wrapped("<dict><key>velmot.settings.pane</key><string>Model</string></dict>"));
    PlistUserDefaults defaults;
    EXPECT_EQ(defaults.get("velmot.settings.pane"), PropertyValue(std::string("Model")));

    FaultPlan plan;
    // From here a read of the file fails, so a value that still comes back inside the scope came
    // from memory.
    plan.fail(file(), FileOp::read, EIO);
    {
        FileFaults::Scope scope(plan);
        EXPECT_EQ(defaults.get("velmot.settings.pane"), PropertyValue(std::string("Model"))) << "read again";
        defaults.set("velmot.tip.pasteShown", true);
        EXPECT_EQ(defaults.get("velmot.tip.pasteShown"), PropertyValue(true)) << "its own change read again";
        EXPECT_EQ(defaults.get("velmot.settings.pane"), PropertyValue(std::string("Model")));
    }
    // Read from the disk after the scope: the set did write, and it carried the pane along from
    // memory, since the file could not be read at that moment.
    EXPECT_EQ(PropertyList::parse(contents(file())),
        PropertyValue(PropertyDict { { "velmot.settings.pane", std::string("Model") }, { "velmot.tip.pasteShown", true } }));

    // Its own change reads as the file holds it: what XML cannot hold is left out there too.
    {
        FileFaults::Scope scope(plan);
        // The bell character, 0x07, is not allowed in XML 1.0, so the key is stored as "note" and
        // the value as "ring". The key as it was passed in then finds nothing.
        defaults.set("note\a", std::string("ring\a"));
        EXPECT_TRUE(defaults.get("note\a").isAbsent());
        EXPECT_EQ(defaults.get("note"), PropertyValue(std::string("ring")));
    }
}

// Whatever another program changes is seen at the next call, however little tells the two files
// apart: the same size within the same second, or another file put in its place with the same
// size and times.
TEST_F(PlistUserDefaultsTest, aChangeFromOutsideIsSeenAtTheNextCall)
{
    const long second = 1767225600; // 2026-01-01 00:00:00 UTC
    // "Model" and "About" have five letters each, so their files are equally long and size cannot
    // tell them apart; "Dictation" makes a longer one.
    const auto listOf = [](const char* pane) {
        return wrapped(std::string("<dict><key>velmot.settings.pane</key><string>") + pane + "</string></dict>");
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        PropertyValue seen;
    };
    // Each case leaves the store a different clue. The first moves the time from 500 to 501
    // nanoseconds within one second, the second keeps size and time but brings a new inode, and
    // the third changes the size alone of those three. The last two must read as absent, not as
    // the value remembered from before.
    const Case cases[] = {
        { "rewritten in place a nanosecond later",
            [&](const fs::path& at) {
                writeFile(at, listOf("About"));
                setModified(at, second, 501);
            },
            std::string("About") },
        { "another file put in its place with the same times",
            [&](const fs::path& at) {
                // The new file is written while the old one still exists, so the two cannot share
                // an inode number, as they might if the old one were deleted first.
                writeFile(at.string() + ".new", listOf("About"));
                setModified(at.string() + ".new", second, 500);
                fs::rename(at.string() + ".new", at);
            },
            std::string("About") },
        { "grown in place with the same times",
            [&](const fs::path& at) {
                writeFile(at, listOf("Dictation"));
                setModified(at, second, 500);
            },
            std::string("Dictation") },
        { "removed", [](const fs::path& at) { fs::remove(at); }, PropertyValue() },
        { "no longer a list", [](const fs::path& at) { writeFile(at, "not a list"); }, PropertyValue() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(file(), listOf("Model"));
        setModified(file(), second, 500);
        PlistUserDefaults defaults;
        // This read fills the store's memory. Without it there would be nothing stale for the
        // change to uncover.
        ASSERT_EQ(defaults.get("velmot.settings.pane"), PropertyValue(std::string("Model")));
        c.change(file());
        EXPECT_EQ(defaults.get("velmot.settings.pane"), c.seen);
    }
}

// Change after change against a file that stays where it is says so once, not at every change; a
// file changed since is said again, once.
TEST_F(PlistUserDefaultsTest, aFileThatCannotBeSetAsideIsReportedOncePerVersion)
{
    struct Case {
        const char* name;
        std::string bytes;
        // When set, reading fails with this error although the bytes are a sound list, so the
        // reason logged must be the system's and not one about the format.
        std::optional<int> readError;
        std::string reason;
    };
    const Case cases[] = {
        { "not a list", "not a property list", std::nullopt, "not an XML property list this program reads" },
        { "not readable", wrapped("<dict/>"), EACCES, "Permission denied" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(file().parent_path());
        writeFile(file(), c.bytes);
        PlistUserDefaults defaults;
        FaultPlan plan;
        plan.fail(file(), FileOp::rename, EACCES);
        if (c.readError)
            plan.fail(file(), FileOp::read, *c.readError);
        // Open to the end of the case, so the changed file further down cannot be set aside
        // either.
        FileFaults::Scope scope(plan);
        KeptLog log;
        // Three changes against the same bytes may log one line between them.
        for (const char* pane : { "General", "Model", "About" })
            defaults.set("velmot.settings.pane", std::string(pane));
        EXPECT_EQ(contents(file()), c.bytes);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_NE(log.lines()[0].find("com.velmot.Velmot.plist did not read (" + c.reason + ") and could not be set aside"),
            std::string::npos)
            << log.lines()[0];

        // One more newline makes a new version that is just as unusable. The set and the remove
        // that follow add a single line together, which brings the log to two.
        writeFile(file(), c.bytes + "\n");
        defaults.set("velmot.settings.pane", std::string("General"));
        defaults.remove("velmot.settings.pane");
        EXPECT_EQ(log.lines().size(), 2u) << "the changed file, once";
    }
}

TEST_F(PlistUserDefaultsTest, aFailedWriteOrAnUninstallLeavesTheFileAsItWas)
{
    PlistUserDefaults defaults;
    defaults.set("velmot.settings.pane", std::string("general"));
    auto before = contents(file());

    FaultPlan plan;
    // The disk fills up during the write, so the old content survives only if the store does not
    // start by emptying the file.
    plan.fail(file().parent_path(), FileOp::write, ENOSPC);
    {
        FileFaults::Scope scope(plan);
        defaults.set("velmot.settings.pane", std::string("model"));
    }
    EXPECT_EQ(contents(file()), before);

    // The change that failed above is still waiting for a write that succeeds. While writes are
    // stopped, neither it nor the two new changes may reach the file.
    platform::StateWrites::stopped = true;
    defaults.set("velmot.settings.pane", std::string("model"));
    defaults.remove("velmot.settings.pane");
    EXPECT_EQ(contents(file()), before);
}

// A change the file cannot take holds for this process, as the system's defaults hold it, and is
// said once; the first write that succeeds afterwards carries every change held till then.
TEST_F(PlistUserDefaultsTest, aChangeThatCannotBeWrittenHoldsUntilAWriteSucceeds)
{
    struct Case {
        const char* name;
        std::optional<std::string> bytes; // the file before, when there is one
        FileOp op;
        int error;
        std::string told;
    };
    // The three cases stop a change at different steps: writing the new content, creating a file
    // for it, and moving an unreadable file out of the way. Only the last words its message
    // differently, as there the old file is the obstacle.
    const Case cases[] = {
        { "a full disk", wrapped("<dict/>"), FileOp::write, ENOSPC,
            "com.velmot.Velmot.plist could not be written (No space left on device): changes hold until Velmot quits" },
        { "a folder that takes no new file", std::nullopt, FileOp::create, EACCES,
            "com.velmot.Velmot.plist could not be written (Permission denied): changes hold until Velmot quits" },
        { "a file that does not read and cannot be set aside", "not a property list", FileOp::rename, EACCES,
            "com.velmot.Velmot.plist did not read (not an XML property list this program reads) and could not be set "
            "aside: left as it was, changes hold until Velmot quits" },
    };
    const PropertyValue checked(1.8e9);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(file().parent_path());
        // The second case writes no file beforehand, so nothing else here would make the folder.
        fs::create_directories(file().parent_path());
        if (c.bytes)
            writeFile(file(), *c.bytes);
        PlistUserDefaults defaults;
        FaultPlan plan;
        // Planned on the folder and not on the file, so that one plan serves a write, a create and
        // a rename inside it.
        plan.fail(file().parent_path(), c.op, c.error);
        KeptLog log;
        {
            FileFaults::Scope scope(plan);
            // The same change three times, then others: the log must still hold one line at the
            // end.
            for (int check = 0; check < 3; ++check)
                defaults.set("velmot.update.lastCheckTime", checked);
            defaults.set("velmot.settings.pane", std::string("Model"));
            EXPECT_EQ(defaults.get("velmot.update.lastCheckTime"), checked);
            EXPECT_EQ(defaults.get("velmot.settings.pane"), PropertyValue(std::string("Model")));
            defaults.remove("velmot.settings.pane");
            EXPECT_TRUE(defaults.get("velmot.settings.pane").isAbsent()) << "a removal holds too";
            EXPECT_EQ(c.bytes ? std::optional(contents(file())) : std::nullopt, c.bytes);
        }
        std::vector<std::string> told;
        // Cuts off whatever precedes the file name. A line without it gives npos, which substr
        // would throw on; min turns that into an empty string, which then fails the comparison.
        for (const auto& line : log.lines())
            told.push_back(line.substr(std::min(line.find("com.velmot"), line.size())));
        EXPECT_EQ(told, std::vector<std::string> { c.told });

        // The faults are over, so this unrelated change is the first that can be written. It must
        // bring the held check time with it, but not the pane, whose removal was held as well.
        defaults.set("velmot.tip.pasteShown", true);
        auto list = PropertyList::parse(contents(file()));
        ASSERT_TRUE(list && list->get<PropertyDict>());
        EXPECT_EQ(*list->get<PropertyDict>(),
            (PropertyDict { { "velmot.tip.pasteShown", true }, { "velmot.update.lastCheckTime", checked } }));
    }
}

TEST_F(PlistUserDefaultsTest, removingTheDomainDeletesTheFileEvenWhileWritesAreStopped)
{
    PlistUserDefaults defaults;
    defaults.set("velmot.settings.pane", std::string("model"));
    ASSERT_TRUE(fs::exists(file()));
    // The name of another domain must leave this file alone.
    defaults.removePersistentDomain("com.other.App");
    EXPECT_TRUE(fs::exists(file()));

    FaultPlan faults;
    FileFaults::Scope scope(faults);
    // The count of 1 makes only the first deletion fail, so the second can succeed with the scope
    // still open. The fault is added after the scope was opened and still counts.
    faults.fail(file(), FileOp::remove, EACCES, 1);
    defaults.removePersistentDomain("com.velmot.Velmot");
    EXPECT_TRUE(fs::exists(file()));

    // Stopping writes holds back set and remove, but must not hold back deleting the whole domain.
    platform::StateWrites::stopped = true;
    defaults.removePersistentDomain("com.velmot.Velmot");
    EXPECT_FALSE(fs::exists(file()));
    // The remembered value has to go with the file, or the deleted setting would live on in this
    // process.
    EXPECT_TRUE(defaults.get("velmot.settings.pane").isAbsent());
}

} // namespace
} // namespace velmot::platform::posix
