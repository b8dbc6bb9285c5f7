// The About pane's model: the version line, the update switches with and without the framework,
// the privacy paragraph and the acknowledgements.

#include "velmot/core/Config.hpp"
#include "velmot/lifecycle/LaunchSupport.hpp"
#include "velmot/lifecycle/Updater.hpp"
#include "velmot/platform/FileFaults.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/platform/Unicode.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/ui/model/AboutPaneModel.hpp"

#include "FileHelpers.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>

namespace velmot::ui {
namespace {

namespace fs = std::filesystem;

// The framework's two switches, held as a framework would: turning checks off also turns the
// automatic install off.
class Switches final : public platform::UpdaterController {
public:
    void checkForUpdates() override { ++checks; }
    bool automaticChecks() const override { return autoChecks; }
    // Works one way: switching checks on again leaves autoInstall alone. From true and true, off
    // then on ends with checks true and installs false.
    void setAutomaticChecks(bool on) override
    {
        autoChecks = on;
        if (!on)
            autoInstall = false;
    }
    bool automaticInstall() const override { return autoInstall; }
    void setAutomaticInstall(bool on) override { autoInstall = on; }

    bool autoChecks = true;
    bool autoInstall = true;
    int checks = 0;
};

// Holds the simulated machine and builds the updater and the model on it. The model's folder
// function captures `this`, so a Scene must outlive the models it makes.
struct Scene {
    // An updater whose framework started, with the switches given, or none.
    std::shared_ptr<Updater> updater(Switches* switches)
    {
        // Null `switches` gives an empty StartFramework, which leaves the updater without a
        // controller.
        auto made = std::make_shared<Updater>(
            Updater::Facilities { env.platform(), launchd,
                switches ? Updater::StartFramework([switches](platform::UpdaterDelegate&) {
                    // The updater takes ownership of the controller it is given, while the test
                    // keeps its Switches to read afterwards. So it gets a Forward, which holds a
                    // reference, and the Switches must outlive the updater.
                    return std::unique_ptr<platform::UpdaterController>(new Forward(*switches));
                })
                         : Updater::StartFramework(),
                UpdateAttempt::url(env.home()) },
            err);
        // What start() queues has to run before the updater is returned, since the tests ask about
        // the controller straight away.
        made->start();
        env.runUntilIdle();
        return made;
    }
    // `updater` may be null, for an About pane with no updater at all. The folder is a function,
    // and it names home/tmp without creating it.
    AboutPaneModel model(std::shared_ptr<Updater> updater)
    {
        return AboutPaneModel({ env.bundle(), env.workspace(), std::move(updater), [this] { return env.home() / "tmp"; } });
    }

    // Hands every call to switches the test keeps.
    struct Forward final : platform::UpdaterController {
        explicit Forward(Switches& to)
            : to(to)
        {
        }
        void checkForUpdates() override { to.checkForUpdates(); }
        bool automaticChecks() const override { return to.automaticChecks(); }
        void setAutomaticChecks(bool on) override { to.setAutomaticChecks(on); }
        bool automaticInstall() const override { return to.automaticInstall(); }
        void setAutomaticInstall(bool on) override { to.setAutomaticInstall(on); }
        Switches& to;
    };

    platform::sim::SimEnvironment env;
    RecordingLaunchSupport launchd;
    std::ostringstream err;
};

TEST(AboutPaneModelTest, theVersionLineTakesWhatTheInformationListHas)
{
    Scene scene;
    struct Case {
        platform::PropertyValue shortVersion, build;
        const char* line;
    };
    // Just strings count: the number 3 as the short version gives a dash, and the number 12 as the
    // build is left out. A missing short version becomes a dash, while a missing build takes its
    // brackets with it.
    const Case cases[] = {
        { std::string("1.2.26"), std::string("37"), "1.2.26 (37)" },
        { std::string("1.2.26"), platform::PropertyValue(), "1.2.26" },
        { platform::PropertyValue(), std::string("37"), "— (37)" },
        { int64_t(3), platform::PropertyValue(), "—" },
        { std::string("2.0"), int64_t(12), "2.0" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Both keys are set in every case, empty values included, so no case inherits a value from
        // the one before.
        scene.env.bundle().setInfo("CFBundleShortVersionString", c.shortVersion);
        scene.env.bundle().setInfo("CFBundleVersion", c.build);
        EXPECT_EQ(AboutPaneModel::version(scene.env.bundle()), c.line);
    }
}

TEST(AboutPaneModelTest, theSwitchesWriteThroughAndTheSecondShowsWhatTheFrameworkHolds)
{
    Scene scene;
    Switches switches;
    auto updater = scene.updater(&switches);
    auto about = scene.model(updater);
    EXPECT_TRUE(about.hasController());
    EXPECT_TRUE(about.checks);
    EXPECT_TRUE(about.installs);

    // Writes to the framework, which also drops its automatic install. The model has to read the
    // second switch back, or it would go on showing true.
    about.checks.set(false);
    EXPECT_FALSE(switches.autoChecks);
    EXPECT_FALSE(about.installs) << "read again from the framework";
    EXPECT_FALSE(about.installsEnabled());

    about.checks.set(true);
    EXPECT_TRUE(about.installsEnabled());
    // Switches does not restore the install when checks return, so the second switch can be used
    // again but stays off until it is set.
    EXPECT_FALSE(about.installs) << "the framework's value at that moment";
    about.installs.set(true);
    EXPECT_TRUE(switches.autoInstall);

    about.checkForUpdates();
    EXPECT_EQ(switches.checks, 1);
}

TEST(AboutPaneModelTest, withoutAControllerTheSwitchesAreOffAndChangeNothing)
{
    Scene scene;
    // Two ways to have no controller: no updater at all, and an updater whose StartFramework is
    // empty.
    for (auto updater : { std::shared_ptr<Updater>(), scene.updater(nullptr) }) {
        auto about = scene.model(updater);
        EXPECT_FALSE(about.hasController());
        EXPECT_FALSE(about.checks);
        EXPECT_FALSE(about.installs);
        EXPECT_FALSE(about.installsEnabled());
        // With no controller to write to, this call and checkForUpdates() below must return
        // without effect.
        about.checks.set(true);
        EXPECT_FALSE(about.installs);
        about.checkForUpdates();
    }
}

TEST(AboutPaneModelTest, theFeedNoteNamesTheFeedsHost)
{
    Scene scene;
    auto about = scene.model(nullptr);
    EXPECT_EQ(about.feedNote(), "Once a day, from updates.velmot.invalid.");
    // The note is made from the bundle at each call, so the same model names the new host. The
    // scheme and the path are dropped.
    scene.env.bundle().setInfo("VelmotUpdateFeedURL", std::string("https://feed.example.org/velmot/appcast.xml"));
    EXPECT_EQ(about.feedNote(), "Once a day, from feed.example.org.");
}

TEST(AboutPaneModelTest, thePrivacyParagraphFollowsTheSavedServer)
{
    Scene scene;
    // This part is the same for every server; the cases below differ in the opening sentence.
    const std::string tail = " Transcribing there sends it your recording; rephrasing there sends it the take's text. Velmot "
                             "uses the network for: checking for updates; and downloading speech models. It keeps the last "
                             "transcript for 24 hours so a lost take can be recovered — no history, and you can turn it off "
                             "under Dictation.";
    const std::string here = "Dictation and audio stay on this Mac unless you use an oMLX server on another machine.";
    EXPECT_EQ(AboutPaneModel::privacy(), here + tail);
    for (auto [saved, start] : std::vector<std::pair<std::string, std::string>> {
             { "http://localhost:8000", here },
             { "::not a url::", here },
             { "https://gpu.example.net", "Audio stays on this Mac, except with oMLX models, which send it to gpu.example.net." },
         }) {
        SCOPED_TRACE(saved);
        // privacy() takes no argument and reads the saved setting at each call, so setting the
        // value is enough to change the paragraph.
        Config::set("omlx_host", saved);
        EXPECT_EQ(AboutPaneModel::privacy(), start + tail);
    }
}

TEST(AboutPaneModelTest, theAcknowledgementsAreWrittenEachTimeAndOpened)
{
    Scene scene;
    auto about = scene.model(nullptr);
    fs::create_directories(scene.env.home() / "tmp");
    auto file = scene.env.home() / "tmp" / "ACKNOWLEDGEMENTS.txt";
    about.openAcknowledgements();
    about.openAcknowledgements();
    // After two calls the file holds the text once, so the second write replaces the first and
    // does not append.
    EXPECT_EQ(testing::contents(file), Notices::text);
    EXPECT_EQ(scene.env.workspace().opened(), std::vector<std::string>(2, "file://" + file.string()));

    // A file that cannot be written: nothing opens, and the log says why.
    platform::FaultPlan plan;
    platform::FileFaults::Scope faults(plan);
    // Both creating and writing are refused, so the write fails whichever of the two is tried
    // first.
    plan.fail(file.parent_path(), platform::FileOp::create, EACCES);
    plan.fail(file.parent_path(), platform::FileOp::write, EACCES);
    // Starts after the two good calls, so the one line expected below comes from the failure.
    KeptLog log;
    about.openAcknowledgements();
    // Still the two from before: the failed write opened nothing, although the file from the
    // earlier calls exists.
    EXPECT_EQ(scene.env.workspace().opened().size(), 2u);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("could not write the acknowledgements: "), std::string::npos) << log.lines()[0];
    // This is the system's text for EACCES, so the log passes on the cause and not just the fact
    // that it failed.
    EXPECT_NE(log.lines()[0].find("Permission denied"), std::string::npos) << log.lines()[0];
}

TEST(NoticesTest, linesStayWithinSeventyColumnsAndNameWhatTheBuildUses)
{
    std::istringstream lines { std::string(Notices::text) };
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        auto bounds = unicode::characterBounds(std::string_view(line));
        // Counts characters and not bytes. The bounds include both ends, so "ICU" has 4 bounds for
        // 3 characters. An empty list counts as 0, because subtracting 1 from an unsigned 0 would
        // wrap to a huge number.
        EXPECT_LE(bounds.empty() ? 0 : bounds.size() - 1, 70u) << "line " << number << ": " << line;
    }
    EXPECT_TRUE(Notices::text.starts_with("velmot\n\nRecording\n"));
    for (const char* name : { "Open source", "Qt 6", "ICU", "FFmpeg", "libsoxr", "libsodium", "OpenSSL", "cpp-httplib",
             "libsecret", "libarchive", "pugixml", "JSON for Modern C++", "CLI11", "{fmt}", "DejaVu", "Speech and speaker models",
             "Parakeet TDT 0.6B v3", "Parakeet TDT 0.6B v2", "Whisper" })
        EXPECT_NE(Notices::text.find(name), std::string_view::npos) << name;
}

// The line breaks are part of the search, so a heading must have a blank line before and after it.
// The same words inside a sentence would not match.
TEST(NoticesTest, theSectionsCarryTheirHeadingsOnLinesOfTheirOwn)
{
    for (const char* heading : { "\n\nRecording\n\n", "\n\nOpen source\n\n", "\n\nSpeech and speaker models\n\n" })
        EXPECT_NE(Notices::text.find(heading), std::string_view::npos) << heading;
}

} // namespace
} // namespace velmot::ui
