// The settings window as a real (offscreen) window over sized placeholder panes: which pane opens
// when, what is kept, how it fits and stays on screen, ⌘Q, the main menu, closing, and the
// standard pane host.

#include "ui/QtTestApp.hpp"
#include "ui/Settle.hpp"
#include "velmot/core/Config.hpp"
#include "velmot/platform/NotificationNames.hpp"
#include "velmot/platform/StateWrites.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/ui/model/MenuBarController.hpp"
#include "velmot/ui/model/ViewEnvironment.hpp"
#include "velmot/ui/platform/QtEventPump.hpp"
#include "velmot/ui/settings/HubView.hpp"
#include "velmot/ui/settings/HubWindowController.hpp"
#include "velmot/ui/view/ScreenSpace.hpp"

#include "FileHelpers.hpp"

#include <gtest/gtest.h>

#include <QLayout>
#include <QScrollArea>
#include <QToolButton>

#include <map>

namespace velmot::ui {
namespace {

using test::qtApp;

// The self-check's kind of store: text is kept, anything else removes the key.
class MemoryStore final : public PaneStore {
public:
    std::optional<std::string> string(std::string_view key) override
    {
        // The map's keys are std::string and its default comparison takes no string_view, so the
        // key is copied for the lookup. A key that was not set comes back as nullopt, which
        // callers can tell from a kept empty text.
        auto found = values.find(std::string(key));
        return found == values.end() ? std::nullopt : std::optional(found->second);
    }
    void set(std::optional<platform::PropertyValue> value, std::string_view key) override
    {
        // The pointer is null both when no value was passed and when the value holds another type,
        // so the two cases share the erase below. Erasing a key that is not there does nothing.
        const std::string* text = value ? value->get<std::string>() : nullptr;
        if (text)
            values[std::string(key)] = *text;
        else
            values.erase(std::string(key));
    }
    // Public, so a test can read what was kept or plant a value without going through set().
    std::map<std::string, std::string> values;
};

// A 1440 × 900 screen under an 80-point Dock.
const platform::Screen kScreen { { { 0, 0 }, { 1440, 900 } }, { { 0, 80 }, { 1440, 820 } } };

// One simulated machine with what outlives a launch: the store and the navigation. A test that
// builds a second controller from the same scene plays the next launch; a second Scene is a
// separate machine.
struct Scene {
    Scene()
    {
        qtApp();
        env.screens().set({ kScreen });
    }
    // The flag is static, so a test that raises it would stop the writes of the tests that run
    // after it in the same process. Clearing it here covers a test that ends early on a failed
    // ASSERT too.
    ~Scene() { platform::StateWrites::stopped = false; }

    // Controllers from one scene share its store, navigation and environment. The empty braces
    // leave the facilities without pane builders, since the panes come from the lambda, whose
    // placeholders have known heights. Without a frame name the window's frame is not written to
    // the defaults.
    std::unique_ptr<HubWindowController> controller(std::optional<std::string> frameName = std::nullopt)
    {
        return std::make_unique<HubWindowController>(HubWindowController::Facilities { env.platform(), environment, {} },
            store, std::move(frameName), navigation, [](HubPane pane) { return sizedPlaceholder(pane); });
    }

    // What the window shows: the tab chosen, the title and the pane's height.
    static std::string line(const HubWindowController& hub)
    {
        auto pane = hub.selectedPane();
        if (!pane)
            return "none";
        // The height is cut to a whole number so that the text can be compared exactly with what
        // seen() builds.
        return std::string(hubPaneName(*pane)) + " | " + hub.title() + " | "
            + std::to_string(static_cast<int>(hub.paneSize().height));
    }
    // The line expected once `pane` is showing. Heights grow by 40 with the tab's index, so a pane
    // fitted to another's size shows up as a wrong number: General, index 0, gives "General |
    // General | 300", and About, index 4, gives 460.
    static std::string seen(HubPane pane)
    {
        auto name = std::string(hubPaneName(pane));
        return name + " | " + name + " | " + std::to_string(300 + 40 * static_cast<int>(hubPaneIndex(pane)));
    }

    // Declared first because the pump and the view environment are built from it. Members are
    // initialised in the order of declaration and destroyed in reverse, so the machine outlives
    // both.
    platform::sim::SimEnvironment env;
    platform::QtEventPump pump { env.runLoop() };
    ViewEnvironment environment { env.platform().workspace };
    MemoryStore store;
    HubNavigation navigation { [] { return HubNavigation::Inputs {}; } };
};

TEST(HubWindowControllerTest, theWindowIsFiveToolbarTabsTitledAndClosableOnly)
{
    Scene scene;
    auto hub = scene.controller();
    auto& window = hub->prepare(std::nullopt);
    EXPECT_EQ(Scene::line(*hub), Scene::seen(HubPane::general)) << "nothing kept: General, titled and fitted";
    EXPECT_TRUE(scene.store.values.empty()) << "opening is not choosing";

    std::vector<std::string> labels;
    for (const auto& item : hub->tabs()->items()) {
        labels.push_back(item.label);
        EXPECT_EQ(item.identifier, item.label);
        EXPECT_TRUE(item.hasImage) << item.label;
    }
    EXPECT_EQ(labels, (std::vector<std::string> { "General", "Dictation", "Vocabulary", "Model", "About" }));
    // A toolbar: flat buttons, each an icon over its label, on one bar above the panes, centred.
    const auto& tabs = *hub->tabs();
    ASSERT_NE(tabs.layout(), nullptr);
    // The first item of the outer layout has to be the bar itself; the buttons are then checked to
    // be its children, not children of the tab widget.
    auto* bar = tabs.layout()->itemAt(0)->widget();
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(bar->layout(), nullptr);
    const auto& row = *bar->layout();
    // A spacer at both ends of the row is what holds the buttons in the middle, so the first and
    // last items are looked at rather than pixel positions.
    EXPECT_TRUE(row.itemAt(0)->spacerItem() && row.itemAt(row.count() - 1)->spacerItem()) << "centred";
    for (int index = 0; index < tabs.count(); ++index) {
        SCOPED_TRACE(index);
        auto* button = tabs.tabButton(index);
        EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        EXPECT_FALSE(button->icon().isNull());
        EXPECT_TRUE(button->autoRaise());
        EXPECT_EQ(button->parentWidget(), bar);
    }
    auto flags = window.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(window.minimumSize(), window.maximumSize()) << "not resizable";
    EXPECT_TRUE(hub->facts().titled);
    // Addresses are compared: asking for another pane has to reuse the window, because `window`
    // above is a reference that callers may go on holding.
    EXPECT_EQ(&hub->prepare(HubPane::model), &window) << "one window for the life of the controller";
}

TEST(HubWindowControllerTest, eachPaneOpensOnItsTabTitledAndFitted)
{
    Scene scene;
    auto hub = scene.controller();
    hub->prepare(std::nullopt);
    // Starting from General at 300, the first step grows the pane to 460, and the rest shrink it
    // by 40 at a time, through 420, 380 and 340 back to 300. Both directions of fitting are
    // covered.
    for (auto pane : { HubPane::about, HubPane::model, HubPane::vocabulary, HubPane::dictation, HubPane::general }) {
        SCOPED_TRACE(hubPaneName(pane));
        hub->prepare(pane);
        EXPECT_EQ(Scene::line(*hub), Scene::seen(pane));
        // What is left beside the pane is worked out twice, from Qt's widget heights and from the
        // controller's own frame and pane size. The two differ if the controller reports a size
        // that the widgets did not take.
        EXPECT_EQ(hub->window()->height() - hub->tabs()->selectedPane()->height(),
            static_cast<int>(hub->frame().size.height - hub->paneSize().height))
            << "the window is the toolbar and the pane";
    }
    // A problem row that names a pane lands there.
    MenuProblem row = MenuProblem::fromHealth({ "model.unknown", "", std::nullopt, "", {} });
    // An ASSERT, because std::get below throws when the variant holds another kind of action.
    ASSERT_TRUE(std::holds_alternative<MenuProblem::Action::Hub>(row.action.kind));
    hub->prepare(std::get<MenuProblem::Action::Hub>(row.action.kind).pane);
    EXPECT_EQ(Scene::line(*hub), Scene::seen(HubPane::model));
}

TEST(HubWindowControllerTest, aTabChosenIsKeptForTheNextOpeningAndTheNextLaunch)
{
    Scene scene;
    auto hub = scene.controller();
    hub->prepare(HubPane::general);
    // The click goes through the real button, the way a user chooses a tab, and this is what
    // writes the pane's name to the store.
    hub->tabs()->tabButton(static_cast<int>(hubPaneIndex(HubPane::vocabulary)))->click();
    EXPECT_EQ(Scene::line(*hub), Scene::seen(HubPane::vocabulary));
    EXPECT_EQ(scene.store.values[std::string(PaneStore::kPaneKey)], "Vocabulary");
    hub->prepare(std::nullopt);
    EXPECT_EQ(Scene::line(*hub), Scene::seen(HubPane::vocabulary)) << "Settings… reopens the pane seen last";

    // The first controller still exists, but the new one shares no window with it. It can learn of
    // Vocabulary through the scene's store.
    auto next = scene.controller();
    next->prepare(std::nullopt);
    EXPECT_EQ(Scene::line(*next), Scene::seen(HubPane::vocabulary)) << "and so does the next launch";

    // Planted straight in the map, as a name that matches none of the five tabs. Reading it has to
    // fall back to General instead of failing or leaving no pane selected.
    scene.store.values[std::string(PaneStore::kPaneKey)] = "Sidebar";
    auto retired = scene.controller();
    retired->prepare(std::nullopt);
    EXPECT_EQ(Scene::line(*retired), Scene::seen(HubPane::general)) << "a kept pane that no longer exists";
    // The pane's name went to the scene's store and these controllers were given no frame name, so
    // nothing should have reached the machine's defaults.
    EXPECT_TRUE(scene.env.defaults().values().empty()) << "the standard defaults are not written";
}

TEST(HubWindowControllerTest, aKeyBeingRecordedIsKeptOnDictationAndLetGoElsewhereAndOnClose)
{
    Scene scene;
    int cancels = 0;
    MenuBarController::Actions actions;
    actions.onCancelRecordHotkey = [&] { ++cancels; };
    // Declared before the controller, so it is destroyed after it, and the pointer handed to
    // open() stays valid for the controller's whole life.
    MenuBarController menu({}, scene.env.platform(), nullptr, 22, {}, std::move(actions));
    auto hub = scene.controller();
    hub->open(HubPane::general, &menu);
    scene.navigation.setRecordingKey(true);
    hub->prepare(HubPane::dictation);
    EXPECT_TRUE(scene.navigation.recordingKey());
    EXPECT_EQ(cancels, 0);
    // prepare() takes no menu, so the cancel has to reach the one given to open() earlier. The
    // count shows that leaving Dictation tells the menu once, besides clearing the navigation's
    // flag.
    hub->prepare(HubPane::model);
    EXPECT_FALSE(scene.navigation.recordingKey());
    EXPECT_EQ(cancels, 1);

    hub->prepare(HubPane::dictation);
    scene.navigation.setRecordingKey(true);
    // Closing is a second way out of recording, with the Dictation tab still selected, so it
    // cannot rely on a change of pane to cancel.
    hub->window()->close();
    EXPECT_FALSE(scene.navigation.recordingKey());
    EXPECT_EQ(cancels, 2);
}

TEST(HubWindowControllerTest, onAShortScreenAGrowingPaneLiftsTheWindowAboveTheDock)
{
    Scene scene;
    // The full screen is 600 points high and the Dock takes the lowest 80, which leaves 520
    // visible, from y = 80 to y = 600. The y axis counts upwards, so minY is the window's bottom
    // edge and maxY its top.
    scene.env.screens().set({ { { { 0, 0 }, { 1440, 600 } }, { { 0, 80 }, { 1440, 520 } } } });
    auto hub = scene.controller();
    hub->prepare(HubPane::general);
    EXPECT_EQ(scene.navigation.screen(), 520);
    // The window sits low, then the tallest pane opens.
    auto frame = hub->frame();
    hub->prepare(HubPane::about);
    EXPECT_GE(hub->frame().minY(), 80);
    EXPECT_LE(hub->frame().maxY(), 600) << "the title bar stays on the screen";
    // About is 460 and General 300. The toolbar is in both frames and cancels out, which leaves
    // 160: the window was moved to fit, not cut short.
    EXPECT_EQ(hub->frame().size.height - frame.size.height, 160);

    // A window with room below keeps its top edge.
    Scene roomy;
    // On the 900-point screen the extra 160 points fit below the window, so the bottom edge moves
    // down and the top edge stays.
    auto other = roomy.controller();
    other->prepare(HubPane::general);
    double kept = other->frame().maxY();
    other->prepare(HubPane::about);
    EXPECT_EQ(other->frame().maxY(), kept);
}

// The frame is the window as the screen has it, with what the window system draws around the
// content (here the offscreen platform's border, on a desktop a window manager's title bar): pane
// after pane, its top-left corner stays where it was, and a tall pane lifts the whole frame, the
// title bar too, onto the visible bottom.
TEST(HubWindowControllerTest, theFrameCountsWhatTheWindowSystemDrawsAroundItAndStaysPutAcrossPanes)
{
    Scene scene;
    auto hub = scene.controller();
    hub->open(HubPane::general, nullptr);
    test::settle(scene.env);
    // Qt's own account of the window, frame included, turned into the y-up coordinates that the
    // controller uses. It gives a second source to check frame() against.
    auto outer = [&] { return screenRect(QRectF(hub->window()->frameGeometry()), scene.env.screens()); };
    auto first = hub->frame();
    ASSERT_EQ(first, outer());
    ASSERT_GT(first.size.width, hub->window()->width()) << "the border is counted";
    // With five tabs, twelve turns select 1, 2, 3, 4, 0 and so on, passing twice from the tallest
    // pane to the shortest. An error of one border width per change would add up and show against
    // `first`, which is never updated.
    for (int turn = 1; turn <= 12; ++turn) {
        hub->tabs()->setSelectedIndex(turn % hub->tabs()->count());
        test::settle(scene.env);
        SCOPED_TRACE(hub->title());
        EXPECT_EQ(hub->frame(), outer());
        EXPECT_EQ(hub->frame().minX(), first.minX());
        EXPECT_EQ(hub->frame().maxY(), first.maxY());
    }

    // On a short screen the tallest pane stays above the Dock, its border included.
    Scene small;
    // The same short screen as in the test above, but here the window is really shown and settled
    // first, so its border exists and has to be counted when the frame is lifted.
    small.env.screens().set({ { { { 0, 0 }, { 1440, 600 } }, { { 0, 80 }, { 1440, 520 } } } });
    auto low = small.controller();
    low->open(HubPane::general, nullptr);
    test::settle(small.env);
    low->prepare(HubPane::about);
    test::settle(small.env);
    auto lifted = screenRect(QRectF(low->window()->frameGeometry()), small.env.screens());
    EXPECT_GE(lifted.minY(), 80);
    EXPECT_LE(lifted.maxY(), 600);
    EXPECT_EQ(low->frame(), lifted);
}

TEST(HubWindowControllerTest, fittingAnimatesOnlyAVisibleWindowWithoutReduceMotion)
{
    Scene scene;
    auto hub = scene.controller();
    // prepare() fits the window without showing it; open() below is what puts it on the screen.
    // That is why the same kind of fit is checked before and after it.
    hub->prepare(HubPane::general);
    EXPECT_FALSE(hub->lastFitAnimated()) << "not yet on screen";
    hub->open(HubPane::dictation, nullptr);
    hub->prepare(HubPane::about);
    EXPECT_TRUE(hub->lastFitAnimated());
    // The next fit has to follow the new setting at once, although the app was not activated in
    // between.
    scene.env.workspace().setReduceMotion(true);
    hub->prepare(HubPane::general);
    EXPECT_FALSE(hub->lastFitAnimated());
    EXPECT_EQ(Scene::line(*hub), Scene::seen(HubPane::general));
}

TEST(HubWindowControllerTest, commandQClosesTheWindowOrQuitsAsTheSettingSays)
{
    Scene scene;
    auto hub = scene.controller();
    int quits = 0;
    hub->open(HubPane::general, nullptr);
    hub->onQuit = [&] { ++quits; };
    auto& application = scene.env.application();
    ASSERT_TRUE(application.mainMenu());
    auto appMenu = application.mainMenu()->item(0)->submenu();
    // The menu is opened and closed before the item's title is read, here and again after the
    // setting changes, because the title depends on the setting at that moment.
    appMenu->open();
    appMenu->close();
    EXPECT_EQ(hub->commandQItem()->title(), "Close Window, Keep Listening");
    EXPECT_TRUE(application.hasVisibleTitledWindow());
    // The application's key window is the very facts object that the controller owns, so the
    // pointers are compared.
    EXPECT_EQ(application.keyWindow(), &hub->facts());

    hub->commandQItem()->perform();
    EXPECT_FALSE(hub->window()->isVisible());
    EXPECT_FALSE(application.hasVisibleTitledWindow());
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(application.terminated(), 0);
    // The window just closed was the last titled one, so the app gives up its Dock icon and goes
    // back to accessory.
    EXPECT_EQ(application.policyLog().back(), platform::ActivationPolicy::accessory);

    // Nothing in front: closing has nothing to close.
    hub->commandQ();
    EXPECT_EQ(quits, 0);

    Config::set("cmd_q_quits", true);
    appMenu->open();
    appMenu->close();
    EXPECT_EQ(hub->commandQItem()->title(), "Quit Velmot");
    // With onQuit set, the handler runs in place of ending the application. The count of one
    // termination at the end of the test confirms it: only the last call, made after onQuit was
    // cleared, adds to it.
    hub->commandQItem()->perform();
    EXPECT_EQ(quits, 1);
    hub->onQuit = nullptr;
    hub->commandQ();
    EXPECT_EQ(application.terminated(), 1) << "without a quit of its own the application ends";
}

TEST(HubWindowControllerTest, theMainMenuIsInstalledOnceAndAnExistingOneIsLeftAlone)
{
    Scene scene;
    auto& application = scene.env.application();
    auto hub = scene.controller();
    hub->installMainMenu();
    auto first = application.mainMenu();
    ASSERT_TRUE(first);
    // Opening the window also sees to the main menu, so the menu is asked for three times here and
    // the pointer must not change.
    hub->open(HubPane::general, nullptr);
    hub->installMainMenu();
    EXPECT_EQ(application.mainMenu(), first);
    ASSERT_EQ(first->size(), 2u);
    std::vector<std::string> titles;
    // Both submenus are flattened into one list, so titles, shortcuts, order and separators are
    // checked together. The capital Z of Redo is what tells its key from the z of Undo.
    for (const auto& menu : { first->item(0)->submenu(), first->item(1)->submenu() })
        for (const auto& item : menu->items())
            titles.push_back(item->isSeparator() ? "-" : item->title() + " " + item->keyEquivalent().key);
    EXPECT_EQ(titles,
        (std::vector<std::string> { "Hide Velmot h", "-", "Close Window w", "Quit Velmot q", "Undo z", "Redo Z", "-",
            "Cut x", "Copy c", "Paste v", "Select All a" }));
    EXPECT_EQ(first->item(1)->title(), "Edit");

    Scene other;
    auto mine = std::make_shared<platform::Menu>();
    other.env.application().setMainMenu(mine);
    // The controller is a temporary that is gone by the end of this statement, so the check below
    // also shows that its destruction leaves the other menu in place.
    other.controller()->installMainMenu();
    EXPECT_EQ(other.env.application().mainMenu(), mine);
}

TEST(HubWindowControllerTest, closingKeepsTheDockIconWhileTheWelcomeWindowIsOpen)
{
    Scene scene;
    auto& application = scene.env.application();
    platform::WindowFacts welcome { .titled = true, .visible = true, .endSheet = nullptr, .performClose = nullptr,
        .focusedText = nullptr, .setFocusedText = nullptr };
    // The application goes on looking at `welcome` itself, so changing its `visible` further down
    // is enough to make that window count as gone. `welcome` must outlive the registration, and
    // the order of declaration sees to that.
    auto registered = application.registerWindow(welcome);
    auto hub = scene.controller();
    std::vector<const void*> closed;
    // Keeps the sender of each closing notice. The comparison below expects exactly one entry, the
    // window's own address, so a notice sent twice or for another object fails.
    auto listening = scene.env.platform().appCenter.observe(std::string(platform::names::windowWillClose), nullptr,
        [&](const platform::Notification& note) { closed.push_back(note.object); });
    hub->open(HubPane::about, nullptr);
    EXPECT_EQ(application.policyLog(), std::vector { platform::ActivationPolicy::regular });
    hub->window()->close();
    EXPECT_EQ(closed, std::vector<const void*> { hub->window() });
    // The log still holds the single entry from opening, which shows that closing did not switch
    // to accessory and back.
    EXPECT_EQ(application.policyLog(), std::vector { platform::ActivationPolicy::regular }) << "the welcome window is open";
    EXPECT_TRUE(application.hasVisibleTitledWindow());

    // With the welcome window hidden, the next close leaves no titled window visible, and the
    // policy may drop to accessory.
    welcome.visible = false;
    hub->open(std::nullopt, nullptr);
    EXPECT_EQ(Scene::line(*hub), Scene::seen(HubPane::about));
    hub->window()->close();
    EXPECT_EQ(application.policyLog().back(), platform::ActivationPolicy::accessory);
}

// Some window managers minimise a window whatever it asks for: opening it again brings it back.
TEST(HubWindowControllerTest, openingTheWindowAgainBringsItBackFromMinimised)
{
    Scene scene;
    auto hub = scene.controller();
    hub->open(HubPane::about, nullptr);
    auto* window = hub->window();
    ASSERT_NE(window, nullptr);
    // The flag is added to the current state, so that the window's other state bits stay as they
    // were.
    window->setWindowState(window->windowState() | Qt::WindowMinimized);
    ASSERT_TRUE(window->isMinimized());
    hub->open(std::nullopt, nullptr);
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(Scene::line(*hub), Scene::seen(HubPane::about));
}

TEST(HubWindowControllerTest, theFrameIsKeptUnlessTheUninstallerHasBegun)
{
    Scene scene;
    auto hub = scene.controller(std::string(HubWindowController::kFrameName));
    hub->open(HubPane::model, nullptr);
    auto saved = scene.env.defaults().get("NSWindow Frame velmot.settings");
    // An ASSERT, because the pointer is null when nothing, or something other than text, was kept,
    // and the next line dereferences it.
    ASSERT_TRUE(saved.get<std::string>());
    EXPECT_EQ(frameFromText(*saved.get<std::string>()), hub->frame());

    // The next launch opens where this one was, the border drawn around it counted again.
    auto next = scene.controller(std::string(HubWindowController::kFrameName));
    // The frame is compared after settling, since the border is part of it. If the kept frame were
    // taken as the content's size, this window would come out larger by the border.
    next->open(HubPane::model, nullptr);
    test::settle(scene.env);
    EXPECT_EQ(next->frame(), hub->frame());

    int writes = scene.env.defaults().writes();
    // From here on state must not be written. The two steps that follow would normally be
    // occasions to write: going from Model to General makes the window 120 points shorter, and
    // then it closes.
    platform::StateWrites::stopped = true;
    hub->prepare(HubPane::general);
    hub->window()->close();
    // at() throws when the key is missing, so the test fails both if the kept frame was
    // overwritten and if it was removed.
    EXPECT_EQ(scene.env.defaults().values().at("NSWindow Frame velmot.settings"), saved);
    (void)writes;
}

TEST(HubWindowControllerTest, comingBackToTheAppReadsTheDisplaySettingsAgain)
{
    Scene scene;
    auto hub = scene.controller();
    hub->open(HubPane::general, nullptr);
    auto& application = scene.env.application();
    application.keyboardLeft();
    scene.env.workspace().setReduceMotion(true);
    // A changed setting is not picked up by itself: the environment keeps the values it read last
    // until the app is activated again.
    EXPECT_FALSE(scene.environment.display().reduceMotion);
    application.activate(true);
    EXPECT_TRUE(scene.environment.display().reduceMotion);
}

// A pane content that counts its builds and is as tall as the test says.
struct Tall final : PaneContent {
    // The count belongs to the test and is held nowhere else, so it goes on across contents that
    // have been replaced by a rebuild.
    Tall(int& builds, int height)
        : height(height)
    {
        ++builds;
    }
    QWidget* makeWidget() override
    {
        auto* widget = new QWidget;
        // Only the height is fixed; the width is left to the host, which lays the page out.
        widget->setFixedHeight(height);
        return widget;
    }
    int height;
};

TEST(HubViewTest, theStandardHostSizesScrollsAndRebuildsItsPane)
{
    Scene scene;
    int builds = 0;
    int height = 300;
    // The lambda holds `height` by reference, so a new value is seen at the next build and leaves
    // the content already built as it is. General is the only pane with a builder.
    PaneBuilders builders { { HubPane::general, [&](const PaneContext&) { return std::make_unique<Tall>(builds, height); } } };
    // No function for making panes is passed, unlike in Scene::controller(), so the controller
    // uses its standard host, which the cast below checks.
    HubWindowController hub({ scene.env.platform(), scene.environment, builders }, scene.store, std::nullopt, scene.navigation);
    hub.open(HubPane::general, nullptr);
    auto* view = dynamic_cast<HubView*>(hub.tabs()->selectedPane());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->contentHeight(), 348) << "24 points in on every edge";
    EXPECT_EQ(hub.paneSize(), (platform::Size { 600, 348 }));
    // The number so far is noted rather than assumed to be one, as the checks are about whether it
    // changes.
    int built = builds;

    hub.prepare(HubPane::about); // an empty page: as tall as its padding
    EXPECT_EQ(hub.paneSize().height, 48);
    hub.prepare(HubPane::general);
    EXPECT_EQ(builds, built) << "nothing changed: the pane keeps its state";

    height = 2400;
    scene.navigation.raiseThemeGeneration();
    // Checked before settling: raising the generation rebuilds the pane at once, without waiting
    // for events.
    EXPECT_EQ(builds, built + 1);
    test::settle(scene.env);
    // The content is now 2400 + 2 × 24 = 2448 points high, far over the limit, so the page stops
    // at 680 and the rest is reached by scrolling.
    EXPECT_EQ(view->pageHeight(), 680) << "820 of screen, less 140";
    EXPECT_EQ(hub.paneSize().height, 680);
    EXPECT_EQ(view->scrollArea()->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
}

} // namespace
} // namespace velmot::ui
