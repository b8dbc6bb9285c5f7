// The settings window's shared rules: pane names, when panes are rebuilt and the appearance read
// again, how tall a pane opens, where the window goes as a pane grows, and the privacy sentence.

#include "velmot/core/Config.hpp"
#include "velmot/lifecycle/LoginItem.hpp"
#include "velmot/models/OMLX.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/ui/model/HubNavigation.hpp"
#include "velmot/ui/model/HubWindowFrame.hpp"

#include "FileHelpers.hpp"

#include <gtest/gtest.h>

namespace velmot::ui {
namespace {

using Inputs = HubNavigation::Inputs;

TEST(HubPaneTest, namesAreExactAndInTabOrder)
{
    std::vector<std::string_view> names;
    for (auto pane : kHubPanes)
        names.push_back(hubPaneName(pane));
    EXPECT_EQ(names, (std::vector<std::string_view> { "General", "Dictation", "Vocabulary", "Model", "About" }));
    // Names and panes have to map back to each other exactly. A different case or a trailing space
    // finds no pane, and no default stands in for it.
    for (auto pane : kHubPanes)
        EXPECT_EQ(hubPaneNamed(hubPaneName(pane)), pane);
    for (std::string_view other : { "general", "GENERAL", "Sidebar", "", "General " })
        EXPECT_EQ(hubPaneNamed(other), std::nullopt) << other;
}

TEST(HubPaneTest, appearanceReadsOnlyItsThreeNames)
{
    EXPECT_EQ(appearanceNamed("light"), AppearanceMode::light);
    EXPECT_EQ(appearanceNamed("dark"), AppearanceMode::dark);
    // Unknown, empty and missing values all mean system, as does "Dark" with a capital. The reader
    // has no failure to report, so a caller cannot tell these apart.
    for (auto other : { std::optional<std::string_view>("system"), std::optional<std::string_view>("Dark"),
             std::optional<std::string_view>(""), std::optional<std::string_view>() })
        EXPECT_EQ(appearanceNamed(other), AppearanceMode::system);
    for (auto mode : kAppearanceModes)
        EXPECT_EQ(appearanceNamed(appearanceName(mode)), mode);
}

// A navigation whose inputs the test sets.
struct HubScene {
    // Declared first because the navigation below reads the settings file while it is being built,
    // and that has to happen under the temporary HOME.
    platform::sim::SimEnvironment env;
    Inputs inputs;
    // The lambda looks at the field on every call, so a test changes the inputs by assigning to
    // them between two opens.
    HubNavigation navigation { [this] { return inputs; } };
    // The dates are compared with each other and not with the clock, so small whole seconds are
    // enough to tell them apart.
    std::filesystem::file_time_type date(int seconds) { return std::filesystem::file_time_type(std::chrono::seconds(seconds)); }
};

TEST(HubNavigationTest, panesAreRebuiltOnlyWhenWhatTheyWereBuiltFromChanged)
{
    HubScene scene;
    struct Step {
        const char* name;
        std::function<void(HubScene&)> change;
        HubPane pane;
        int opened;
    };
    // The steps share one scene and the number is a running count. An input that changed raises
    // it, in either direction: the login item appearing gives 3, its going gives 4. Model raises
    // it on every open, from 5 to 6 with equal inputs, while Dictation and About stay put when
    // opened again.
    const Step steps[] = {
        { "first open", [](HubScene&) {}, HubPane::general, 1 },
        { "again, nothing changed", [](HubScene&) {}, HubPane::general, 1 },
        { "the settings file changed", [](HubScene& s) { s.inputs.settings = s.date(10); }, HubPane::general, 2 },
        { "the login item appears", [](HubScene& s) { s.inputs.loginItem = true; }, HubPane::dictation, 3 },
        { "Dictation again", [](HubScene&) {}, HubPane::dictation, 3 },
        { "the login item goes", [](HubScene& s) { s.inputs.loginItem = false; }, HubPane::dictation, 4 },
        { "Model, nothing changed", [](HubScene&) {}, HubPane::model, 5 },
        { "Model again", [](HubScene&) {}, HubPane::model, 6 },
        { "the vocabulary changed", [](HubScene& s) { s.inputs.vocabulary = s.date(3); }, HubPane::vocabulary, 7 },
        { "VoiceOver on", [](HubScene& s) { s.inputs.voiceOver = true; }, HubPane::about, 8 },
        { "About again", [](HubScene&) {}, HubPane::about, 8 },
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.change(scene);
        scene.navigation.open(step.pane);
        EXPECT_EQ(scene.navigation.opened(), step.opened);
        // Holds for the opens that raised nothing too: the remembered inputs are then equal to the
        // present ones, which is what the next comparison relies on.
        EXPECT_EQ(scene.navigation.builtFrom(), scene.inputs);
    }
}

TEST(HubNavigationTest, theAppearanceIsReadAgainOnlyWhenTheSettingsFileChanged)
{
    HubScene scene;
    testing::writeFile(Config::path(), R"({"appearance": "dark"})");
    // Built after the file was written, because the first appearance is read at construction. The
    // scene's own navigation came too early for that.
    HubNavigation navigation([&scene] { return scene.inputs; });
    EXPECT_EQ(navigation.appearance(), AppearanceMode::dark);
    navigation.open(HubPane::general); // no date before, none now: not read
    // The file really says light now, but the date given to the navigation has not moved, so dark
    // has to stay. This shows that the date decides and not the content.
    testing::writeFile(Config::path(), R"({"appearance": "light"})");
    navigation.open(HubPane::general);
    EXPECT_EQ(navigation.appearance(), AppearanceMode::dark);

    scene.inputs.settings = scene.date(20);
    navigation.open(HubPane::general);
    EXPECT_EQ(navigation.appearance(), AppearanceMode::light);

    // A pick of the window's own, then an open with the file unchanged: the pick stays.
    navigation.setAppearance(AppearanceMode::system);
    navigation.open(HubPane::about);
    EXPECT_EQ(navigation.appearance(), AppearanceMode::system);
}

TEST(HubNavigationTest, viewsHearOnlyRealChanges)
{
    HubScene scene;
    int told = 0;
    auto listening = scene.navigation.onChange([&] { ++told; });
    // These three set what is already there and have to stay silent, or views would redraw for
    // nothing.
    scene.navigation.setRecordingKey(false);
    scene.navigation.setScreen(std::nullopt);
    scene.navigation.setAppearance(scene.navigation.appearance());
    EXPECT_EQ(told, 0);
    // Three real changes, three calls: a screen height, a theme generation and a first open, which
    // raises the open count.
    scene.navigation.setScreen(900);
    scene.navigation.raiseThemeGeneration();
    scene.navigation.open(HubPane::general);
    EXPECT_EQ(told, 3);
    EXPECT_EQ(scene.navigation.themeGeneration(), 1);
}

TEST(HubNavigationTest, currentInputsReadTheFilesAndVoiceOver)
{
    platform::sim::SimEnvironment env;
    auto before = Inputs::current(env.platform().workspace);
    // In an empty HOME the reading equals a default value, so a first open there compares as
    // "nothing changed".
    EXPECT_EQ(before, Inputs {});
    testing::writeFile(Config::path(), "{}");
    testing::writeFile(LoginItem::plistURL(), "<plist/>");
    env.workspace().setVoiceOver(true);
    auto after = Inputs::current(env.platform().workspace);
    EXPECT_TRUE(after.settings.has_value());
    // No vocabulary was written, so its date stays empty beside the other three. Each input is
    // read on its own.
    EXPECT_FALSE(after.vocabulary.has_value());
    EXPECT_TRUE(after.loginItem);
    EXPECT_TRUE(after.voiceOver);
}

TEST(PaneHeightTest, aPaneIsAsTallAsItIsUpToTheScreensRoom)
{
    struct Case {
        double content;
        std::optional<double> screen;
        double height;
    };
    // Content of zero or less has not been measured yet and gives 560. Fractions round up, 300.2
    // to 301, so nothing is cut off. The cap is the screen less 140, so 1000 gives 860 and 900
    // gives 760; it is 760 with no screen known and does not sink below 400, where 500 would give
    // 360.
    const Case cases[] = {
        { 0, 900, 560 },
        { -3, std::nullopt, 560 },
        { 300, 900, 300 },
        { 300.2, 1000, 301 },
        { 900, 900, 760 },
        { 900, std::nullopt, 760 },
        { 2400, 1000, 860 },
        { 900, 500, 400 },
        { 350, 500, 350 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.content) + " on " + ::testing::PrintToString(c.screen));
        EXPECT_EQ(paneHeight(c.content, c.screen), c.height);
    }
}

TEST(PrivacyLineTest, namesOnlyAServerOnAnotherMachine)
{
    const std::string here = "Dictation and audio stay on this Mac unless you use an oMLX server on another machine.";
    struct Case {
        std::optional<std::string> typed;
        std::string sentence;
    };
    // Loopback is recognised as a name, in IPv4 and in IPv6, with or without a scheme. An address
    // on the local network is still another machine and is named. The sentence shows the host
    // alone, without scheme or port.
    const Case cases[] = {
        { std::nullopt, here },
        { "http://127.0.0.1:8000", here },
        { "localhost:8000", here },
        { "http://[::1]:9000", here },
        { "https://studio.example.net", "Audio stays on this Mac, except with oMLX models, which send it to studio.example.net." },
        { "http://10.0.0.5:8000", "Audio stays on this Mac, except with oMLX models, which send it to 10.0.0.5." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.value_or("none"));
        auto url = c.typed ? OMLX::address(*c.typed) : std::nullopt;
        EXPECT_EQ(PrivacyLine::text(url), c.sentence);
    }
    // An address without a host names no other machine, so it gets the same sentence as having no
    // address at all.
    platform::Url hostless;
    hostless.scheme = "file";
    EXPECT_EQ(PrivacyLine::text(hostless), here);
}

// Frames count from the bottom left; the visible frame is a 1440 × 900 screen under an 80-point
// Dock.
TEST(FittedFrameTest, aGrowingWindowKeepsItsTopAndStaysOnTheScreen)
{
    // The top edge of the visible frame is 80 + 820 = 900, the number the last case counts down
    // from.
    const platform::Rect visible { { 0, 80 }, { 1440, 820 } };
    struct Case {
        const char* name;
        platform::Rect frame;
        double from, to;
        platform::Rect fitted;
    };
    // Growing by 40 keeps the top at 800: 400 becomes 360 and the height 440. Growing by 268 would
    // put the bottom at 600 - 768 = -168, so it is lifted to 80. At 2088 points that lift would
    // push the top past 900, so the top is held there and the bottom goes below the screen.
    const Case cases[] = {
        { "grows down, room enough", { { 100, 400 }, { 600, 400 } }, 300, 340, { { 100, 360 }, { 600, 440 } } },
        { "shrinks up", { { 100, 400 }, { 600, 400 } }, 340, 300, { { 100, 440 }, { 600, 360 } } },
        { "lifted onto the Dock", { { 100, 100 }, { 600, 500 } }, 412, 680, { { 100, 80 }, { 600, 768 } } },
        { "taller than the screen keeps its title bar", { { 100, 100 }, { 600, 500 } }, 412, 2000,
            { { 100, 900 - 2088 }, { 600, 2088 } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The two sizes are those of the content. Their difference is added to the frame, so
        // whatever the frame has beyond its content, such as the title bar, keeps its height.
        auto fitted = fittedFrame(c.frame, { 600, c.from }, { 600, c.to }, visible);
        EXPECT_EQ(fitted, c.fitted);
    }
    // Without a screen nothing is lifted.
    EXPECT_EQ(fittedFrame({ { 0, 0 }, { 600, 100 } }, { 600, 50 }, { 600, 150 }, std::nullopt),
        (platform::Rect { { 0, -100 }, { 600, 200 } }));
}

TEST(FittedFrameTest, aSavedFrameReadsBackAndNonsenseDoesNot)
{
    platform::Rect frame { { 100, 100 }, { 680, 592 } };
    auto text = frameText(frame, { { 0, 0 }, { 1440, 900 } });
    // The frame comes first, then the screen, with a blank at the end. Reading back needs the
    // first four numbers and returns the frame alone.
    EXPECT_EQ(text, "100 100 680 592 0 0 1440 900 ");
    EXPECT_EQ(frameFromText(text), frame);
    // Refused are too few numbers, letters, a size of zero or less, a number too large to be
    // finite and a number with letters behind it. A refused text gives nothing, not a partly
    // filled frame.
    for (std::string_view bad : { "", "1 2 3", "a b c d", "1 2 0 5", "1 2 -4 5", "1 2 3e999 4", "1 2 3x 4" })
        EXPECT_EQ(frameFromText(bad), std::nullopt) << bad;
    EXPECT_EQ(frameKey("velmot.settings"), "NSWindow Frame velmot.settings");
}

TEST(PaneStoreTest, onlyTextIsKeptAnythingElseRemovesTheKey)
{
    platform::sim::SimEnvironment env;
    DefaultsPaneStore store(env.defaults());
    store.set(platform::PropertyValue(std::string("Model")), PaneStore::kPaneKey);
    EXPECT_EQ(store.string(PaneStore::kPaneKey), "Model");
    // A value that is not text replaces the stored one by removing the key. The old "Model" must
    // not remain, or the next start would open a pane that was no longer the last choice.
    store.set(platform::PropertyValue(int64_t(3)), PaneStore::kPaneKey);
    EXPECT_EQ(store.string(PaneStore::kPaneKey), std::nullopt);
    EXPECT_TRUE(env.defaults().values().empty());
    store.set(platform::PropertyValue(std::string("About")), PaneStore::kPaneKey);
    store.set(std::nullopt, PaneStore::kPaneKey);
    EXPECT_TRUE(env.defaults().values().empty());
    // Goes round the store to plant a value of another type, as a foreign write could. Reading has
    // to check the type too, not just rely on what set() lets in.
    env.defaults().set(PaneStore::kPaneKey, platform::PropertyValue(true));
    EXPECT_EQ(store.string(PaneStore::kPaneKey), std::nullopt);
}

TEST(WindowPolicyTest, aClosingWindowHandsBackTheDockIconOnlyWhenNoOtherIsOpen)
{
    platform::sim::SimEnvironment env;
    auto& application = env.application();
    // The window is changed below after it was registered, and the application sees the change.
    // The facts therefore have to live as long as their registration.
    platform::WindowFacts welcome { .titled = true, .visible = true, .endSheet = nullptr, .performClose = nullptr,
        .focusedText = nullptr, .setFocusedText = nullptr };
    platform::WindowFacts settings { .titled = true, .visible = false, .endSheet = nullptr, .performClose = nullptr,
        .focusedText = nullptr, .setFocusedText = nullptr };
    auto a = application.registerWindow(welcome);
    auto b = application.registerWindow(settings);
    // Welcome is still visible, so the policy is left alone. The settings window is registered but
    // hidden and does not count as open.
    windowClosed(application);
    EXPECT_TRUE(application.policyLog().empty());
    welcome.visible = false;
    windowClosed(application);
    EXPECT_EQ(application.policyLog(), std::vector { platform::ActivationPolicy::accessory });
}

} // namespace
} // namespace velmot::ui
