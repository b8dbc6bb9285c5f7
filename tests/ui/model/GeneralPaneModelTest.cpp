// The General pane's model: what it starts from, what each choice writes (and keeps), how it
// fails, the login switch, and the uninstaller's sheet.

#include "velmot/core/Config.hpp"
#include "velmot/core/Studio.hpp"
#include "velmot/lifecycle/LoginItem.hpp"
#include "velmot/platform/FileFaults.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/ui/model/GeneralPaneModel.hpp"

#include "FileHelpers.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace velmot::ui {
namespace {

namespace fs = std::filesystem;
using testing::contents;
using testing::writeFile;

// Holds what a pane needs and what it reports back. The environment is declared before the
// navigation because a navigation reads the stored appearance as it is built, and that must come
// from the temporary HOME.
struct GeneralScene {
    GeneralScene() { env.bundle().setExecutable(env.home() / "Applications/Velmot.app/Contents/MacOS/velmot"); }
    // The current theme belongs to the process, not to the scene. Without this reset, a test that
    // picks moss or plum would leave its accent to the tests after it.
    ~GeneralScene() { Studio::setCurrent(Studio::Theme::named("ocean")); }

    std::unique_ptr<GeneralPaneModel> make()
    {
        // The two facilities are asked through lambdas that read the scene's fields at the time of
        // the call, so a test can change them after the pane has been made.
        return std::make_unique<GeneralPaneModel>(
            GeneralPaneModel::Facilities { env.platform(), [this] { return temporary; }, [this] { return loginItem; } },
            navigation, [this](const std::optional<std::string>& failure) { themeChanges.push_back(failure); });
    }

    platform::sim::SimEnvironment env;
    HubNavigation navigation { [] { return HubNavigation::Inputs {}; } };
    bool temporary = false;
    LoginItem::Repair loginItem = LoginItem::Repair::fine();
    // One entry for each call of the theme callback: nothing for a saved theme, the failure text
    // for one that could not be saved.
    std::vector<std::optional<std::string>> themeChanges;
};

TEST(GeneralPaneModelTest, withoutASettingsFileItStartsFromTheDefaultsAndAThemeMakesTheFile)
{
    GeneralScene scene;
    auto pane = scene.make();
    EXPECT_EQ(pane->theme.get(), "ocean");
    EXPECT_FALSE(pane->commandQQuits);
    EXPECT_FALSE(pane->launchAtLogin);
    EXPECT_EQ(pane->failure(), std::nullopt);
    // Making a pane must not create the file. It appears with the first choice, and then holds
    // that one key and no defaults.
    EXPECT_FALSE(fs::exists(Config::path()));

    pane->theme.set("moss");
    EXPECT_EQ(contents(Config::path()), "{\n  \"theme\" : \"moss\"\n}");
    EXPECT_EQ(Studio::current().id, "moss") << "the accent changes at once for this process";
    EXPECT_EQ(scene.themeChanges, std::vector<std::optional<std::string>> { std::nullopt });
}

TEST(GeneralPaneModelTest, eachChoiceWritesItsKeyAndKeepsEveryOther)
{
    GeneralScene scene;
    // The model and the fillers belong to other panes and have to survive three separate writes
    // from this one. The unknown theme is kept as read until a real one is picked.
    writeFile(Config::path(), R"({"model": "parakeet-tdt-0.6b", "keep_fillers": true, "theme": "nonsense"})");
    auto pane = scene.make();
    EXPECT_EQ(pane->theme.get(), "nonsense") << "no row is chosen for a theme no one has";
    pane->pickAppearance(AppearanceMode::dark);
    EXPECT_EQ(scene.navigation.appearance(), AppearanceMode::dark);
    pane->commandQQuits.set(true);
    pane->theme.set("plum");
    auto written = nlohmann::json::parse(contents(Config::path()));
    EXPECT_EQ(written, nlohmann::json::parse(R"({"model": "parakeet-tdt-0.6b", "keep_fillers": true, "theme": "plum",
        "appearance": "dark", "cmd_q_quits": true})"));
    EXPECT_EQ(pane->failure(), std::nullopt);
}

TEST(GeneralPaneModelTest, anAppearanceReadFromAHandEditIsNeverWrittenBack)
{
    GeneralScene scene;
    writeFile(Config::path(), R"({"appearance": "dark", "theme": "amber"})");
    HubNavigation::Inputs inputs;
    // The scene's own navigation was built before the file existed and has no dark appearance to
    // start from, so this test makes another one after writing it.
    HubNavigation navigation([&inputs] { return inputs; });
    GeneralPaneModel pane({ scene.env.platform() }, navigation, {});
    // Plays a hand edit made while the pane is open. The theme is dropped as well, so a pane that
    // wrote back its older view of the file would be noticed.
    writeFile(Config::path(), R"({"appearance": "light"})");
    // Opening a pane reads the appearance again when the file's date differs from the last one
    // seen. Rewriting the bytes is not enough here, because the test supplies that date itself.
    inputs.settings = fs::file_time_type(std::chrono::seconds(5));
    navigation.open(HubPane::general);
    EXPECT_EQ(navigation.appearance(), AppearanceMode::light);
    pane.pickAppearance(AppearanceMode::light); // the same: nothing to write
    EXPECT_EQ(contents(Config::path()), R"({"appearance": "light"})");
}

TEST(GeneralPaneModelTest, anUnreadableSettingsFileStaysAsItIsAndSaysSo)
{
    GeneralScene scene;
    const std::string broken = "{ \"theme\": ";
    writeFile(Config::path(), broken);
    auto pane = scene.make();
    // The expected text is taken from the exception itself, so the test follows its wording and
    // checks that the pane shows it unchanged.
    const std::string refusal = Config::Unreadable(Config::path()).what();

    struct Act {
        const char* name;
        std::function<void(GeneralPaneModel&)> act;
    };
    // One pane runs through the three choices in turn, and the broken bytes are compared after
    // each, so a write that starts over from an empty file would be caught at once.
    const Act acts[] = {
        { "theme", [](GeneralPaneModel& p) { p.theme.set("graphite"); } },
        { "appearance", [](GeneralPaneModel& p) { p.pickAppearance(AppearanceMode::dark); } },
        { "⌘Q", [](GeneralPaneModel& p) { p.commandQQuits.set(true); } },
    };
    for (const auto& act : acts) {
        SCOPED_TRACE(act.name);
        act.act(*pane);
        EXPECT_EQ(pane->failure(), refusal);
        EXPECT_EQ(contents(Config::path()), broken);
    }
    // The controls keep the choice; the theme and the appearance apply for this process.
    EXPECT_EQ(pane->theme.get(), "graphite");
    EXPECT_EQ(Studio::current().id, "graphite");
    EXPECT_EQ(scene.navigation.appearance(), AppearanceMode::dark);
    EXPECT_TRUE(pane->commandQQuits);
    // Three choices failed but the list has one entry, since the callback belongs to the theme
    // alone. It carries the failure because a theme applies even when it could not be saved.
    EXPECT_EQ(scene.themeChanges, std::vector<std::optional<std::string>> { refusal }) << "handed on to the next pane";
}

TEST(GeneralPaneModelTest, aSettingsFileThatCannotBeWrittenShowsTheFailure)
{
    GeneralScene scene;
    writeFile(Config::path(), R"({"model": "x"})");
    platform::FaultPlan plan;
    platform::FileFaults::Scope faults(plan);
    // The fault is set on the folder that holds the settings file. ENOSPC is the code whose system
    // text is looked for below.
    plan.fail(Config::path().parent_path(), platform::FileOp::write, ENOSPC);
    auto pane = scene.make();
    pane->commandQQuits.set(true);
    ASSERT_TRUE(pane->failure().has_value());
    EXPECT_NE(pane->failure()->find("No space left on device"), std::string::npos) << *pane->failure();
    // A write that fails must leave the old bytes whole, while the switch keeps what the user
    // chose.
    EXPECT_EQ(contents(Config::path()), R"({"model": "x"})");
    EXPECT_TRUE(pane->commandQQuits);
}

TEST(GeneralPaneModelTest, theLoginSwitchWritesTheAgentAndAFailureTurnsItBackWithoutTryingAgain)
{
    GeneralScene scene;
    auto pane = scene.make();
    pane->launchAtLogin.set(true);
    EXPECT_TRUE(fs::exists(LoginItem::plistURL()));
    EXPECT_EQ(pane->failure(), std::nullopt);

    // Removes the agent again, so the failing attempt below starts from a disk that says "off" and
    // the switch has that state to return to.
    pane->launchAtLogin.set(false);
    EXPECT_FALSE(fs::exists(LoginItem::plistURL()));

    // From the disk image turning it on fails; the switch goes back to what is on disk, and the
    // failure stays (a handler run again by the revert would have cleared it).
    scene.temporary = true;
    // Off and in a temporary place, the switch is disabled. Setting the value directly goes past
    // that and reaches the failure the handler reports.
    EXPECT_FALSE(pane->loginSwitchEnabled());
    EXPECT_EQ(pane->startupNote(), GeneralPaneModel::kTemporaryNote);
    pane->launchAtLogin.set(true);
    EXPECT_FALSE(pane->launchAtLogin);
    EXPECT_EQ(pane->failure(), "Move Velmot to Applications first, then turn this on.");
    EXPECT_FALSE(fs::exists(LoginItem::plistURL()));

    // A later success clears it.
    scene.temporary = false;
    pane->launchAtLogin.set(true);
    EXPECT_EQ(pane->failure(), std::nullopt);
    // The agent is now on disk, so the same temporary place no longer disables the switch: what
    // matters is the place together with the present state.
    scene.temporary = true;
    EXPECT_TRUE(pane->loginSwitchEnabled()) << "on, it can always be turned off";
}

TEST(GeneralPaneModelTest, theStartupNoteSaysWhatTheLaunchFound)
{
    GeneralScene scene;
    auto pane = scene.make();
    EXPECT_EQ(pane->startupNote(), GeneralPaneModel::kMenuBarNote);
    scene.temporary = true;
    EXPECT_EQ(pane->startupNote(), GeneralPaneModel::kTemporaryNote);
    // The place is still temporary here, so this also shows the order: a login item that opens
    // another copy is named before the temporary note. The pane is the same one, hence the note is
    // worked out at each call.
    scene.loginItem = LoginItem::Repair::elsewhere("/Volumes/Old/Velmot.app/Contents/MacOS/velmot");
    EXPECT_EQ(pane->startupNote(),
        "At login this opens the copy of Velmot at /Volumes/Old/Velmot.app/Contents/MacOS/velmot, not this one.");
}

TEST(GeneralPaneModelTest, showInFinderHandsOverTheSettingsPathWhetherOrNotItExists)
{
    GeneralScene scene;
    auto pane = scene.make();
    pane->showSettingsFile();
    // One request with one path in it. No settings file was written in this test, so the path is
    // handed on without looking for the file.
    EXPECT_EQ(scene.env.workspace().revealed(), std::vector<std::vector<fs::path>> { { Config::path() } });
    EXPECT_EQ(pane->settingsPath(), Config::path().string());
}

TEST(GeneralPaneModelTest, aCancelledUninstallLeavesEverythingAndCanBeAskedAgain)
{
    GeneralScene scene;
    writeFile(Config::path(), "{}");
    auto pane = scene.make();
    pane->startUninstall();
    ASSERT_NE(pane->sheet(), nullptr);
    EXPECT_FALSE(pane->sheet()->plainRows().empty());
    // Cancelling through the sheet makes the pane drop it, so the sheet has to be fetched again
    // from the pane afterwards and not kept in a pointer.
    pane->sheet()->cancel();
    EXPECT_EQ(pane->sheet(), nullptr);
    EXPECT_EQ(pane->uninstallPlan(), std::nullopt);
    // Runs whatever was still queued before looking at the file. An uninstall step that had only
    // been put off would otherwise go unnoticed.
    scene.env.runUntilIdle();
    EXPECT_TRUE(fs::exists(Config::path()));
    pane->startUninstall();
    EXPECT_NE(pane->sheet(), nullptr);
}

} // namespace
} // namespace velmot::ui
