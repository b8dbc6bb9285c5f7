/*
 * Runs the update framework against servers on this machine, from the signed feed to the staged or
 * refused build. Some tests call fetchFeed and hand its item to fetchArchive; others call start,
 * whose checks run as the simulated loop is run and show up as delegate calls, alerts and log
 * lines. The fixture ties the simulated bundle, the signing key and the feed server together, so a
 * test first publishes or changes the bundle's information and then makes its framework.
 * StateWrites::stopped is shared by the whole process, so a test that sets it has to put it back.
 */
#include "velmot/platform/UpdateArchive.hpp"
#include "velmot/platform/UpdateFeed.hpp"
#include "velmot/platform/UpdateFramework.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include "Eventually.hpp"
#include "RawServer.hpp"
#include "UpdateFixtures.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/platform/StateWrites.hpp"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <gtest/gtest.h>

namespace velmot {
namespace {

using namespace std::chrono_literals;
using platform::UpdateChoice;
using platform::UpdateFramework;
using platform::UpdateItem;
using loopback::Answer;
using test::Entry;
using test::FeedServer;
using test::KeyPair;
using loopback::LoopbackServer;
using test::tarOf;
namespace fs = std::filesystem;

// An information list naming the build as `build`, written as it stands in a property list.
std::string infoNaming(const std::string& build)
{
    // The argument goes in as markup, not as text, so a case can give the build another type or
    // leave the key out altogether.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>com.velmot.Velmot</string>"
        + build + "</dict></plist>";
}
std::string infoOfBuild(const std::string& build)
{
    // The build is not escaped, so a character reference such as the one for a control character
    // reaches the property list reader as a reference.
    return infoNaming("<key>CFBundleVersion</key><string>" + build + "</string>");
}

// Build 2, as the tests' feeds offer it.
const std::vector<Entry> kBundle = {
    { Entry::folder, "velmot.app/", "" },
    { Entry::file, "velmot.app/Contents/Info.plist", infoOfBuild("2") },
    { Entry::file, "velmot.app/Contents/MacOS/velmot", "new build" },
    { Entry::symlink, "velmot.app/Contents/Current", "MacOS" },
};

// Each test starts as running build 1, with the feed address and public key of its own server and
// key pair in the bundle, so a feed published with key_ verifies and its build 2 is newer.
class UpdateFrameworkTest : public ::testing::Test {
protected:
    UpdateFrameworkTest()
    {
        env_.bundle().setInfo("CFBundleVersion", std::string("1"));
        env_.bundle().setInfo(std::string(platform::UpdateSettings::kFeedURLKey), feeds_.url("/appcast.xml"));
        env_.bundle().setInfo(std::string(platform::UpdateSettings::kPublicKeyKey), key_.publicBase64());
    }
    // Makes a new framework for each call, so changes to the bundle's information have to come
    // before it. In framework().start(...) the framework is gone at the end of the statement, and
    // the controller has to work without it.
    UpdateFramework framework(platform::Seconds timeout = 10s) { return UpdateFramework(env_.platform(), timeout); }
    fs::path staging() const { return env_.home() / "staging"; }
    // A folder that was never made counts as empty: a refused fetch need not create it, and
    // is_empty would throw on it.
    bool stagingEmpty() const { return !fs::exists(staging()) || fs::is_empty(staging()); }

    platform::sim::SimEnvironment env_;
    KeyPair key_;
    FeedServer feeds_;
};

// Records the callbacks in order; implements all of them.
struct Delegate final : platform::UpdaterDelegate {
    std::vector<std::string> calls;
    platform::Task installNow;
    bool postpone = false;
    // Gives, for example, "found 2.0 2": the display version first, then the build.
    void validUpdateFound(const UpdateItem& item) override { calls.push_back("found " + item.displayVersion + " " + item.build); }
    bool willInstallOnQuit(const UpdateItem& item, platform::Task install) override
    {
        calls.push_back("onQuit " + item.build);
        installNow = std::move(install);
        return true;
    }
    void willInstallNow(const UpdateItem& item) override { calls.push_back("now " + item.build); }
    void userMadeChoice(UpdateChoice choice, const UpdateItem&) override
    {
        // Whatever is neither install nor skip is recorded as "later".
        calls.push_back(choice == UpdateChoice::install ? "install" : choice == UpdateChoice::skip ? "skip" : "later");
    }
    bool shouldPostponeRelaunch(const UpdateItem&, platform::Task) override
    {
        // The question is recorded before it is answered; with the default answer of false the
        // relaunch goes ahead, and "relaunch" follows in the calls.
        calls.push_back("postpone?");
        return postpone;
    }
    void willRelaunch() override { calls.push_back("relaunch"); }
    bool implements(std::string_view) const override { return true; }
};

TEST_F(UpdateFrameworkTest, aScheduledCheckFindsTheSignedUpdateAndStagesItForQuit)
{
    feeds_.publish(key_, "2", tarOf(kBundle));
    Delegate delegate;
    // Nobody asks for a check here: the defaults hold no time of a last check, so the scheduled
    // one is due at once and runs in runUntilIdle. The controller is declared after the delegate,
    // so it is destroyed first and cannot call a delegate that is gone.
    auto controller = framework().start(delegate);
    env_.runUntilIdle();
    // The whole list is compared, so it also shows that nothing was installed or relaunched: the
    // update only waits for the quit.
    EXPECT_EQ(delegate.calls, (std::vector<std::string> { "found 2.0 2", "onQuit 2" }));
    // This is the framework's own folder under the home, not the fixture's staging(), which tests
    // hand to fetchArchive themselves.
    auto staged = UpdateFramework::stagingFolder(env_.home()) / "velmot.app";
    std::ifstream executable(staged / "Contents/MacOS/velmot");
    // The empty braces stand for the end-of-stream iterator, so the whole file is read.
    std::string content((std::istreambuf_iterator<char>(executable)), {});
    EXPECT_EQ(content, "new build");
    EXPECT_TRUE(fs::is_symlink(staged / "Contents/Current"));
    // get gives a pointer, null when the key holds no double, so this shows that the check left
    // its time behind.
    EXPECT_NE(env_.defaults().get(UpdateFramework::lastCheckDefaultsKey()).get<double>(), nullptr);

    // The next scheduled check comes a day later.
    env_.advance(86399s);
    env_.runUntilIdle();
    // Counted after 86399 seconds, one short of a day; the 2 seconds that follow bring it to
    // 86401, and only requests made in them raise the count.
    auto before = feeds_.server().seen().size();
    env_.advance(2s);
    env_.runUntilIdle();
    EXPECT_GT(feeds_.server().seen().size(), before);
}

TEST_F(UpdateFrameworkTest, theFoundItemCarriesVersionBuildAndAddress)
{
    auto archive = tarOf(kBundle);
    feeds_.publish(key_, "2", archive);
    auto feed = framework().fetchFeed();
    // The streamed error is evaluated only when the assertion fails, so error() is not called on a
    // feed that was read.
    ASSERT_TRUE(feed) << feed.error();
    ASSERT_EQ(feed->items.size(), 1u);
    EXPECT_EQ(feed->items.front().displayVersion, "2.0");
    EXPECT_EQ(feed->items.front().build, "2");
    EXPECT_EQ(feed->items.front().fileURL, feeds_.url("/velmot-2.tar"));
    // The length is the archive's size in bytes, which a later download is held to.
    EXPECT_EQ(feed->items.front().length, archive.size());
}

TEST_F(UpdateFrameworkTest, aFeedThatIsNotExactlyTheSignedOneIsRefused)
{
    auto archive = tarOf(kBundle);
    // A valid key pair, but not the one whose public half is in the bundle.
    KeyPair stranger;
    struct Case {
        const char* name;
        std::function<void()> tamper;
    };
    const Case cases[] = {
        { "one byte changed", [&] {
             feeds_.publish(key_, "2", archive);
             // Only the feed's body is replaced; the signature served beside it is still the one
             // made for the published feed, so the two disagree.
             feeds_.put("/appcast.xml",
                 Answer(200, "<updates><item displayVersion=\"2.0\" build=\"3\"/></updates>", "application/xml"));
         } },
        { "signed by another key", [&] { feeds_.publish(stranger, "2", archive); } },
        { "no signature", [&] {
             feeds_.publish(key_, "2", archive);
             feeds_.put("/appcast.xml.sig", Answer(404));
         } },
        { "signature garbled", [&] {
             feeds_.publish(key_, "2", archive);
             feeds_.put("/appcast.xml.sig", Answer(200, "not base64!"));
         } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each tampering publishes anew before it replaces an answer, so what an earlier case put
        // on the server does not carry over.
        c.tamper();
        EXPECT_FALSE(framework().fetchFeed());
    }
}

TEST_F(UpdateFrameworkTest, aChangedOrEscapingArchiveIsRefusedWithNothingExtracted)
{
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        bool tamper = false;
        // The reason for the cases that name only their entries: those whose path or link leads
        // out of the staging folder.
        const char* why = "outside its folder";
        // Served with one more byte than the feed's length names.
        bool longer = false;
    };
    // Adds one entry to the end of a bundle that is otherwise accepted, so the refusal is down to
    // that entry, and the good entries ahead of it have to be gone as well.
    auto with = [](Entry extra) {
        auto entries = kBundle;
        entries.push_back(std::move(extra));
        return entries;
    };
    // Links are judged from the folder they lie in. From velmot.app/Contents, "../../../x" goes to
    // velmot.app, to staging and then above it. The link velmot.app/a/b/up to "../.." ends at
    // velmot.app, which is inside; the same link copied to velmot.app/esc ends above staging. In
    // the last case ".." stays inside from both places, so that archive is refused for the file
    // written through the link instead.
    const Case cases[] = {
        { "a changed byte", kBundle, true, "the update archive's signature does not match" },
        { "a byte more than its length", kBundle, false, "bytes long, not the", true },
        // The bundle's insides at the top, as `tar -C velmot.app .` makes them.
        { "no velmot.app folder",
            { { Entry::folder, "./", "" }, { Entry::file, "./Contents/Info.plist", "<plist/>" },
                { Entry::file, "./Contents/MacOS/velmot", "new build" } },
            false, "the update archive holds no velmot.app" },
        { "an absolute path", with({ Entry::file, "/tmp/velmot-escaped", "x" }) },
        { "a parent folder", with({ Entry::file, "velmot.app/../../escaped", "x" }) },
        { "an absolute link", with({ Entry::symlink, "velmot.app/out", "/etc" }) },
        { "a link climbing out", with({ Entry::symlink, "velmot.app/Contents/out", "../../../x" }) },
        { "a link climbing late", with({ Entry::symlink, "velmot.app/out", "Contents/../../../x" }) },
        { "a write through a link", with({ Entry::file, "velmot.app/Contents/Current/evil", "x" }), false,
            "through a link" },
        { "a hard link out", with({ Entry::hardlink, "velmot.app/hard", "../../etc/passwd" }) },
        // Inside from its own folder, but a hard link copies the link itself to the top.
        { "a hard link to a link",
            { { Entry::folder, "velmot.app/", "" }, { Entry::symlink, "velmot.app/a/b/up", "../.." },
                { Entry::hardlink, "velmot.app/esc", "velmot.app/a/b/up" } } },
        { "a hard link to a hard link to a link",
            { { Entry::folder, "velmot.app/", "" }, { Entry::symlink, "velmot.app/a/b/up", "../.." },
                { Entry::hardlink, "velmot.app/a/b/again", "velmot.app/a/b/up" },
                { Entry::hardlink, "velmot.app/esc", "velmot.app/a/b/again" } } },
        { "a write through a hard link to a link",
            { { Entry::folder, "velmot.app/", "" }, { Entry::symlink, "velmot.app/a/in", ".." },
                { Entry::hardlink, "velmot.app/a/b/in", "velmot.app/a/in" },
                { Entry::file, "velmot.app/a/b/in/evil", "x" } },
            false, "through a link" },
    };
    env_.bundle().setExecutable(env_.home() / "Applications/velmot.app/Contents/MacOS/velmot");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto archive = tarOf(c.entries);
        feeds_.publish(key_, "2", archive);
        if (c.tamper) {
            // Flips one bit after publishing. The size stays as the feed names it, so the length
            // check passes and the signature has to catch the change.
            archive[archive.size() / 3] ^= 1;
            feeds_.put("/velmot-2.tar", Answer(200, archive));
        }
        if (c.longer)
            feeds_.put("/velmot-2.tar", Answer(200, archive + "x"));
        auto feed = framework().fetchFeed();
        ASSERT_TRUE(feed) << feed.error();
        auto staged = framework().fetchArchive(feed->items.front(), staging());
        ASSERT_FALSE(staged);
        // Looks for a part of the sentence, as the rest may name the entry or the sizes concerned.
        EXPECT_NE(staged.error().find(c.why), std::string::npos) << staged.error();
        EXPECT_TRUE(stagingEmpty());
        // The absolute path would land here, outside the folder that the line above looks at.
        EXPECT_FALSE(fs::exists("/tmp/velmot-escaped"));
    }
}

// The feed and the archive are signed apart: a feed that offers a newer build over an archive of
// an older one (an old signed release served again) must not take the person back, and an archive
// whose own build is not the one offered is not installed either.
TEST_F(UpdateFrameworkTest, anArchiveWhoseBuildIsNotTheOfferedOneIsRefused)
{
    // The running build is 10 and the feed offers 20 in each case, so the archive's own build can
    // be below the one, between the two or above the other.
    env_.bundle().setInfo("CFBundleVersion", std::string("10"));
    auto archiveOf = [](const std::string& info) {
        return tarOf({ { Entry::folder, "velmot.app/", "" }, { Entry::file, "velmot.app/Contents/Info.plist", info },
            { Entry::file, "velmot.app/Contents/MacOS/velmot", "new build" } });
    };
    const std::string unwanted = " where the feed offered build 20: the update is not installed";
    struct Case {
        const char* name;
        std::string info;
        std::string why; // empty: installed
    };
    // Only a plain whole number is weighed as a build. "020" equals 20 and installs, and "4" is
    // below 10 and is called a downgrade. "5.0", " 5" and "+5" would also be below 10 but are
    // quoted as they stand, with no talk of a downgrade. 21 is newer than 10 and still refused,
    // since it is not the build offered. The control character is shown as a question mark.
    const Case cases[] = {
        { "the offered build", infoOfBuild("20"), "" },
        { "the offered build with a leading zero", infoOfBuild("020"), "" },
        { "an older build", infoOfBuild("4"), "the update archive holds build 4, older than the running build 10: a downgrade is not installed" },
        { "a number, not text", infoNaming("<key>CFBundleVersion</key><integer>1</integer>"),
            "the update archive holds a build that is not text (CFBundleVersion)" + unwanted },
        { "no build", infoNaming(""), "the update archive holds no build (its Info.plist has no CFBundleVersion)" + unwanted },
        { "a decimal fraction", infoOfBuild("5.0"), "the update archive holds build \"5.0\"" + unwanted },
        { "a leading space", infoOfBuild(" 5"), "the update archive holds build \" 5\"" + unwanted },
        { "a sign", infoOfBuild("+5"), "the update archive holds build \"+5\"" + unwanted },
        { "a newer build than offered", infoOfBuild("21"), "the update archive holds build \"21\"" + unwanted },
        { "a control character", infoOfBuild("20&#7;"), "the update archive holds build \"20?\"" + unwanted },
        { "no dictionary", "<plist/>",
            "the update archive holds no build (its Info.plist does not read: not a property list of a dictionary)" + unwanted },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The feed and the archive are both signed with the right key, so the only thing that can
        // be wrong is the build inside the archive.
        feeds_.publish(key_, "20", archiveOf(c.info));
        auto feed = framework().fetchFeed();
        ASSERT_TRUE(feed) << feed.error();
        auto staged = framework().fetchArchive(feed->items.front(), staging());
        if (c.why.empty()) {
            EXPECT_TRUE(staged) << staged.error();
            EXPECT_TRUE(fs::exists(staging() / "velmot.app/Contents/MacOS/velmot"));
            continue;
        }
        ASSERT_FALSE(staged);
        EXPECT_EQ(staged.error(), c.why);
        // The archive is well formed and its signature matches, so its files could have been
        // written before the build was compared; even so nothing may stay.
        EXPECT_TRUE(stagingEmpty());
    }
}

// The removal of the program's files begins while the archive is on its way.
TEST_F(UpdateFrameworkTest, anArchiveThatArrivesAfterRemovalBeganWritesNothing)
{
    feeds_.publish(key_, "2", tarOf(kBundle));
    // The feed has to be fetched before the server stalls, so that the archive's request is the
    // one left waiting.
    auto feed = framework().fetchFeed();
    ASSERT_TRUE(feed) << feed.error();
    fs::create_directories(staging() / "left-by-an-earlier-download");
    feeds_.server().stall();
    // Written by the download thread and read only after the join, so it needs no lock.
    std::optional<platform::Fetched<fs::path>> staged;
    std::thread download([&] { staged = framework().fetchArchive(feed->items.front(), staging()); });
    // The removal may begin only once the archive has been asked for; otherwise the download could
    // be refused before it started and the test would show nothing. The result is asserted after
    // the join, because leaving the test with the thread still running would end the process.
    bool asked = test::eventually([&] {
        auto seen = feeds_.server().seen();
        return std::any_of(seen.begin(), seen.end(), [](const auto& request) { return request.target == "/velmot-2.tar"; });
    });
    // As the uninstaller does: the switch first, then the files.
    platform::StateWrites::stopped = true;
    // The switch is already on, so when the server is released the download finds writing stopped
    // and the folder gone.
    fs::remove_all(staging());
    feeds_.server().release();
    download.join();
    // Put back before the first assertion that can leave the test, or later tests in the process
    // would find their writes stopped.
    platform::StateWrites::stopped = false;
    ASSERT_TRUE(asked);
    // The outer value says that the fetch returned at all; the inner one, on the next line, that
    // it was refused.
    ASSERT_TRUE(staged);
    EXPECT_FALSE(*staged);
    EXPECT_FALSE(fs::exists(staging())) << "the removed staging folder came back";
}

// The start's emptying of an unpack cut short sees the mark of a download under way, and that
// download ends, verified, before the emptying gets its turn: what it unpacked stays. With no
// download, what the cut-short unpack left goes.
TEST_F(UpdateFrameworkTest, theStartsEmptyingKeepsWhatADownloadVerifiedMeanwhile)
{
    feeds_.publish(key_, "2", tarOf(kBundle));
    auto feed = framework().fetchFeed();
    ASSERT_TRUE(feed) << feed.error();
    // The mark lies beside the staging folder, not in it: "staging.unfinished" next to "staging".
    const fs::path mark = staging().string() + ".unfinished";
    auto cutShort = [&] {
        fs::create_directories(staging() / "velmot.app/Contents/Resources/7");
        // Opening the stream creates the file, and it is closed again at the end of the statement;
        // the mark has no content.
        std::ofstream(mark).flush();
    };

    cutShort();
    std::optional<platform::Fetched<fs::path>> staged;
    // The last argument runs once the mark has been seen and before the emptying gets its turn, so
    // a whole download fits in between. If the mark is not seen it does not run and staged stays
    // empty.
    UpdateFramework::emptyUnfinished(staging(), {}, [&] { staged = framework().fetchArchive(feed->items.front(), staging()); });
    ASSERT_TRUE(staged) << "the emptying saw no mark";
    ASSERT_TRUE(*staged) << staged->error();
    EXPECT_TRUE(fs::exists(staging() / "velmot.app/Contents/MacOS/velmot")) << "the verified download was emptied";
    // The leftover is gone although the emptying held back: the download cleared the folder for
    // itself before it unpacked.
    EXPECT_FALSE(fs::exists(staging() / "velmot.app/Contents/Resources/7"));
    EXPECT_FALSE(fs::exists(mark));

    // The second half starts over without the verified download, so that only the leftover and its
    // mark are there.
    fs::remove_all(staging());
    cutShort();
    UpdateFramework::emptyUnfinished(staging());
    EXPECT_TRUE(stagingEmpty());
    EXPECT_FALSE(fs::exists(mark));
}

TEST_F(UpdateFrameworkTest, onlyANewerBuildIsOffered)
{
    struct Case {
        const char* running;
        std::vector<const char*> builds;
        std::optional<std::string> offered;
    };
    // Builds are compared as numbers, so 10 is newer than 9, and 1 is the same as 1.0. The newest
    // wins wherever it stands in the list: of 1, 3 and 2.9 it is 3. "413abc" is not offered to
    // build 412 although it begins with a larger number, and a build that is no number does not
    // keep a good one beside it from being offered.
    const Case cases[] = {
        { "2", { "1" }, std::nullopt },
        { "2", { "2" }, std::nullopt },
        { "2", { "1", "3", "2.9" }, "3" },
        { "9", { "10" }, "10" },
        { "119.9", { "120" }, "120" },
        { "1.0", { "1" }, std::nullopt },
        { "0", {}, std::nullopt },
        { "412", { "abc" }, std::nullopt },
        { "412", { "413abc", "-500", "" }, std::nullopt },
        { "412", { "abc", "413" }, "413" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.running);
        std::vector<UpdateItem> items;
        // Only the build differs between the items, so nothing else can decide which one is
        // chosen.
        for (auto* build : c.builds)
            items.push_back({ "v", build, std::nullopt, 0, "" });
        auto offered = platform::UpdateFeed::newest(items, c.running);
        EXPECT_EQ(offered ? std::optional(offered->build) : std::nullopt, c.offered);
    }
}

TEST_F(UpdateFrameworkTest, aFeedBuildThatIsNotANumberIsPassedByWithOneLine)
{
    env_.bundle().setInfo("CFBundleVersion", std::string("412"));
    // The feed is signed and served as usual, so it is the build's text alone that stops the
    // offer.
    feeds_.publish(key_, "abc", tarOf(kBundle));
    // Made before the start, so that it holds every line the check logs.
    KeptLog log;
    Delegate delegate;
    auto controller = framework().start(delegate);
    env_.runUntilIdle();
    EXPECT_TRUE(delegate.calls.empty());
    EXPECT_FALSE(fs::exists(UpdateFramework::stagingFolder(env_.home()) / "velmot.app"));
    // Each line is cut to begin at "update: ", so what the log puts before it does not matter. The
    // whole list is compared, so a second telling of the same item would fail.
    std::vector<std::string> told;
    for (const auto& line : log.lines())
        if (line.find("update: ") != std::string::npos)
            told.push_back(line.substr(line.find("update: ")));
    EXPECT_EQ(told, (std::vector<std::string> { "update: the feed's build \"abc\" of 2.0 is not a number; it is not offered",
                        "update: up to date: the feed offers no build newer than 412" }));
}

// An item the feed names but cannot offer is passed by with one line naming it and why, as a build
// that is not a number is, so the line that follows ("up to date") is not all the log says.
TEST_F(UpdateFrameworkTest, aFeedItemThatCannotBeOfferedIsNamedWithWhy)
{
    // One below the 596 of the items, so each of them would be newer if it were complete.
    env_.bundle().setInfo("CFBundleVersion", std::string("595"));
    const std::string address = "url=\"" + feeds_.url("/velmot-596.tar") + "\"";
    struct Case {
        const char* name;
        std::string item;
        std::string told;
    };
    // Each item lacks or garbles one thing, and the line names it by what is left: by build and
    // display version where both are there, by one of them where the other is absent.
    const Case cases[] = {
        { "an empty signature",
            "<item displayVersion=\"1.2\" build=\"596\"><archive " + address + " length=\"10\" signature=\"\"/></item>",
            "update: the feed's build \"596\" of 1.2 has an archive without its signature; it is not offered" },
        { "no signature", "<item displayVersion=\"1.2\" build=\"596\"><archive " + address + " length=\"10\"/></item>",
            "update: the feed's build \"596\" of 1.2 has an archive without its signature; it is not offered" },
        { "a length that is not a number",
            "<item displayVersion=\"1.2\" build=\"596\"><archive " + address + " length=\"ten\" signature=\"c2ln\"/></item>",
            "update: the feed's build \"596\" of 1.2 has an archive whose length is not a number; it is not offered" },
        { "no address", "<item displayVersion=\"1.2\" build=\"596\"><archive length=\"10\" signature=\"c2ln\"/></item>",
            "update: the feed's build \"596\" of 1.2 has an archive without its address; it is not offered" },
        { "no build", "<item displayVersion=\"1.2\"/>", "update: the feed's item of 1.2 has no build; it is not offered" },
        { "no display version", "<item build=\"596\"/>",
            "update: the feed's build \"596\" has no display version; it is not offered" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string feed = "<updates>" + c.item + "</updates>";
        feeds_.put("/appcast.xml", Answer(200, feed, "application/xml"));
        // Signed here by hand, over the exact text served, so the feed itself is accepted and only
        // its item is at fault.
        feeds_.put("/appcast.xml.sig", Answer(200, key_.sign(feed), "text/plain"));
        // The check of the case before left its time in the defaults; with it there the next
        // scheduled check would wait for a day.
        env_.defaults().remove(UpdateFramework::lastCheckDefaultsKey()); // a check at once
        KeptLog log;
        Delegate delegate;
        auto controller = framework().start(delegate);
        env_.runUntilIdle();
        EXPECT_TRUE(delegate.calls.empty());
        std::vector<std::string> told;
        for (const auto& line : log.lines())
            if (line.find("update: ") != std::string::npos)
                told.push_back(line.substr(line.find("update: ")));
        EXPECT_EQ(told, (std::vector<std::string> { c.told, "update: up to date: the feed offers no build newer than 595" }));
    }
}

// A public key that does not read is named as such, not blamed on the feed's signature; nothing
// is fetched with it.
TEST_F(UpdateFrameworkTest, aMalformedPublicKeyIsNamed)
{
    feeds_.publish(key_, "2", tarOf(kBundle));
    // The first is not base64 at all. The second is well-formed base64, but its eight characters
    // hold only 5 bytes, not 32.
    for (const char* key : { "not a key!", "c2hvcnQ=", "" }) {
        SCOPED_TRACE(key);
        env_.bundle().setInfo(std::string(platform::UpdateSettings::kPublicKeyKey), std::string(key));
        auto items = framework().fetchFeed();
        ASSERT_FALSE(items);
        EXPECT_EQ(items.error(), "the public key in VelmotUpdatePublicKey is malformed (not base64 of 32 bytes)");
    }
    // The feed published above is there to be had, so no request means that the key is read before
    // anything is sent.
    EXPECT_TRUE(feeds_.server().seen().empty());
}

TEST(UpdateVersionTest, comparesDottedNumbersPartByPart)
{
    struct Case {
        const char *a, *b;
        int order;
    };
    // Parts are compared from the left: 119 against 120 settles the first case, and the 9 is not
    // looked at. A part that one side lacks counts as 0, so 1.0 equals 1. Parts that are not
    // numbers are compared as text, and where they are equal the next part decides, as with 1.a.3
    // and 1.a.2.
    const Case cases[] = {
        { "119.9", "120", -1 }, { "10", "9", 1 }, { "1.0", "1", 0 }, { "1.0.1", "1", 1 }, { "2", "2", 0 },
        { "1.b", "1.a", 1 }, { "1.a.3", "1.a.2", 1 }, { "", "0", 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(UpdateFramework::compareVersions(c.a, c.b), c.order);
        // Swapping the sides has to turn the sign round, so each row checks both directions.
        EXPECT_EQ(UpdateFramework::compareVersions(c.b, c.a), -c.order);
    }
}

TEST_F(UpdateFrameworkTest, aRedirectsTargetGetsNothing)
{
    LoopbackServer target([](const loopback::SeenRequest&) { return Answer(200, "<updates/>"); });
    // The target is also on this machine, where plain HTTP is allowed, so the fetch is refused for
    // being a redirect and not for its address.
    feeds_.put("/appcast.xml", Answer(302, "", "text/plain", { { "Location", target.url() + "/appcast.xml" } }));
    auto items = framework().fetchFeed();
    ASSERT_FALSE(items);
    EXPECT_NE(items.error().find("redirect"), std::string::npos);
    EXPECT_TRUE(target.seen().empty());
}

// A feed that was reached but refused says what was wrong with it, not that it could not be reached.
TEST_F(UpdateFrameworkTest, aReplyRefusedForItsSizeSaysSo)
{
    struct Case {
        const char* name;
        std::string answer;
        std::string said;
    };
    // 70000000 bytes is more than 64 MB, which is 67108864. Only the nine bytes of "<updates>"
    // follow, so the announced length alone has to be enough for the refusal. The second reply has
    // one header line of more than 16 KB where 8 KB is the most.
    const Case cases[] = {
        { "a body past its limit", "HTTP/1.1 200 OK\r\nContent-Length: 70000000\r\n\r\n<updates>",
            "is larger than 64 MB" },
        { "a header line past its limit", "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(16 * 1024, 'x') + "\r\n\r\n",
            "has headers or chunk lines too large to read (8 KB a line, 1 MB in all)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sends the text just as it stands, so the length a reply announces need not match its
        // body.
        test::RawServer server(test::RawServer::Writer(
            [&](const std::function<bool(std::string_view)>& send) { send(c.answer); }));
        const std::string feed = server.url() + "/appcast.xml";
        env_.bundle().setInfo(std::string(platform::UpdateSettings::kFeedURLKey), feed);
        auto items = framework().fetchFeed();
        ASSERT_FALSE(items);
        // The whole sentence is compared, so "could not reach" in front of it would fail the test.
        EXPECT_EQ(items.error(), "the reply from " + feed + " " + c.said);
    }
}

TEST(UpdateAddressTest, plainHttpOnlyToThisMachine)
{
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        { "https://updates.velmot.invalid/appcast.xml", true },
        { "HTTPS://updates.velmot.invalid/appcast.xml", true },
        { "http://updates.velmot.invalid/appcast.xml", false },
        { "http://127.0.0.1:8080/appcast.xml", true },
        { "http://localhost/appcast.xml", true },
        { "http://[::1]/appcast.xml", true },
        { "http://127.0.0.1.example.com/appcast.xml", false },
        { "http://127.1.2.3/appcast.xml", true },
        { "http://128.0.0.1/appcast.xml", false },
        { "http://127.0.0/appcast.xml", false },
        { "http://127.0.0.1.5/appcast.xml", false },
        { "ftp://127.0.0.1/appcast.xml", false },
        { "file:///tmp/appcast.xml", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto url = platform::Url::parse(c.url);
        ASSERT_TRUE(url);
        EXPECT_EQ(UpdateFramework::allowedAddress(*url), c.allowed);
    }
}

TEST_F(UpdateFrameworkTest, plainHttpToAnotherHostIsRefusedBeforeAnythingIsSent)
{
    env_.bundle().setInfo(std::string(platform::UpdateSettings::kFeedURLKey),
        std::string("http://updates.velmot.invalid/appcast.xml"));
    auto items = framework().fetchFeed();
    ASSERT_FALSE(items);
    // A name under .invalid does not resolve, so a failure alone would prove little; the word
    // shows that the address was turned down by rule.
    EXPECT_NE(items.error().find("refused"), std::string::npos);
}

// The log and the user's check say what happened to a fetch that got no answer, in words.
TEST_F(UpdateFrameworkTest, aFetchWithoutAnAnswerIsToldInWords)
{
    // The reply promises 10 bytes and sends the 5 of "hello", so its end comes too early.
    test::RawServer cutShort([](size_t n) {
        return n == 0 ? std::string("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello") : std::string();
    });
    struct Case {
        const char* name;
        std::string feed;
        std::string words;
    };
    const Case cases[] = {
        { "a stalled server", feeds_.url("/appcast.xml"), "no answer in time" },
        { "a reply cut short", cutShort.url() + "/appcast.xml", "the connection ended before the whole reply came" },
        { "nothing listening", "http://127.0.0.1:" + std::to_string(loopback::closedPort()) + "/appcast.xml",
            "nothing answered there" },
    };
    // Only the fixture's server is stalled; the other two cases go to addresses of their own.
    feeds_.server().stall();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env_.bundle().setInfo(std::string(platform::UpdateSettings::kFeedURLKey), c.feed);
        // A timeout of 0.3 seconds in place of the usual 10, so the stalled case is over quickly.
        auto items = framework(0.3s).fetchFeed();
        ASSERT_FALSE(items);
        EXPECT_EQ(items.error(), "could not reach " + c.feed + " (" + c.words + ")");
    }
    feeds_.server().release();

    // The user's check: the dialog's second line gives the same account.
    const auto& nowhere = cases[2];
    env_.bundle().setInfo(std::string(platform::UpdateSettings::kFeedURLKey), nowhere.feed);
    // With the scheduled check off, the one alert counted below can only come from the check asked
    // for by hand.
    env_.defaults().set(UpdateFramework::kAutomaticChecksKey, false);
    Delegate delegate;
    auto controller = framework().start(delegate);
    controller->checkForUpdates();
    env_.runUntilIdle();
    ASSERT_EQ(env_.application().alertsShown().size(), 1u);
    // The informative line is the error compared in the loop above, with a capital at its start.
    EXPECT_EQ(env_.application().alertsShown()[0],
        (platform::AlertSpec { "Velmot could not check for updates.",
            "Could not reach " + nowhere.feed + " (" + nowhere.words + ")", { "OK" } }));
}

// The dialog's second line is the log's sentence with a capital, unless it begins with what must be
// given as it is: an address.
TEST_F(UpdateFrameworkTest, theDialogCapitalisesAWordButNotAnAddress)
{
    // Nothing is published under this path, so the server answers 404 and the account begins with
    // the address itself.
    const std::string missing = feeds_.url("/missing.xml");
    struct Case {
        const char* name;
        std::string feed;
        std::string key;
        std::string line;
    };
    const Case cases[] = {
        { "an address", missing, key_.publicBase64(), missing + " answered 404" },
        { "a word", missing, "not a key!", "The public key in VelmotUpdatePublicKey is malformed (not base64 of 32 bytes)" },
    };
    env_.defaults().set(UpdateFramework::kAutomaticChecksKey, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env_.bundle().setInfo(std::string(platform::UpdateSettings::kFeedURLKey), c.feed);
        env_.bundle().setInfo(std::string(platform::UpdateSettings::kPublicKeyKey), c.key);
        // The application keeps the alerts of the cases before, so the count is taken for each
        // case and the last alert is the one read.
        auto before = env_.application().alertsShown().size();
        Delegate delegate;
        auto controller = framework().start(delegate);
        controller->checkForUpdates();
        env_.runUntilIdle();
        ASSERT_EQ(env_.application().alertsShown().size(), before + 1);
        EXPECT_EQ(env_.application().alertsShown().back().informative, c.line);
    }
}

// "Check for Updates…" chosen while a scheduled check waits for its answer is answered by that
// check, as if the person had started it: nothing is dropped unseen.
TEST_F(UpdateFrameworkTest, aCheckThePersonAsksForWhileAScheduledOneRunsIsAnswered)
{
    // Declared ahead of the server because the server's handler refers to it; it is filled by
    // start further down, before the loop runs a check.
    std::unique_ptr<platform::UpdaterController> controller;
    std::promise<void> asked;
    // Shared because two threads wait on it: the server's handler and, after the loop is idle, the
    // test.
    std::shared_future<void> askedOnce = asked.get_future().share();
    std::atomic<int> feeds = 0;
    auto& loop = env_.runLoop();
    LoopbackServer gate([&](const loopback::SeenRequest& request) {
        // Only the first request for the feed starts the person's check. A request for the
        // signature has another target and is not counted.
        if (request.target == "/appcast.xml" && feeds++ == 0) {
            // Posted to the loop instead of called here, as the handler runs on the server's side
            // while the controller is used from the loop.
            loop.post([&] {
                controller->checkForUpdates();
                asked.set_value();
            });
            // Holds the answer back until the person's check has been made, so the scheduled one
            // is certainly still waiting. The 60 seconds keep a failure from hanging the test.
            askedOnce.wait_for(60s);
        }
        // The check fails with this answer, and the alert below can then only be shown for the
        // person: a scheduled check alone has no one to tell.
        return Answer(404);
    });
    env_.bundle().setInfo(std::string(platform::UpdateSettings::kFeedURLKey), gate.url() + "/appcast.xml");
    Delegate delegate;
    controller = framework().start(delegate);
    env_.runUntilIdle();
    // Waiting for no time only asks whether the promise was kept, that is, whether the posted
    // check ran.
    ASSERT_EQ(askedOnce.wait_for(0s), std::future_status::ready) << "no scheduled check ran";
    EXPECT_EQ(feeds.load(), 1) << "the one check answers both";
    ASSERT_EQ(env_.application().alertsShown().size(), 1u) << "the person's check was dropped";
    EXPECT_EQ(env_.application().alertsShown()[0].message, "Velmot could not check for updates.");
}

// The next scheduled check is a day after the last one whether or not the defaults keep its time:
// a store whose writes fail, or one the uninstaller has closed, never brings it forward.
TEST_F(UpdateFrameworkTest, aStoreThatKeepsNothingDoesNotBringTheNextCheckForward)
{
    auto& faults = env_.defaults().faults();
    struct Case {
        const char* name;
        std::function<void(bool)> keepsNothing;
    };
    const Case cases[] = {
        { "its writes fail",
            [&](bool on) { on ? faults.failAlways(platform::sim::SimUserDefaults::Op::write) : faults.clear(); } },
        { "the uninstaller has begun", [](bool on) { platform::StateWrites::stopped = on; } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed while the store still works, before the case makes its writes fail.
        env_.defaults().remove(UpdateFramework::lastCheckDefaultsKey()); // a check at once
        std::unique_ptr<platform::UpdaterController> controller;
        std::atomic<int> asked = 0;
        auto& loop = env_.runLoop();
        // The fifth ask takes the controller away, so a framework that asks over and over fails
        // the count below instead of running without end.
        LoopbackServer feed([&](const loopback::SeenRequest& request) {
            // A check that asks again at once never lets the loop settle: the fifth ask ends it.
            if (request.target == "/appcast.xml" && ++asked == 5)
                loop.post([&] { controller.reset(); });
            return Answer(404);
        });
        env_.bundle().setInfo(std::string(platform::UpdateSettings::kFeedURLKey), feed.url() + "/appcast.xml");
        c.keepsNothing(true);
        // A shared_ptr calls its deleter even for a null pointer, so this undoes the fault or the
        // switch however the case ends.
        std::shared_ptr<void> keepsAgain(nullptr, [&](void*) { c.keepsNothing(false); });
        Delegate delegate;
        controller = framework().start(delegate);
        env_.runUntilIdle();
        EXPECT_EQ(asked.load(), 1) << "asked again at once";
        // 86399 seconds is one short of the day, so no second ask may come yet; the 2 seconds
        // after it pass the day.
        env_.advance(86399s);
        EXPECT_EQ(asked.load(), 1) << "asked before the day was over";
        env_.advance(2s);
        EXPECT_EQ(asked.load(), 2) << "not asked again after a day";
        // The controller was declared first and would be destroyed last, after the delegate and
        // the server it works with, so it is let go here.
        controller.reset();
    }
}

// The About pane's switches read back what the person set, whether or not the defaults could write it.
TEST_F(UpdateFrameworkTest, theSwitchesHoldWhenTheDefaultsCannotBeWritten)
{
    feeds_.publish(key_, "1", tarOf(kBundle));
    auto& faults = env_.defaults().faults();
    // Set before the start, so not one of the switches below can reach the store.
    faults.failAlways(platform::sim::SimUserDefaults::Op::write);
    std::shared_ptr<void> writesAgain(nullptr, [&](void*) { faults.clear(); });
    Delegate delegate;
    auto controller = framework().start(delegate);
    // The start has a scheduled check due, but it needs the loop, which has not run yet. Switching
    // off now has to stop that check as well as read back as off.
    controller->setAutomaticChecks(false);
    controller->setAutomaticInstall(false);
    EXPECT_FALSE(controller->automaticInstall());
    ASSERT_FALSE(controller->automaticChecks());
    env_.runUntilIdle();
    EXPECT_TRUE(feeds_.server().seen().empty()) << "a check switched off ran";
}

TEST_F(UpdateFrameworkTest, theUsersCheckAsksAndRemembersASkippedBuild)
{
    feeds_.publish(key_, "2", tarOf(kBundle));
    env_.defaults().set(UpdateFramework::kAutomaticChecksKey, false);
    Delegate delegate;
    auto controller = framework().start(delegate);
    // The answer is the button's place in the list compared below: 0 installs, 1 skips this
    // version, 2 asks to be reminded later.
    env_.application().alertAnswers({ 1 });
    controller->checkForUpdates();
    env_.runUntilIdle();
    EXPECT_EQ(delegate.calls, (std::vector<std::string> { "found 2.0 2", "skip" }));
    ASSERT_EQ(env_.application().alertsShown().size(), 1u);
    EXPECT_EQ(env_.application().alertsShown()[0].buttons,
        (std::vector<std::string> { "Install Update", "Skip This Version", "Remind Me Later" }));

    // A scheduled check passes the skipped build by.
    controller->setAutomaticChecks(true);
    env_.runUntilIdle();
    // Still the two calls from the person's own check: the skipped build is not found a second
    // time.
    EXPECT_EQ(delegate.calls.size(), 2u);
}

TEST_F(UpdateFrameworkTest, installingFromThePromptDownloadsThenRelaunches)
{
    feeds_.publish(key_, "2", tarOf(kBundle));
    env_.defaults().set(UpdateFramework::kAutomaticChecksKey, false);
    Delegate delegate;
    auto controller = framework().start(delegate);
    env_.application().alertAnswers({ 0 });
    controller->checkForUpdates();
    env_.runUntilIdle();
    // The choice comes first, then the word that the install begins, then the question whether to
    // postpone. As the delegate says no, the relaunch follows, and the application is ended once.
    EXPECT_EQ(delegate.calls,
        (std::vector<std::string> { "found 2.0 2", "install", "now 2", "postpone?", "relaunch" }));
    EXPECT_EQ(env_.application().terminated(), 1);
}

TEST_F(UpdateFrameworkTest, theSettingsComeFromTheInformationList)
{
    // A bundle of its own, because the fixture's has its feed address and key replaced by those of
    // the test server.
    platform::sim::SimBundle bundle;
    auto settings = platform::UpdateSettings::from(bundle);
    EXPECT_EQ(settings.feedURL, "https://updates.velmot.invalid/appcast.xml");
    EXPECT_EQ(settings.checkInterval, 86400);
    EXPECT_TRUE(settings.requireSignedFeed);
    EXPECT_TRUE(settings.verifyBeforeExtraction);
    // 32 bytes in base64 take 44 characters: 11 groups of four, the last one padded.
    EXPECT_EQ(settings.publicKey.size(), 44u);
    EXPECT_LE(UpdateFramework::installerProcessName().size(), 15u);
}

} // namespace
} // namespace velmot
