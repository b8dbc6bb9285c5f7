/*
 * Exercises the login item end to end: its agent property list is written, read back, removed and
 * repaired, and the logs it names are cut down to size. The fixture supplies a simulated
 * environment, and the paths LoginItem computes are expected under that environment's home. The
 * launch check runs over a table of agent files with planned read errors and a kept log, and a
 * separate test maps its results to the note a person sees. Dictionaries are compared whole, so an
 * entry lost or added by mistake fails too.
 */
#include "FileHelpers.hpp"
#include "velmot/lifecycle/LoginItem.hpp"
#include "velmot/platform/FileFaults.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/PropertyList.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <cerrno>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace velmot {
namespace {

namespace fs = std::filesystem;
using platform::PropertyArray;
using platform::PropertyDict;
using Repair = LoginItem::Repair;

class LoginItemTest : public ::testing::Test {
protected:
    fs::path executableAt(const fs::path& path)
    {
        testing::writeFile(path, "#!/bin/sh\n");
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    // Members are initialised from top to bottom: home is taken from env and logs from home, so
    // this order has to stay.
    platform::sim::SimEnvironment env;
    fs::path home = env.home();
    fs::path logs = home / "Library" / "Logs";
};

TEST_F(LoginItemTest, theAgentDictionaryGoesThroughTheWriterAndReadsBackWhole)
{
    LoginItem::write("/Applications/velmot.app/Contents/MacOS/velmot");
    EXPECT_EQ(LoginItem::plistURL(), home / "Library/LaunchAgents/com.velmot.Velmot.plist");
    auto read = PropertyList::parse(PrivateFile::read(LoginItem::plistURL()));
    ASSERT_TRUE(read);
    // A key newly written to the agent has to be added here as well. KeepAlive with SuccessfulExit
    // false makes launchd restart the program after a failing exit but not after exit status 0, so
    // a normal quit lasts until the next login.
    PropertyDict expected {
        { "Label", std::string("com.velmot.Velmot") },
        { "ProgramArguments",
            PropertyArray { std::string("/Applications/velmot.app/Contents/MacOS/velmot"), std::string("run"),
                std::string("--skip-doctor") } },
        { "RunAtLoad", true },
        { "KeepAlive", PropertyDict { { "SuccessfulExit", false } } },
        { "ProcessType", std::string("Interactive") },
        { "StandardOutPath", (logs / "velmot.out.log").string() },
        { "StandardErrorPath", (logs / "velmot.err.log").string() },
    };
    EXPECT_EQ(*read, platform::PropertyValue(expected));
    EXPECT_TRUE(fs::is_directory(logs));

    LoginItem::set(false, false, std::nullopt);
    EXPECT_FALSE(fs::exists(LoginItem::plistURL()));
    // Off again with no file: nothing happens, nothing is thrown.
    EXPECT_NO_THROW(LoginItem::set(false, false, std::nullopt));
}

TEST_F(LoginItemTest, turningItOnFromATemporaryPlaceOrWithoutAnExecutableThrows)
{
    try {
        // The true second argument outweighs the executable passed with it: MoveFirst is thrown
        // although a path is given.
        LoginItem::set(true, true, fs::path("/Volumes/Velmot/velmot.app/Contents/MacOS/velmot"));
        // FAIL returns from the test at once, and an exception of another type passes the catch
        // and is reported as a failure by GoogleTest.
        FAIL() << "no MoveFirst";
    } catch (const LoginItem::MoveFirst& error) {
        EXPECT_STREQ(error.what(), "Move Velmot to Applications first, then turn this on.");
    }
    EXPECT_FALSE(fs::exists(LoginItem::plistURL()));
    try {
        LoginItem::set(true, false, std::nullopt);
        FAIL() << "no error";
    } catch (const CocoaError& error) {
        EXPECT_EQ(error.code(), CocoaError::kFileNoSuchFile);
    }
    EXPECT_FALSE(fs::exists(LoginItem::plistURL()));
    LoginItem::set(true, false, fs::path("/Applications/velmot.app/Contents/MacOS/velmot"));
    EXPECT_TRUE(fs::exists(LoginItem::plistURL()));
}

TEST_F(LoginItemTest, trimmingKeepsOneCopyAndEmptiesTheLogInPlace)
{
    // A size of 0 means the log is not created at all. The trimmed names are compared as an
    // ordered list, so the order of examination is part of the contract.
    struct Case {
        const char* name;
        size_t errBytes;
        size_t outBytes;
        std::vector<std::string> trimmed;
    };
    // The cap itself is allowed: 2,000,000 bytes stay, 2,000,001 are trimmed. Each log is judged
    // by its own size, since two at the cap add up to 4,000,000 and still stay.
    const Case cases[] = {
        { "both at the cap", 2'000'000, 2'000'000, {} },
        { "one byte past the cap", 2'000'001, 10, { "velmot.err.log" } },
        { "both past, in the order examined", 2'500'000, 3'000'000, { "velmot.err.log", "velmot.out.log" } },
        { "no logs at all", 0, 0, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(logs);
        fs::create_directories(logs);
        if (c.errBytes)
            testing::writeFile(logs / "velmot.err.log", std::string(c.errBytes, 'e'));
        if (c.outBytes)
            testing::writeFile(logs / "velmot.out.log", std::string(c.outBytes, 'o'));
        // This log is above the cap in each row but must keep its size and gain no copy: trimming
        // picks logs by name, not by whatever lies in the folder.
        testing::writeFile(logs / "tamsel.err.log", std::string(3'000'000, 't'));
        EXPECT_EQ(LoginItem::trimLogs(logs, 2'000'000), c.trimmed);
        for (const auto& name : c.trimmed) {
            EXPECT_EQ(fs::file_size(logs / name), 0u);
            EXPECT_EQ(fs::file_size(logs / (name + ".1")), name == "velmot.err.log" ? c.errBytes : c.outBytes);
        }
        EXPECT_EQ(fs::file_size(logs / "tamsel.err.log"), 3'000'000u);
        EXPECT_FALSE(fs::exists(logs / "tamsel.err.log.1"));
    }

    // The writer launchd holds open goes on at the start of the same file.
    fs::remove_all(logs);
    fs::create_directories(logs);
    testing::writeFile(logs / "velmot.err.log", std::string(2'000'001, 'a'));
    // Append mode sends each write to the current end of the file, so after the cut to 0 bytes the
    // text lands at offset 0. A writer without it would go on at its old offset and leave a hole
    // in front.
    std::ofstream writer(logs / "velmot.err.log", std::ios::app | std::ios::binary);
    // The inode number tells whether the log is still the same file. Had it been renamed and
    // created afresh, the open stream would write into the copy and the new log would stay empty.
    struct stat before {};
    ::stat((logs / "velmot.err.log").c_str(), &before);
    EXPECT_EQ(LoginItem::trimLogs(logs, 2'000'000), std::vector<std::string> { "velmot.err.log" });
    writer << "later" << std::flush;
    struct stat after {};
    ::stat((logs / "velmot.err.log").c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(testing::contents(logs / "velmot.err.log"), "later");

    // Trimming again replaces the older copy: one copy only.
    testing::writeFile(logs / "velmot.err.log", std::string(2'000'002, 'b'));
    EXPECT_EQ(LoginItem::trimLogs(logs, 2'000'000), std::vector<std::string> { "velmot.err.log" });
    // One byte longer and made of another letter, the second log cannot be confused with the first
    // copy of 2,000,001 times 'a'.
    EXPECT_EQ(testing::contents(logs / "velmot.err.log.1"), std::string(2'000'002, 'b'));
    EXPECT_FALSE(fs::exists(logs / "velmot.err.log.1.1"));
}

// A sparse log (a writer that seeked far past its end) is kept with its holes: its zeros are
// never written out, so a log of gigabytes neither stalls the start nor fills the disk.
TEST_F(LoginItemTest, trimmingASparseLogWritesOutNoHoles)
{
    fs::create_directories(logs);
    auto log = logs / "velmot.err.log";
    // 64 MiB, or 67,108,864 bytes. The file starts with 11 bytes of text, is stretched to
    // 67,108,859 and gets 5 more at the end, which makes exactly kSize with one long hole between.
    constexpr off_t kSize = off_t(64) << 20;
    testing::writeFile(log, "first line\n");
    ASSERT_EQ(::truncate(log.c_str(), kSize - 5), 0);
    {
        std::ofstream tail(log, std::ios::app | std::ios::binary);
        tail << "last\n";
    }
    EXPECT_EQ(LoginItem::trimLogs(logs, 2'000'000), std::vector<std::string> { "velmot.err.log" });
    auto kept = logs / "velmot.err.log.1";
    struct stat info {};
    ASSERT_EQ(::stat(kept.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, kSize);
    // st_blocks counts allocated units of 512 bytes, whereas st_size includes the holes. Two short
    // texts stay far below 1 MiB, while written-out zeros would take about 64 MiB. This needs a
    // file system that stores holes.
    EXPECT_LT(static_cast<int64_t>(info.st_blocks) * 512, int64_t(1) << 20) << "the holes were written out";
    std::ifstream copy(kept, std::ios::binary);
    std::string head(11, '\0'), tail(5, '\0');
    copy.read(head.data(), 11);
    copy.seekg(kSize - 5);
    copy.read(tail.data(), 5);
    EXPECT_EQ(head, "first line\n");
    EXPECT_EQ(tail, "last\n");
    EXPECT_EQ(fs::file_size(log), 0u);
}

TEST_F(LoginItemTest, theLaunchCheckRepointsOnlyAGoneCopyFromAnInstalledOne)
{
    auto installed = executableAt(home / "Applications/velmot.app/Contents/MacOS/velmot");
    auto other = executableAt(home / "Other/velmot.app/Contents/MacOS/velmot");
    auto gone = home / "Downloads/velmot.app/Contents/MacOS/velmot";
    // The Extra key and the log paths are not what write would produce. A repair that built the
    // dictionary anew, instead of changing the one it read, would lose them and fail the
    // comparison below.
    auto agent = [&](const fs::path& program) {
        auto dict = LoginItem::plist(program.string(), "/l/out.log", "/l/err.log");
        dict["Extra"] = std::string("kept");
        return PropertyList::xml(dict);
    };
    struct Case {
        const char* name;
        std::optional<std::string> file; // nothing: no agent file
        std::optional<fs::path> executable;
        bool installed;
        Repair outcome;
        bool changed;
        // The one line the log gets (a part of it); nothing: the log stays silent.
        std::optional<std::string> said = std::nullopt;
        bool unreadable = false;
    };
    // A missing file, a missing executable or contents without a usable program answer fine. So
    // does an agent that names this copy, while another copy that exists is reported and left
    // alone. For a gone program the installed flag decides: false gives elsewhere, true gives
    // repaired, the one outcome that rewrites the file.
    const Case cases[] = {
        { "no agent file", std::nullopt, installed, true, Repair::fine(), false },
        { "no executable", agent(gone), std::nullopt, true, Repair::fine(), false },
        { "not a property list", std::string("not a plist"), installed, true, Repair::fine(), false,
            "could not read the login item " + (home / "agent.plist").string() + ": " },
        { "unreadable", agent(gone), installed, true, Repair::fine(), false, "Input/output error", true },
        { "no program arguments", PropertyList::xml(PropertyDict { { "Label", std::string("x") } }), installed, true,
            Repair::fine(), false },
        { "arguments that are not all text",
            PropertyList::xml(PropertyDict { { "ProgramArguments", PropertyArray { std::string("a"), int64_t(1) } } }),
            installed, true, Repair::fine(), false },
        { "it names this copy", agent(installed), installed, true, Repair::fine(), false },
        { "it names another copy that exists", agent(other), installed, true, Repair::elsewhere(other.string()), false },
        { "it names a gone copy, this one runs from a disk image", agent(gone), installed, false,
            Repair::elsewhere(gone.string()), false },
        { "it names a gone copy, this one is installed", agent(gone), installed, true, Repair::repaired(gone.string()), true },
    };
    auto file = home / "agent.plist";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file);
        if (c.file)
            testing::writeFile(file, *c.file);
        platform::FaultPlan plan;
        platform::FileFaults::Scope faults(plan);
        if (c.unreadable)
            plan.fail(file, platform::FileOp::read, EIO);
        KeptLog log;
        EXPECT_EQ(LoginItem::repair(file, c.executable, c.installed, env.files()), c.outcome);
        plan.clear();
        std::vector<std::string> unread;
        for (const auto& line : log.lines())
            if (line.find("could not read") != std::string::npos)
                unread.push_back(line);
        if (c.said) {
            ASSERT_EQ(unread.size(), 1u);
            EXPECT_NE(unread[0].find(*c.said), std::string::npos) << unread[0];
        } else {
            // The message is evaluated only when the check fails, and then the list holds a line,
            // so front is not called on an empty vector.
            EXPECT_TRUE(unread.empty()) << unread.front();
        }
        if (!c.file) {
            EXPECT_FALSE(fs::exists(file));
            continue;
        }
        if (!c.changed) {
            // Raw text is compared, so writing the same dictionary out again in another layout
            // would count as a change.
            EXPECT_EQ(testing::contents(file), *c.file);
            continue;
        }
        auto expected = LoginItem::plist(installed.string(), "/l/out.log", "/l/err.log");
        expected["Extra"] = std::string("kept");
        EXPECT_EQ(PropertyList::parse(testing::contents(file)), platform::PropertyValue(expected));
        // The next launch finds it right.
        EXPECT_EQ(LoginItem::repair(file, installed, true, env.files()), Repair::fine());
    }
}

// The repair replaces the first program argument of a file a person may have edited by hand and
// writes the rest back as it read it.
TEST_F(LoginItemTest, aRepairedFileKeepsEveryOtherEntryAsItWasWritten)
{
    auto installed = executableAt(home / "Applications/velmot.app/Contents/MacOS/velmot");
    auto file = home / "agent.plist";
    auto gone = home / "Downloads/velmot.app/Contents/MacOS/velmot";
    // These entries are hard to carry through a rewrite. The carriage return, for one, must go out
    // as a character reference again, because an XML parser turns a bare one into a line feed.
    testing::writeFile(file, R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>Label</key><string>com.velmot.Velmot</string>
  <key>ProgramArguments</key><array><string>)" + gone.string() + R"(</string><string>run</string></array>
  <key>Edited</key><date>2026-03-02T09:00:00Z</date>
  <key>Note</key><string>first<!-- a remark -->second<![CDATA[ & third]]></string>
  <key>Lines</key><string>one&#13;two</string>
</dict></plist>)");
    auto before = PropertyList::parse(testing::contents(file));
    ASSERT_TRUE(before);

    EXPECT_EQ(LoginItem::repair(file, installed, true, env.files()), Repair::repaired(gone.string()));
    auto after = PropertyList::parse(testing::contents(file));
    ASSERT_TRUE(after);
    auto expected = *before->get<PropertyDict>();
    // The array had just two entries, so a repair that added the usual --skip-doctor would fail
    // here: missing defaults are not restored.
    expected["ProgramArguments"] = PropertyArray { installed.string(), std::string("run") };
    EXPECT_EQ(*after, platform::PropertyValue(expected));
    // Before and after would also agree if parsing dropped the same thing both times, so these
    // checks pin what the first parse has to yield.
    EXPECT_EQ(expected["Edited"], platform::PropertyValue(platform::PropertyDate { "2026-03-02T09:00:00Z" }));
    EXPECT_EQ(expected["Note"], platform::PropertyValue(std::string("firstsecond & third")));
    EXPECT_EQ(expected["Lines"], platform::PropertyValue(std::string("one\rtwo")));
}

TEST_F(LoginItemTest, pathsThatDifferInCaseAreTheSameOnlyWhereTheVolumeIgnoresCase)
{
    auto folder = home / "Apps";
    auto lower = executableAt(folder / "velmot.app/Contents/MacOS/velmot");
    auto upper = folder / "Velmot.app/Contents/MacOS/velmot";
    fs::create_symlink(lower, home / "link");

    EXPECT_TRUE(LoginItem::samePath(home / "link", lower, env.files()));
    EXPECT_TRUE(LoginItem::samePath(folder / "x/../velmot.app/Contents/MacOS/velmot", lower, env.files()));
    // The same pair differs here and matches once the folder is marked, so the answer comes from
    // the file layer passed in and not from a fixed rule about case.
    EXPECT_FALSE(LoginItem::samePath(upper, lower, env.files()));
    env.files().markCaseInsensitive(folder);
    EXPECT_TRUE(LoginItem::samePath(upper, lower, env.files()));
    EXPECT_FALSE(LoginItem::samePath(home / "Other/velmot", lower, env.files()));

    // The agent file that names the other spelling is left alone.
    auto file = home / "agent.plist";
    // The mark set above is still in force. Were the spellings taken for different paths, the
    // upper one could look like a gone copy and the file would be rewritten.
    auto text = PropertyList::xml(LoginItem::plist(upper.string(), "/o", "/e"));
    testing::writeFile(file, text);
    EXPECT_EQ(LoginItem::repair(file, lower, true, env.files()), Repair::fine());
    EXPECT_EQ(testing::contents(file), text);
}

TEST_F(LoginItemTest, theGeneralPanesNoteFollowsTheLaunchCheck)
{
    // A fine result gives no note at all, not an empty text. In the repaired note the new place
    // comes from the second argument and the old one from the result.
    const std::pair<Repair, std::optional<std::string>> cases[] = {
        { Repair::fine(), std::nullopt },
        { Repair::repaired("/Users/x/Downloads/velmot.app/Contents/MacOS/velmot"),
            "Velmot was moved since this was turned on. It now opens from /Applications/velmot.app at login, not "
            "/Users/x/Downloads/velmot.app/Contents/MacOS/velmot." },
        { Repair::elsewhere("/Other/velmot"), "At login this opens the copy of Velmot at /Other/velmot, not this one." },
    };
    for (const auto& [outcome, note] : cases)
        EXPECT_EQ(LoginItem::startupNote(outcome, "/Applications/velmot.app"), note);
}

} // namespace
} // namespace velmot
