/*
 * Checks the clean-up a launch performs before the agent works: logs trimmed, login item repaired,
 * former vocabulary merged, an obsolete window frame dropped and a borrowed default input given
 * back. One test runs the whole launch and ends it with a signal; the others call tidyUp()
 * directly and then look at the files, the simulated defaults and audio, or the calls that launch_
 * recorded. Each make() stands for a new launch over the same home, so what one run leaves behind
 * is what the next one finds. Table rows share that state too and reset what they depend on.
 */
#include "app/RunFixture.hpp"

#include "velmot/app/RunAgent.hpp"
#include "velmot/core/Config.hpp"

#include <csignal>

namespace velmot {
namespace {

namespace fs = std::filesystem;
using platform::PropertyDict;
using platform::PropertyValue;

// The alias is needed: ::testing::Test has a private member function called Run, which a plain
// Run(...) in a test body would find before velmot::Run.
class RunTidyUpTest : public test::RunFixture {
protected:
    using Run = velmot::Run;

    fs::path vocabulary() const { return home() / "Library/Application Support/Velmot/vocabulary.txt"; }
    fs::path formerVocabulary() const { return home() / ".config/tamsel/vocabulary.txt"; }
    // Empty while the flag has never been stored, which the tests tell apart from a stored false.
    std::optional<bool> merged() { return Config::boolValue("tamsel_vocabulary_merged"); }
};

TEST_F(RunTidyUpTest, trimsTheLogsAndRepairsTheLoginAgentForAnInstalledCopyOnly)
{
    // readOnly is applied to the root volume, and installed is the answer the login item repair
    // must be given. Only the first row counts as installed: the others are a bare executable, an
    // app on a read-only volume and an app at a translocated path.
    struct Case {
        std::string_view name;
        fs::path executable;
        bool readOnly;
        bool installed;
    };
    const Case cases[] = {
        { "in Applications", "/Applications/velmot.app/Contents/MacOS/velmot", false, true },
        { "bare executable", "/home/a/velmot/.build/release/velmot", false, false },
        { "from the disk image", "/Volumes/Velmot/velmot.app/Contents/MacOS/velmot", true, false },
        { "translocated", "/private/var/folders/T/AppTranslocation/1A2B/d/velmot.app/Contents/MacOS/velmot", false,
            false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env_.bundle().setExecutable(c.executable);
        // Set in every row, so the read-only volume of the disk image row does not carry over to
        // the translocated one.
        env_.files().setReadOnly("/", c.readOnly);
        AppLocation location(env_.bundle(), env_.files());
        // The location is decided once per process: a fresh one per row.
        auto system = withLocation(location);
        // The checks below go by position, so calls from the row before must be gone.
        launch_.calls.clear();
        // The row's name is part of the finding, so one left over from another row could not pass
        // for this one.
        launch_.repair = LoginItem::Repair::repaired("/Old/" + std::string(c.name) + "/velmot");
        EXPECT_EQ(Run({}, system, err_).tidyUp(), launch_.repair) << "the check's finding is handed on";
        // Guards the two indexed reads below, and leaves room for later steps to record calls of
        // their own.
        ASSERT_GE(launch_.calls.size(), 2u);
        EXPECT_EQ(launch_.calls[0], "trimLogs " + (home() / "Library/Logs").string() + " 2000000");
        // The repair is called for copies that are not installed too: it is told so by the flag
        // and not skipped.
        EXPECT_EQ(launch_.calls[1],
            "repairLoginItem " + (home() / "Library/LaunchAgents/com.velmot.Velmot.plist").string() + " "
                + c.executable.string() + " installed=" + (c.installed ? "true" : "false"));
    }
}

// The whole launch, until a signal ends it: what the check found reaches the settings window's side.
TEST_F(RunTidyUpTest, theLoginItemsFindingReachesTheNeighboursAsTheAgentStarts)
{
    launch_.repair = LoginItem::Repair::elsewhere("/Volumes/Old/Velmot.app/Contents/MacOS/velmot");
    std::vector<LoginItem::Repair> told;
    RunNeighbours neighbours;
    neighbours.loginItemChecked = [&told](const LoginItem::Repair& found) { told.push_back(found); };
    // Only the address is handed over, so neighbours and told must live until run() has returned.
    system_.neighbours = &neighbours;
    // Posted before run(), which does not return until a signal arrives. The second passes on the
    // simulated run loop.
    env_.runLoop().postDelayed(platform::Seconds(1), platform::ClockKind::uptime, [this] {
        env_.runLoop().deliverSignal(SIGTERM);
    });
    EXPECT_EQ(test::statusOf([&] { make({ .skipDoctor = true }).run(); }), std::nullopt);
    // Equality with a list of one: the finding is passed on exactly once.
    EXPECT_EQ(told, std::vector { launch_.repair });
}

TEST_F(RunTidyUpTest, mergesTheFormerVocabularyOnce)
{
    testing::writeFile(formerVocabulary(), "Kubernetes\n");
    make().tidyUp();
    EXPECT_EQ(testing::contents(vocabulary()), "Kubernetes\n");
    EXPECT_EQ(merged(), true);

    // Once merged, a term added to the former file later stays there.
    testing::writeFile(formerVocabulary(), "Kubernetes\nGrafana\n");
    // The second launch finds the flag set and does not read "Grafana" in.
    make().tidyUp();
    EXPECT_EQ(testing::contents(vocabulary()), "Kubernetes\n");
}

TEST_F(RunTidyUpTest, theMergeFlagFollowsTheMergesAnswer)
{
    // An empty former means that there is no such file, and an empty flag that nothing may be
    // stored.
    struct Case {
        std::string_view name;
        std::optional<std::string> former;
        std::optional<bool> flag;
    };
    const Case cases[] = {
        { "nothing new to add still counts as merged", "kubectl\n", true },
        { "no former vocabulary: tried again next launch", std::nullopt, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the flag as well: left at true by the first row, it would fail the second, which
        // expects none.
        fs::remove(settingsFile());
        fs::remove(formerVocabulary());
        // The same term as in the first row's former file, so that merge has nothing to add and
        // must still count as done.
        testing::writeFile(vocabulary(), "kubectl\n");
        if (c.former)
            testing::writeFile(formerVocabulary(), *c.former);
        make().tidyUp();
        EXPECT_EQ(merged(), c.flag);
    }
}

TEST_F(RunTidyUpTest, anUnreadableSettingsFileIsLeftAloneAndTheOtherStepsStillRun)
{
    // The curly quotes make this invalid JSON, so the flag can be neither read nor stored.
    const std::string broken = "{\"tamsel_vocabulary_merged\": \u201Ctrue\u201D}";
    settings(broken);
    testing::writeFile(formerVocabulary(), "Kubernetes\n");
    // A witness for the other steps: its removal shows that the tidy-up went on despite the broken
    // file.
    env_.defaults().set("NSWindow Frame velmot.hub", std::string("10 10 600 400 0 0 1440 875 "));

    EXPECT_NO_THROW(make().tidyUp());
    EXPECT_EQ(testing::contents(settingsFile()), broken);
    EXPECT_TRUE(env_.defaults().get("NSWindow Frame velmot.hub").isAbsent());
}

TEST_F(RunTidyUpTest, dropsTheObsoleteWindowFrameOnlyWhenItIsAString)
{
    struct Case {
        std::string_view name;
        PropertyValue frame;
        bool removed;
    };
    const Case cases[] = {
        { "a frame string", PropertyValue(std::string("10 10 600 400 0 0 1440 875 ")), true },
        { "something else under the key", PropertyValue(PropertyDict { { "x", int64_t(1) } }), false },
        { "nothing", PropertyValue(), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last row stores an absent value, which also clears the dictionary left by the row
        // before.
        env_.defaults().set("NSWindow Frame velmot.hub", c.frame);
        env_.defaults().set("NSWindow Frame velmot.settings", std::string("1 2 3 4 0 0 1440 875 "));
        // Taken after both values are set, so the difference below counts only the tidy-up's own
        // writes.
        int writes = env_.defaults().writes();
        make().tidyUp();
        EXPECT_EQ(env_.defaults().get("NSWindow Frame velmot.hub").isAbsent(), c.removed || c.frame.isAbsent());
        // A removal costs one write; when there is nothing to remove, the defaults are not touched
        // at all.
        EXPECT_EQ(env_.defaults().writes() - writes, c.removed ? 1 : 0);
        EXPECT_FALSE(env_.defaults().get("NSWindow Frame velmot.settings").isAbsent());
    }
}

TEST_F(RunTidyUpTest, givesBackADefaultInputThatACrashedRunLeftBorrowed)
{
    // The last run borrowed the USB microphone as the default input and never gave it back.
    env_.audio().changeDefaultInput(kYeti);
    auto record = home() / "Library/Caches/velmot/borrowed-input.json";
    // The record's "set" matches the present default input, and "restore" names the device to go
    // back to.
    testing::writeFile(record, R"({"restore":"BuiltInMicrophoneDevice","set":"AppleUSBAudioEngine:Blue:Yeti:1"})");

    ::testing::internal::CaptureStderr();
    make().tidyUp();
    auto logged = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(logged.ends_with(
        " [audio] the last run ended with the default input borrowed — put back on BuiltInMicrophoneDevice\n"))
        << logged;
    // Just one entry: the switch to the USB microphone above was made from outside and is not
    // counted as a set.
    EXPECT_EQ(env_.audio().defaultInputSets(),
        std::vector<platform::AudioObjectId> { platform::sim::SimAudio::kBuiltInMicrophone });
    // With the record gone, the next launch has nothing to act on, as the second tidyUp() below
    // shows.
    EXPECT_FALSE(fs::exists(record));

    // Nothing left to give back: nothing logged.
    ::testing::internal::CaptureStderr();
    make().tidyUp();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

} // namespace
} // namespace velmot
