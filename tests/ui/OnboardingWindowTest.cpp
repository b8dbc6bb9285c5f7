// The welcome window as a real widget, offscreen, on virtual time: what its close writes and
// whom it tells, preview windows, a window shown over another, the activation policy while
// another window is open, the buttons and keys, and gallery pictures of the pages the snapshot
// command does not show.

#include "BuildPaths.hpp"
#include "ui/Contrast.hpp"
#include "ui/Gallery.hpp"
#include "ui/QtTestApp.hpp"
#include "ui/SettingsHub.hpp"
#include "ui/ShownText.hpp"
#include "ui/Settle.hpp"
#include "ui/WelcomeWindowScene.hpp"
#include "velmot/core/Config.hpp"
#include "velmot/input/FocusTarget.hpp"
#include "velmot/models/ModelStatus.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/ui/model/MenuBarController.hpp"
#include "velmot/ui/model/OnboardingTestRun.hpp"
#include "velmot/ui/onboarding/OnboardingWindow.hpp"
#include "velmot/ui/onboarding/OnboardingWindowController.hpp"
#include "velmot/ui/platform/QtEventPump.hpp"
#include "velmot/ui/view/Symbols.hpp"
#include "velmot/ui/menu/StudioColor.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <sstream>

#include <QAbstractButton>
#include <QAbstractAnimation>
#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

namespace velmot::test {
namespace {

using platform::ActivationPolicy;
using platform::HidAccess;
using platform::sim::SimEnvironment;
using Step = ui::OnboardingView::Step;
using namespace std::chrono_literals;

// The welcome window, the simulated environment and the view environment come from the base class.
// This adds the menu controller handed to the window and counters its callbacks write to. Derived
// members go away before the base's, so nothing in the base may call back into the counters once
// the destructor's body has finished.
struct WelcomeScene : test::WelcomeWindowScene {
    // Tests that care about key recording or the sound check pass their own actions. The rest take
    // the empty default, which leaves those callbacks unset.
    explicit WelcomeScene(MenuBarController::Actions actions = {})
    {
        menu = std::make_shared<MenuBarController>(MenuBarController::Settings { Hotkey::fn(), std::nullopt, 0, false, "parakeet-tdt-0.6b" },
            env.platform(), nullptr, 22, MenuBarController::Windows {}, std::move(actions));
    }
    // Closing queues work that ends in a callback writing to `closes`. Draining the queue here, in
    // the destructor's body, lets it run while the counters still exist.
    ~WelcomeScene() { env.runUntilIdle(); }

    // Opens the window for normal use; its close callback counts into `closes[tag]`.
    void show(int tag = 0, std::optional<Step> preview = std::nullopt)
    {
        // The comma expression counts the call and then answers true. The close callback captures
        // `tag` by value, so two windows opened in one scene with different tags can be told apart
        // by which counter moved.
        welcome.show(menu, [this] { return ++arms, true; }, preview, [this, tag] { ++closes[tag]; });
        env.runUntilIdle();
    }
    // The cast is unchecked and the pointer is null once the window has closed, so call this only
    // between a show and its close. After another show, call it again: the reference belongs to
    // the window open at that moment.
    ui::OnboardingWindow& window() { return *static_cast<ui::OnboardingWindow*>(welcome.window()); }
    ui::OnboardingView& view() { return *welcome.view(); }
    // Looks the label up by object name on the page showing now, so it can be asked again after
    // the page or its text changes. There is no null check: the named label has to be on the
    // current page.
    QString pageText(const char* name) { return window().page()->findChild<QLabel*>(QString::fromLatin1(name))->text(); }
    std::vector<ActivationPolicy>& policies() { return const_cast<std::vector<ActivationPolicy>&>(env.application().policyLog()); }
    // Opens the window on the try-it page with the keyboard in its box; nullptr when it is not so.
    QPlainTextEdit* tryBoxFocused()
    {
        // The step is stored before the window opens because that is when it is read to choose the
        // page.
        Config::set("onboarding_step", "tryIt");
        show();
        settle(env);
        auto* box = window().page()->findChild<QPlainTextEdit*>(QStringLiteral("tryBox"));
        if (view().current() != Step::tryIt || !box)
            return nullptr;
        // Qt gives the keyboard to a widget in the active window, so the window is made active
        // first. Without that, `setFocus` would just remember the box and `hasFocus` would answer
        // false.
        QApplication::setActiveWindow(&window());
        box->setFocus();
        // A null result lets the caller stop with a fatal assertion instead of sending keys to a
        // box that does not have the focus.
        return box->hasFocus() ? box : nullptr;
    }

    std::shared_ptr<MenuBarController> menu;
    int arms = 0;
    // Reading an absent tag through `operator[]` makes an entry of 0, so a callback that did not
    // run can be checked with the same expression as one that did.
    std::map<int, int> closes;
};

TEST(OnboardingWindowTest, doneWritesOnboardedDropsTheStepAndClosesOnce)
{
    WelcomeScene scene;
    Config::set("onboarding_step", "tryIt");
    scene.show();
    ASSERT_TRUE(scene.welcome.visible());
    EXPECT_EQ(scene.window().windowTitle(), "Welcome to Velmot");
    EXPECT_EQ(scene.env.application().policyLog().back(), ActivationPolicy::regular);
    EXPECT_EQ(scene.view().current(), Step::tryIt);

    // With an empty box the primary button is disabled, so the secondary button is the way on from
    // this page to the last one.
    scene.window().secondaryButton()->click();
    ASSERT_EQ(scene.view().current(), Step::done);
    EXPECT_EQ(scene.window().primaryButton()->text(), "Done");
    // Return goes to the window, not to the button, so this also checks that the key is bound to
    // the primary button, which reads "Done" at this point.
    QTest::keyClick(&scene.window(), Qt::Key_Return);
    // The close finishes in queued work. Until it has run, the window pointer and the close count
    // below may not be up to date.
    scene.env.runUntilIdle();

    EXPECT_EQ(scene.welcome.window(), nullptr);
    EXPECT_EQ(Config::boolValue("onboarded"), true);
    // The stored step has to be gone, not set to the last page: nullopt means that the key is
    // absent.
    EXPECT_EQ(Config::stringValue("onboarding_step"), std::nullopt);
    EXPECT_EQ(scene.closes[0], 1);
    EXPECT_EQ(scene.env.application().policyLog().back(), ActivationPolicy::accessory);
    // Needing the window depends on both the stored `onboarded` value and the permissions. The
    // simulated permissions are left as they were, so finishing is what turns the answer to false.
    EXPECT_FALSE(ui::OnboardingWindowController::isNeeded(scene.env.permissions()));
}

TEST(OnboardingWindowTest, theCloseButtonKeepsTheStepForNextTime)
{
    WelcomeScene scene;
    // An undecided permission puts its page right after the first one. Without this line the same
    // click leads to the microphone check, as the buttons and keys test shows.
    scene.env.permissions().setInputMonitoring(HidAccess::unknown);
    scene.show();
    scene.window().primaryButton()->click();
    ASSERT_EQ(scene.view().current(), Step::inputMonitoring);
    // This is the plain `QWidget::close`, the way a window manager's close button arrives, and not
    // the controller's own `performClose`.
    scene.welcome.window()->close();
    scene.env.runUntilIdle();

    EXPECT_EQ(scene.closes[0], 1);
    // Nullopt and not false: an early close leaves the `onboarded` key out of the settings
    // altogether.
    EXPECT_EQ(Config::boolValue("onboarded"), std::nullopt);
    EXPECT_EQ(Config::stringValue("onboarding_step"), "inputMonitoring");
    EXPECT_EQ(scene.env.application().policyLog().back(), ActivationPolicy::accessory);
    EXPECT_TRUE(ui::OnboardingWindowController::isNeeded(scene.env.permissions()));

    // The next opening resumes at the permission.
    scene.show(1);
    // The permission is still undecided, so the stored step is a page that still applies and the
    // window reopens on it.
    EXPECT_EQ(scene.view().current(), Step::inputMonitoring);
}

TEST(OnboardingWindowTest, aBrokenSettingsFileIsNeverWrittenOverAndTheCloseGoesOn)
{
    WelcomeScene scene;
    scene.show();
    // The file is broken after the window has opened, so the opening reads good settings and the
    // writes made by the steps and the close meet the broken file. The folder may not exist yet,
    // and opening an output stream does not create it.
    std::filesystem::create_directories(Config::path().parent_path());
    std::ofstream(Config::path()) << "{ not json";
    // Three advances lead through the microphone check and Try It to the last page, because no
    // permission page applies with the scene's default permissions.
    scene.view().advance();
    scene.view().advance();
    scene.view().advance();
    ASSERT_EQ(scene.view().current(), Step::done);
    scene.window().primaryButton()->click();
    scene.env.runUntilIdle();
    EXPECT_EQ(scene.closes[0], 1);
    // The whole file is read back and compared character for character, so even rewritten white
    // space or an added key would fail. The close itself has to go on although nothing could be
    // saved.
    std::ifstream file(Config::path());
    std::string text((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(text, "{ not json");
}

TEST(OnboardingWindowTest, closingAPreviewTouchesNothing)
{
    WelcomeScene scene;
    // The stored step differs from the previewed one on purpose. If the preview read it, the wrong
    // page would show, and if the preview saved its own step, the last check would find another
    // value.
    Config::set("onboarding_step", "micCheck");
    scene.show(0, Step::done);
    EXPECT_EQ(scene.view().current(), Step::done);
    EXPECT_TRUE(scene.view().offersLogin());
    // The length of the log is kept and not its last entry: setting the same policy again would
    // leave the last entry equal but still add one.
    auto policies = scene.env.application().policyLog().size();
    scene.window().primaryButton()->click();
    scene.env.runUntilIdle();
    EXPECT_EQ(scene.welcome.window(), nullptr);
    // A preview closes without calling the callback it was given, unlike a window opened for
    // normal use, which counts 1.
    EXPECT_EQ(scene.closes[0], 0);
    EXPECT_EQ(scene.env.application().policyLog().size(), policies);
    EXPECT_EQ(Config::stringValue("onboarding_step"), "micCheck");
    EXPECT_EQ(Config::boolValue("onboarded"), std::nullopt);
}

TEST(OnboardingWindowTest, aSecondShowClosesTheFirstWindowWithItsOwnCallback)
{
    WelcomeScene scene;
    scene.show(1);
    // Kept for comparing addresses and not used to reach the window, which the second show closes.
    auto* first = scene.welcome.window();
    scene.show(2);
    EXPECT_NE(scene.welcome.window(), first);
    // The counts go from 1 and 0 after the second show to 1 and 1 after its close. The first
    // callback must not run again when the second window goes, and the second must not run when
    // the first is replaced.
    EXPECT_EQ(scene.closes[1], 1);
    EXPECT_EQ(scene.closes[2], 0);
    scene.welcome.performClose();
    scene.env.runUntilIdle();
    EXPECT_EQ(scene.closes[1], 1);
    EXPECT_EQ(scene.closes[2], 1);
}

TEST(OnboardingWindowTest, theRegularPolicyStaysWhileAnotherWindowIsOpen)
{
    WelcomeScene scene;
    platform::WindowFacts settings { true, true, {}, {}, {}, {} };
    // The returned handle stands for an open window for as long as it is held. It must be kept in
    // a variable, or the registration would end on this line and the policy would drop on the
    // first close.
    auto registration = scene.env.application().registerWindow(settings);
    scene.show();
    scene.welcome.performClose();
    scene.env.runUntilIdle();
    EXPECT_EQ(scene.env.application().policyLog().back(), ActivationPolicy::regular);
    EXPECT_EQ(scene.closes[0], 1);

    scene.show();
    // Replacing the handle with an empty one takes the other window away while the welcome window
    // is still open. The next close then finds no other window and goes back to the accessory
    // policy.
    registration = {};
    scene.welcome.performClose();
    scene.env.runUntilIdle();
    EXPECT_EQ(scene.env.application().policyLog().back(), ActivationPolicy::accessory);
}

TEST(OnboardingWindowTest, closingCancelsARecordingUnderWay)
{
    int cancels = 0;
    MenuBarController::Actions actions;
    // The recorder accepts the request and does not answer, so the recording stays under way until
    // something cancels it.
    actions.onRecordHotkey = [](auto) { };
    actions.onCancelRecordHotkey = [&] { ++cancels; };
    WelcomeScene scene(std::move(actions));
    scene.show();
    // From the first page, two advances pass the microphone check and stop at Try It.
    scene.view().advance();
    scene.view().advance();
    ASSERT_EQ(scene.view().current(), Step::tryIt);
    scene.view().recordKey();
    // During a recording Esc ends the recording and not the step: the cancel count goes to 1 and
    // the view leaves its recording state.
    QTest::keyClick(&scene.window(), Qt::Key_Escape);
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(scene.view().recordingKey());
    scene.welcome.performClose();
    scene.env.runUntilIdle();
    // No recording is under way any more, yet closing raises the count from 1 to 2. The close
    // sends the cancel without asking whether one is needed.
    EXPECT_EQ(cancels, 2) << "the close always tells the key monitor";
}

TEST(OnboardingWindowTest, theMainMenusCloseWindowAndQuitKeysCloseIt)
{
    // Each key gets an environment and a controller of its own, since the first round ends with
    // its window closed.
    for (auto key : { Qt::Key_W, Qt::Key_Q }) {
        SCOPED_TRACE(key == Qt::Key_W ? "Close Window" : "Quit, set to close the window");
        qtApp();
        SimEnvironment env;
        platform::QtEventPump pump { env.runLoop() };
        ui::ViewEnvironment environment { env.platform().workspace };
        test::SettingsHub settings(env, environment, {});
        // The last facility installs the main menu whose shortcuts are tried below. It captures
        // `settings` by reference, so `settings` is declared before the controller and destroyed
        // after it.
        ui::OnboardingWindowController welcome({ env.platform(), environment, {}, [&] { settings.hub.installMainMenu(); } });
        int closes = 0;
        welcome.show({}, [] { return true; }, std::nullopt, [&] { ++closes; });
        settle(env);
        auto* window = welcome.window();
        ASSERT_NE(window, nullptr);
        QApplication::setActiveWindow(window);
        // Qt's shortcuts work in the active window by default. Sending the key before the window
        // is active could miss the menu's shortcut and fail for the wrong reason.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        QTest::keyClick(window, key, Qt::ControlModifier);
        settle(env);
        EXPECT_EQ(welcome.window(), nullptr);
        EXPECT_EQ(closes, 1);
        // The Quit key must close the window without ending the app, so the count of terminations
        // stays at 0 for both keys.
        EXPECT_EQ(env.application().terminated(), 0);
        // Takes away what this round stored, so the next key starts again from the first page.
        std::filesystem::remove(Config::path());
    }
}

// Some window managers minimise the welcome window whatever it asks for: it then no longer counts
// as on the screen (the menu offers to finish setting up), and raising it brings it back.
TEST(OnboardingWindowTest, aMinimisedWindowIsNotOnTheScreenAndRaisingItBringsItBack)
{
    qtApp();
    SimEnvironment env;
    platform::QtEventPump pump { env.runLoop() };
    ui::ViewEnvironment environment { env.platform().workspace };
    ui::OnboardingWindowController welcome({ env.platform(), environment });
    welcome.show({}, [] { return true; }, std::nullopt, [] { });
    settle(env);
    auto* window = welcome.window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(welcome.visible());
    // The minimised flag is added to the current state and not put in its place, so other flags
    // such as the active one stay.
    window->setWindowState(window->windowState() | Qt::WindowMinimized);
    // Qt still calls a minimised window visible, so the controller's answer cannot rest on
    // `isVisible` alone. It is asked with no settling in between, so it has to follow the window's
    // state at once.
    EXPECT_FALSE(welcome.visible());
    welcome.raise();
    settle(env);
    // Raising has to clear the minimised state. A bare `raise` changes the stacking order and
    // would leave the window minimised.
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(welcome.visible());
    welcome.performClose();
    settle(env);
    std::filesystem::remove(Config::path());
}

TEST(OnboardingWindowTest, offersLoginOnlyFromAnAppBundleWithoutTheAgent)
{
    struct Case {
        std::string_view name;
        bool installed;
        bool temporary;
        std::string_view bundle;
        bool offers;
    };
    // The login is offered when no agent is installed, the app does not run from a temporary place
    // and the path ends in ".app", with or without a slash. The second row differs from the first
    // in `installed` alone. The fourth has both flags false and fails on its path.
    const Case cases[] = {
        { "an app", false, false, "/Applications/Velmot.app", true },
        { "agent installed", true, false, "/Applications/Velmot.app", false },
        { "disk image", false, true, "/Volumes/Velmot/Velmot.app", false },
        { "plain executable", false, false, "/usr/local/bin", false },
        { "trailing slash", false, false, "/Applications/Velmot.app/", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ui::OnboardingWindowController::offersLogin(c.installed, c.temporary, c.bundle), c.offers);
    }
}

TEST(OnboardingWindowTest, buttonsAndKeysFollowTheStep)
{
    WelcomeScene scene;
    scene.show();
    auto& window = scene.window();
    EXPECT_EQ(window.primaryButton()->text(), "Continue");
    EXPECT_FALSE(window.secondaryButton()->isVisible());
    // Four steps apply with the scene's default permissions: the first page, the microphone check,
    // Try It and the last page. A missing permission would add a page and change this total.
    EXPECT_EQ(window.dots()->accessibleName(), "Step 1 of 4");
    // The window manager draws a title and a close button, no minimise or maximise button.
    auto flags = window.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(scene.pageText("title"), "Hold Fn. Talk. Let go.");
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_EQ(scene.view().current(), Step::micCheck);
    EXPECT_EQ(window.dots()->accessibleName(), "Step 2 of 4");
    QTest::keyClick(&window, Qt::Key_Return);
    ASSERT_EQ(scene.view().current(), Step::tryIt);
    // Try It holds the person until something is in the box: the primary button is disabled, and
    // "Not now" is offered as the way past.
    EXPECT_FALSE(window.primaryButton()->isEnabled());
    EXPECT_TRUE(window.secondaryButton()->isVisible());
    EXPECT_EQ(window.secondaryButton()->text(), "Not now");

    auto* box = window.page()->findChild<QPlainTextEdit*>(QStringLiteral("tryBox"));
    ASSERT_NE(box, nullptr);
    // Setting the text from code is enough to reach the view, so the page reacts to the box's
    // content however it got there, by a take or by typing.
    box->setPlainText(QStringLiteral("Hello there."));
    EXPECT_EQ(scene.view().tried(), "Hello there.");
    EXPECT_TRUE(window.primaryButton()->isEnabled());
    EXPECT_FALSE(window.secondaryButton()->isVisible());
    EXPECT_EQ(scene.pageText("body"), "That is all there is to it. Hold Fn in any app.");
    // Esc belongs to "Not now", which is hidden at this point. If the key stayed bound, it would
    // skip a step the person has just completed.
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_EQ(scene.view().current(), Step::tryIt) << "Esc is not bound once there is text";
}

TEST(OnboardingWindowTest, aTakeOnTheTryItPageLandsInItsBox)
{
    WelcomeScene scene;
    Config::set("onboarding_step", "tryIt");
    scene.show();
    settle(scene.env);
    ASSERT_EQ(scene.view().current(), Step::tryIt);
    auto& apps = scene.env.apps();
    EXPECT_EQ(apps.frontmostPid(), scene.env.process().pid()) << "the agent is the app in front";

    // What typing delivers reaches the focused element of the app in front.
    apps.receive(u"Hello there.", true);
    settle(scene.env);
    auto* box = scene.window().page()->findChild<QPlainTextEdit*>(QStringLiteral("tryBox"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->toPlainText(), QStringLiteral("Hello there."));
    EXPECT_EQ(scene.view().tried(), "Hello there.");
    EXPECT_TRUE(scene.window().primaryButton()->isEnabled()) << "Continue";
    // The text must land in one place. The simulated editor is another app with its own process
    // id, and it has to stay empty while the agent is in front.
    EXPECT_EQ(apps.text(platform::sim::SimEnvironment::kScribePid), "") << "nothing in the editor behind";
}

// During the take the pill stands under the box's caret, as it does in other apps' fields: the
// focused element of the agent's own window says where its text is on the screen.
TEST(OnboardingWindowTest, theCaretOfTheTryItBoxIsWhereTheOverlayLooksForIt)
{
    WelcomeScene scene;
    Config::set("onboarding_step", "tryIt");
    scene.show();
    settle(scene.env);
    ASSERT_EQ(scene.view().current(), Step::tryIt);
    auto* box = scene.window().page()->findChild<QPlainTextEdit*>(QStringLiteral("tryBox"));
    ASSERT_NE(box, nullptr);
    // Platform rectangles count y upwards, while Qt counts it downwards from the top, so a height
    // is turned over by taking it from the top edge of the first screen. With a top of 900, a
    // caret at 600 is 300 below the top in Qt's terms.
    auto screenTop = scene.env.screens().all().front().frame.maxY();
    // Tests the middle of the caret and not its corners, so a caret touching the edge of the box
    // still counts as inside it. The box's area is that of its viewport, where the text is drawn.
    auto inBox = [&](const platform::Rect& caret) {
        QRect area(box->viewport()->mapToGlobal(QPoint(0, 0)), box->viewport()->size());
        return area.contains(QPoint(int(caret.midX()), int(screenTop - caret.midY())));
    };

    std::vector<platform::Rect> carets;
    // The first round delivers nothing, so the caret has to be found in an empty box too. The
    // second goes into the same box, and its line break moves the caret down one line.
    for (const auto* typed : { u"", u"Hello there.\nA second line, further down." }) {
        scene.env.apps().receive(typed, true);
        settle(scene.env);
        auto anchors = FocusTarget::anchors(scene.env.platform());
        // The assertion is fatal because the optional is read on the next lines.
        ASSERT_TRUE(anchors.caretRect) << "the pill would sit at the screen's bottom centre";
        EXPECT_TRUE(inBox(*anchors.caretRect)) << anchors.caretRect->minX() << "," << anchors.caretRect->minY();
        carets.push_back(*anchors.caretRect);
    }
    // The two carets are compared in platform space, where lower on the screen is a smaller y.
    // Entry 0 is the empty box and entry 1 the one with two lines.
    EXPECT_LT(carets[1].midY(), carets[0].midY()) << "the caret on the second line stands lower (screen space counts up)";
    EXPECT_GT(carets[1].midX(), carets[0].midX()) << "and further right, after its words";
}

// What the person typed stays: a take reads the box as it is when it lands, goes in at its caret
// (over its selection) and leaves the caret after it, and the pill stands under that caret, also
// after the focus left the box and came back.
TEST(OnboardingWindowTest, aTakeGoesInAtTheCaretOfWhatWasTypedInTheTryItBox)
{
    // `type` brings the box to its state before the take, `said` is what the take delivers, and
    // `expected` is the whole text afterwards. The expected text shows whether the take went to
    // the caret, to the end or over a selection.
    struct Case {
        const char* name;
        std::function<void(QPlainTextEdit*)> type;
        const char16_t* said;
        QString expected;
    };
    // Moves the focus out and back by the keyboard, so the box has to keep its caret across the
    // loss. A fatal assertion in here leaves this lambda alone; the rest of the case still runs.
    auto tabOutAndBack = [](QPlainTextEdit* box) {
        QTest::keyClick(box, Qt::Key_Tab);
        ASSERT_FALSE(box->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
        ASSERT_TRUE(box->hasFocus());
    };
    const std::vector<Case> cases {
        { "typed", [](QPlainTextEdit* box) { QTest::keyClicks(box, QStringLiteral("abc ")); }, u"Hello world",
            QStringLiteral("abc Hello world") },
        { "left and came back",
            [&](QPlainTextEdit* box) {
                // The text is typed in two parts with the focus lost in between. If the caret went
                // back to the start, "Ada. " would land before "My name is " and the expected text
                // would not match.
                QTest::keyClicks(box, QStringLiteral("My name is "));
                tabOutAndBack(box);
                QTest::keyClicks(box, QStringLiteral("Ada. "));
            },
            u"Hello world", QStringLiteral("My name is Ada. Hello world") },
        { "caret moved back",
            [](QPlainTextEdit* box) {
                QTest::keyClicks(box, QStringLiteral("world"));
                // Home puts the caret at position 0, so the take "Hello " has to go in before
                // "world" and not at the end.
                QTest::keyClick(box, Qt::Key_Home);
            },
            u"Hello ", QStringLiteral("Hello world") },
        { "a word selected",
            [&](QPlainTextEdit* box) {
                QTest::keyClicks(box, QStringLiteral("Hello there"));
                tabOutAndBack(box);
                // Five presses from the end select "there". The take replaces it, so "Hello there"
                // becomes "Hello world".
                for (int i = 0; i < 5; ++i)
                    QTest::keyClick(box, Qt::Key_Left, Qt::ShiftModifier);
            },
            u"world", QStringLiteral("Hello world") },
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        WelcomeScene scene;
        auto* box = scene.tryBoxFocused();
        ASSERT_NE(box, nullptr);
        each.type(box);
        settle(scene.env);
        // The take is delivered to the app in front, so the agent must still be that app after the
        // keys were typed.
        ASSERT_EQ(scene.env.apps().frontmostPid(), scene.env.process().pid());

        // The pill's anchor is the caret where the person left it.
        auto anchors = FocusTarget::anchors(scene.env.platform());
        ASSERT_TRUE(anchors.caretRect);
        // `cursorRect` is in the viewport's coordinates, so the viewport and not the box does the
        // mapping to the screen. Mapping from the box would be off by its frame and margins.
        QRect caret = box->cursorRect();
        QPoint at = box->viewport()->mapToGlobal(caret.topLeft());
        auto screenTop = scene.env.screens().all().front().frame.maxY();
        EXPECT_NEAR(anchors.caretRect->minX(), at.x(), 1.0) << "under the caret, not the start of an old copy";
        // The caret's upper edge is its largest y in platform space, so `maxY` is the value that
        // matches Qt's top once it is turned over. One unit of tolerance covers Qt's whole-number
        // coordinates.
        EXPECT_NEAR(screenTop - anchors.caretRect->maxY(), at.y(), 1.0);

        scene.env.apps().receive(each.said, true);
        settle(scene.env);
        EXPECT_EQ(box->toPlainText().toStdString(), each.expected.toStdString());
        EXPECT_EQ(scene.view().tried(), each.expected.toStdString());
        // One more typed character shows where the caret stands after the take.
        QTest::keyClicks(box, QStringLiteral("!"));
        // The mark belongs right after the said words. For the caret moved to the start, "Hello "
        // is found at 0 and is 6 long, so "Hello world" becomes "Hello !world". For the first case
        // it is 4 + 11 = 15, the end of the text. `insert` changes the string it is called on,
        // hence the copy.
        auto after = QString(each.expected).insert(each.expected.indexOf(QString::fromUtf16(each.said)) + int(std::u16string_view(each.said).size()), u'!');
        EXPECT_EQ(box->toPlainText().toStdString(), after.toStdString()) << "the caret follows what the take put in";
        scene.welcome.performClose();
        settle(scene.env);
    }
}

// The box is there for a take: Return never types into it (with nothing typed it does nothing,
// and Esc still skips; with text it continues), and Tab moves the focus on instead of typing.
TEST(OnboardingWindowTest, returnAndTabInTheTryItBoxDoWhatTheWindowsKeysDo)
{
    {
        // With nothing typed, Esc in the box skips the step, after a Return.
        WelcomeScene scene;
        Config::set("onboarding_step", "tryIt");
        scene.show();
        settle(scene.env);
        auto* box = scene.window().page()->findChild<QPlainTextEdit*>(QStringLiteral("tryBox"));
        ASSERT_NE(box, nullptr);
        // Return comes first to show that it leaves the box empty and the step unchanged, so that
        // Esc still finds "Not now" to press.
        QTest::keyClick(box, Qt::Key_Return);
        QTest::keyClick(box, Qt::Key_Escape);
        settle(scene.env);
        EXPECT_NE(scene.view().current(), Step::tryIt) << "Esc skips";
        scene.welcome.performClose();
        settle(scene.env);
    }
    WelcomeScene scene;
    auto* box = scene.tryBoxFocused();
    ASSERT_NE(box, nullptr);
    auto& window = scene.window();

    // Both the main Return and the keypad's Enter are tried, plain and with Shift, because a plain
    // text box normally breaks the line for each of these.
    for (auto key : { Qt::Key_Return, Qt::Key_Enter }) {
        QTest::keyClick(box, key);
        QTest::keyClick(box, key, Qt::ShiftModifier);
    }
    settle(scene.env);
    EXPECT_EQ(box->toPlainText(), QString()) << "Return types nothing";
    EXPECT_EQ(scene.view().tried(), "");
    EXPECT_EQ(scene.view().current(), Step::tryIt) << "and with nothing typed does nothing";
    EXPECT_TRUE(window.secondaryButton()->isVisible()) << "Not now";
    EXPECT_FALSE(window.primaryButton()->isEnabled());

    QTest::keyClick(box, Qt::Key_Tab);
    EXPECT_EQ(box->toPlainText(), QString()) << "Tab types nothing";
    EXPECT_FALSE(box->hasFocus()) << "Tab moves the focus on";
    // The focus may be on no widget after the Tab, and then the key goes to the window itself.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_TRUE(box->hasFocus()) << "and Shift-Tab brings it back";

    QTest::keyClicks(box, QStringLiteral("Hello"));
    // Return does nothing on an empty box and continues on a filled one, so the text has to reach
    // the view before the next key.
    EXPECT_EQ(scene.view().tried(), "Hello");
    QTest::keyClick(box, Qt::Key_Return);
    settle(scene.env);
    EXPECT_EQ(scene.view().tried(), "Hello") << "no newline joins the text";
    EXPECT_NE(scene.view().current(), Step::tryIt) << "with text, Return continues";
}

// Tab walks the welcome window's controls, and the one that has the keyboard shows it: over its
// place, the picture with the focus on it differs from the picture with the focus on the next
// stop by a mark standing at least 3:1 against what was there, in every look, on the first page
// and on Try It (where Space would otherwise press an unseen "Not now"). The figures go to
// <build>/gallery/focus-contrast.txt.
TEST(OnboardingWindowTest, theControlTabReachesShowsTheFocusInEveryLook)
{
    auto folder = std::filesystem::path(VELMOT_BUILD_DIR) / "gallery";
    std::filesystem::create_directories(folder);
    std::ofstream figures(folder / "focus-contrast.txt");
    struct Look {
        const char* name;
        bool dark;
        bool increaseContrast;
    };
    // Four looks on two pages make eight rounds, each with a scene of its own.
    for (auto look : { Look { "light", false, false }, Look { "dark", true, false }, Look { "light-contrast", false, true },
             Look { "dark-contrast", true, true } })
        for (bool tryIt : { false, true }) {
            SCOPED_TRACE(std::string(look.name) + (tryIt ? ", Try It" : ", the first page"));
            WelcomeScene scene;
            scene.env.workspace().setDarkAppearance(look.dark);
            scene.env.workspace().setIncreaseContrast(look.increaseContrast);
            // The look is changed in the simulated workspace after the view environment was built,
            // so it has to be read again before the window opens and draws.
            scene.environment.refresh();
            if (tryIt)
                Config::set("onboarding_step", "tryIt");
            scene.show();
            settle(scene.env);
            auto& window = scene.window();
            QApplication::setActiveWindow(&window);
            ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
            // Each stop pairs a widget with a picture of the whole window taken while that widget
            // had the focus. The pointers are valid until the window closes at the end of the
            // round.
            std::vector<std::pair<QWidget*, QImage>> stops;
            // The walk ends when Tab comes back to the first stop. Eight presses are a limit that
            // keeps the loop finite if it does not come back.
            for (int press = 0; press < 8; ++press) {
                QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key_Tab);
                settle(scene.env);
                auto* focus = QApplication::focusWidget();
                ASSERT_NE(focus, nullptr);
                if (!stops.empty() && focus == stops.front().first)
                    break;
                stops.emplace_back(focus, window.grab().toImage());
            }
            // Try It needs at least two stops, since the box and "Not now" can both take the
            // keyboard. The first page may have a single one.
            ASSERT_GE(stops.size(), tryIt ? 2u : 1u);
            // Each picture is compared with the one of the next stop, and the last with the first:
            // with three stops the pairs are 0 and 1, 1 and 2, 2 and 0. With one stop the picture
            // would be compared with itself, so the loop is skipped.
            for (size_t stop = 0; stop < stops.size() && stops.size() > 1; ++stop) {
                auto& [control, with] = stops[stop];
                SCOPED_TRACE(control->objectName().toStdString() + " " + control->metaObject()->className());
                QRect place(control->mapTo(&window, QPoint()), control->size());
                // The comparison is kept to the control's own place, so the mark on the other
                // control does not count for this one.
                auto mark = test::focusMark(stops[(stop + 1) % stops.size()].second, with, place, place.width());
                // The figure is rounded to two decimals for the file, 3.456 being written as 3.46.
                // The check below uses the unrounded value.
                figures << look.name << (tryIt ? ", Try It, " : ", first page, ") << control->objectName().toStdString() << " ("
                        << control->metaObject()->className() << "): " << std::round(mark.contrast * 100) / 100 << ":1\n";
                EXPECT_GT(mark.changed, 0) << "the focus shows";
                EXPECT_GE(mark.contrast, 3.0);
            }
            if (stops.size() == 1) {
                // One stop alone: against the window with the focus taken away.
                auto& [control, with] = stops.front();
                // Taking the focus away gives the missing second picture: the same window with
                // nothing marked.
                control->clearFocus();
                settle(scene.env);
                QRect place(control->mapTo(&window, QPoint()), control->size());
                auto mark = test::focusMark(window.grab().toImage(), with, place, place.width());
                EXPECT_GT(mark.changed, 0) << "the focus shows on " << control->objectName().toStdString();
                EXPECT_GE(mark.contrast, 3.0);
            }
            scene.welcome.performClose();
            settle(scene.env);
            // Try It stores a step, and a step left behind would open the next first-page round on
            // the wrong page.
            std::filesystem::remove(Config::path());
        }
}

TEST(OnboardingWindowTest, aNewPageComesInWithThePushOrUnderReduceMotionTheFade)
{
    for (bool reduceMotion : { false, true }) {
        SCOPED_TRACE(reduceMotion ? "Reduce Motion" : "motion");
        qtApp();
        SimEnvironment env;
        env.workspace().setReduceMotion(reduceMotion);
        env.preferences().value("com.apple.HIToolbox", "AppleFnUsageType", int64_t { 0 });
        platform::QtEventPump pump { env.runLoop() };
        ui::ViewEnvironment environment { env.platform().workspace };
        ui::OnboardingWindowController welcome({ env.platform(), environment });
        welcome.show({}, [] { return true; }, std::nullopt, [] { });
        settle(env);
        auto* window = static_cast<ui::OnboardingWindow*>(welcome.window());
        // Nothing is settled after the click, so the change of page is caught at its beginning
        // with the animation still running.
        window->primaryButton()->click();
        auto* page = window->page();
        ASSERT_NE(page, nullptr);
        auto* transition = window->findChild<QAbstractAnimation*>(QStringLiteral("transition"));
        ASSERT_NE(transition, nullptr) << "the change of page is animated";
        EXPECT_EQ(transition->state(), QAbstractAnimation::Running);
        // The cast gives null when the page has no effect or another kind of effect. That is what
        // tells the fade from the push below.
        auto* fade = qobject_cast<QGraphicsOpacityEffect*>(page->graphicsEffect());
        auto* slide = window->findChild<QWidget*>(QStringLiteral("slide"));
        EXPECT_EQ(page->x(), 0) << "the page itself stays where the layout keeps it";
        if (reduceMotion) {
            ASSERT_NE(fade, nullptr);
            EXPECT_LT(fade->opacity(), 0.5) << "it fades in";
            EXPECT_EQ(slide, nullptr) << "and nothing moves";
        } else {
            EXPECT_EQ(fade, nullptr);
            ASSERT_NE(slide, nullptr) << "the pages move as pictures";
            // Over the page's margins too, so neither picture is cut at the margin's edge.
            EXPECT_EQ(slide->geometry().left(), 0);
            EXPECT_EQ(slide->width(), window->width());
            auto* incoming = slide->findChild<QLabel*>(QStringLiteral("incoming"));
            auto* outgoing = slide->findChild<QLabel*>(QStringLiteral("outgoing"));
            ASSERT_TRUE(incoming && outgoing) << "the page shown before moves out as the new one comes in";
            // The slide starts at the window's left edge, so positions of the pictures inside it
            // can be compared directly with this one, which is measured in the window.
            int pageLeft = page->mapTo(window, QPoint()).x();
            EXPECT_GE(incoming->x(), window->width()) << "it comes in from the trailing edge";
            EXPECT_EQ(outgoing->x(), pageLeft) << "the old page leaves from where it stood";
            // The animation is moved by hand to its middle, so the test does not depend on real
            // time. There the new picture must lie between its start at the window's edge and its
            // end at the page's left, and the old one must have left its place but still be partly
            // in view.
            transition->setCurrentTime(transition->totalDuration() / 2);
            EXPECT_LT(incoming->x(), window->width());
            EXPECT_GT(incoming->x(), pageLeft);
            EXPECT_LT(outgoing->x(), pageLeft) << "it moves out by the leading edge";
            EXPECT_GT(outgoing->x() + outgoing->width(), 0);
        }
        transition->setCurrentTime(transition->totalDuration());
        // Objects given to `deleteLater` stay until their deferred delete event is handled.
        // Sending those events here removes the pictures without running the whole event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(window->findChild<QWidget*>(QStringLiteral("slide")), nullptr) << "the pictures go once it ends";
        EXPECT_EQ(page->x(), 0);
        auto* after = qobject_cast<QGraphicsOpacityEffect*>(page->graphicsEffect());
        // The page may end with no effect or with a fully opaque one. Both show it whole, so both
        // are accepted.
        EXPECT_TRUE(!after || after->opacity() == 1.0);
        welcome.performClose();
        settle(env);
    }
}

TEST(OnboardingWindowTest, theTryItPageFollowsTheTakeStage)
{
    WelcomeScene scene;
    Config::set("onboarding_step", "tryIt");
    scene.show();
    // The label is looked up on each call, so the checks read the line as it is after the
    // notification.
    auto line = [&] { return scene.pageText("stageLine"); };
    // The blank line is a single space and not an empty string. `cutTexts` and `overlapping` trim
    // before they look, so they leave such a line out.
    EXPECT_EQ(line(), " ");
    // The line is read right after the post with nothing settled, so the page has to follow the
    // notification before the post returns.
    scene.env.platform().appCenter.post(takeStageNotification(TakeStage::listening));
    EXPECT_EQ(line(), "Listening · let go of Fn when you are done");
    scene.env.platform().appCenter.post(takeStageNotification(TakeStage::failed));
    EXPECT_EQ(line(), "Nothing came through. Check the microphone and try again.");
}

// When the download ends the body text gets shorter: the box moves up under it, to where it
// stands on a page that never saw a download, with no blank line left between them.
TEST(OnboardingWindowTest, theTryItBoxMovesUpUnderAShorterTextWhenTheDownloadEnds)
{
    // The top edge is measured in the window, so boxes of two windows can be compared. A page
    // without the box gives -1, a place an actual box would not have here.
    auto boxTop = [](WelcomeScene& scene) {
        auto* box = scene.window().page()->findChild<QPlainTextEdit*>(QStringLiteral("tryBox"));
        return box ? box->mapTo(&scene.window(), QPoint()).y() : -1;
    };
    WelcomeScene plain;
    Config::set("onboarding_step", "tryIt");
    plain.show();
    settle(plain.env);
    int expected = boxTop(plain);
    auto* body = plain.window().page()->findChild<QLabel*>(QStringLiteral("body"));
    ASSERT_NE(body, nullptr);
    // The height and the text are copied out before the window closes, because `body` points at a
    // label that goes with it.
    int bodyHeight = body->height();
    QString bodyText = body->text();
    plain.welcome.performClose();
    settle(plain.env);

    WelcomeScene scene;
    auto& model = scene.menu->model();
    // The download is set up before the window opens, so the page is laid out with the longer text
    // from the beginning.
    model.setLoading("whisper-large-v3-turbo");
    model.setDownloading(true);
    model.setDownloadFraction(0.42);
    Config::set("onboarding_step", "tryIt");
    scene.show();
    settle(scene.env);
    ASSERT_EQ(scene.view().current(), Step::tryIt);
    EXPECT_GT(boxTop(scene), expected) << "the download's text is longer";
    // All three download values are cleared and the model is made the active one, so nothing is
    // left that would keep the longer text.
    model.setDownloadFraction(std::nullopt);
    model.setDownloading(false);
    model.setLoading(std::nullopt);
    model.setActive("whisper-large-v3-turbo");
    scene.env.advance(1s);
    settle(scene.env);
    // `body` still holds the label of the first window, so it is looked up again in the second
    // one.
    body = scene.window().page()->findChild<QLabel*>(QStringLiteral("body"));
    // The texts must be equal before the heights are compared, as a different text could have
    // another height with nothing wrong in the layout.
    ASSERT_EQ(body->text(), bodyText);
    EXPECT_EQ(body->height(), bodyHeight);
    EXPECT_EQ(boxTop(scene), expected);
    scene.welcome.performClose();
    settle(scene.env);
}

// The model's trouble wraps in the page's 380-point column, not in half of it.
TEST(OnboardingWindowTest, theModelTroubleLineWrapsInThePagesColumn)
{
    WelcomeScene scene;
    scene.menu->setModel("parakeet-tdt-0.6b", std::string("its file on this computer is damaged, so it was moved aside and will be downloaded again"));
    Config::set("onboarding_step", "tryIt");
    scene.show();
    settle(scene.env);
    ASSERT_EQ(scene.view().current(), Step::tryIt);
    auto* line = scene.window().page()->findChild<QLabel*>(QStringLiteral("modelTrouble"));
    ASSERT_NE(line, nullptr);
    ASSERT_TRUE(line->isVisible());
    auto width = line->fontMetrics().horizontalAdvance(line->text());
    // Guards the test itself: a text that fits in one line would pass the checks below without
    // wrapping.
    ASSERT_GT(width, 380) << "a text of more than one line";
    EXPECT_LE(line->width(), 380);
    // Together with the check above, the label's width must be between 360 and 380. Wrapping at
    // half the column, about 190, would fail here.
    EXPECT_GE(line->width(), 360) << "it wraps at the column's width";
    EXPECT_GE(line->height(), line->heightForWidth(line->width())) << "whole";
}

// Every label and button of a page is whole: inside each widget that holds it, and as tall as
// its text needs at its width (as wide, for a text on one line).
std::vector<std::string> cutTexts(QWidget& window)
{
    std::vector<std::string> cut;
    // Walks from the widget's parent up to the window and compares places in the window's
    // coordinates. Checking each holder matters because Qt clips a child to every parent above it,
    // so a text inside the window can still be cut by a smaller box.
    auto inside = [&](QWidget* widget) {
        QRect rect(widget->mapTo(&window, QPoint(0, 0)), widget->size());
        for (auto* holder = widget->parentWidget(); holder && holder != &window; holder = holder->parentWidget())
            if (!QRect(holder->mapTo(&window, QPoint(0, 0)), holder->size()).contains(rect))
                return false;
        return window.rect().contains(rect);
    };
    for (auto* label : window.findChildren<QLabel*>()) {
        // `isVisibleTo` asks about the widget relative to the window, so hidden labels are left
        // out. Blank labels have nothing to cut.
        if (!label->isVisibleTo(&window) || label->text().trimmed().isEmpty())
            continue;
        // For a wrapped text the size hint's width says little, so it is judged by the height it
        // needs at its actual width. A text on one line needs both the width and the height of its
        // hint.
        bool fits = label->wordWrap() ? label->height() >= label->heightForWidth(label->width())
                                      : label->width() >= label->sizeHint().width() && label->height() >= label->sizeHint().height();
        if (!fits || !inside(label))
            cut.push_back(label->text().toStdString());
    }
    for (auto* button : window.findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(&window) || button->text().trimmed().isEmpty())
            continue;
        // For buttons the width is compared with the hint, since a label too long for its button
        // is cut at the sides.
        if (button->width() < button->sizeHint().width() || !inside(button))
            cut.push_back(button->text().toStdString());
    }
    return cut;
}

TEST(OnboardingWindowTest, everyPageShowsItsTextsWhole)
{
    struct Case {
        std::string_view name;
        Step step;
        // Changes the permissions so that the page asked for applies. It is empty for pages that
        // need no change, and calling an empty `std::function` throws, so it is checked before the
        // call.
        std::function<void(SimEnvironment&)> set;
    };
    const Case cases[] = {
        { "welcome", Step::welcome, {} },
        { "microphone", Step::microphone, [](SimEnvironment& env) { env.permissions().setMicrophone(platform::MicAuth::notDetermined); } },
        { "microphone refused", Step::microphone, [](SimEnvironment& env) { env.permissions().setMicrophone(platform::MicAuth::denied); } },
        { "accessibility", Step::accessibility, [](SimEnvironment& env) { env.permissions().setAccessibility(false); } },
        { "input monitoring refused", Step::inputMonitoring, [](SimEnvironment& env) { env.permissions().setInputMonitoring(HidAccess::denied); } },
        { "globe key", Step::globeKey, {} },
        { "mic check", Step::micCheck, {} },
        { "try it", Step::tryIt, {} },
        { "done with the tip and the login", Step::done, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MenuBarController::Actions actions;
        actions.onRecordHotkey = [](auto) { };
        // A device's name is shown as it is written, markup and all.
        actions.onSoundCheckStart = [] { return std::string("Desk <i>Mic</i>"); };
        WelcomeScene scene(std::move(actions));
        if (c.set)
            c.set(scene.env);
        // The Fn key's preference is set before the window opens, as the window is built from the
        // settings it finds then.
        scene.env.preferences().value("com.apple.HIToolbox", "AppleFnUsageType", int64_t { 1 });
        Config::set("onboarding_step", std::string(ui::OnboardingView::rawValue(c.step)));
        // The last page is opened as a preview. The other pages are reached through the step
        // stored on the line before.
        scene.show(0, c.step == Step::done ? std::optional<Step>(Step::done) : std::nullopt);
        ASSERT_EQ(scene.view().current(), c.step);
        settle(scene.env);
        auto& window = scene.window();
        // Comparing with an empty list and not just testing for emptiness makes a failure print
        // the texts that were cut.
        EXPECT_EQ(cutTexts(window), std::vector<std::string> {});
        EXPECT_EQ(test::labelsNotPlain(window), std::vector<std::string> {});
        if (c.step == Step::micCheck) {
            auto labels = window.findChildren<QLabel*>();
            EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* label) {
                return test::shownText(*label).contains(QStringLiteral("Listening on Desk <i>Mic</i>."));
            }));
        }
        auto* body = window.page()->findChild<QLabel*>(QStringLiteral("body"));
        ASSERT_NE(body, nullptr);
        EXPECT_LE(body->width(), 380);
        // The tip is checked as present, so the case cannot pass merely because the page left it
        // out.
        if (c.step == Step::done) {
            EXPECT_NE(window.page()->findChild<QWidget*>(QStringLiteral("handsFreeTip")), nullptr);
        }
        scene.welcome.performClose();
        std::filesystem::remove(Config::path());
    }
}

// Pairs of texts and fields of the window drawn over each other.
std::vector<std::string> overlapping(QWidget& window)
{
    std::vector<std::pair<QWidget*, std::string>> shown;
    for (auto* widget : window.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&window))
            continue;
        // A blank label fails this test and then both casts below, since it is neither a button
        // nor a text box, and so it is left out. A text box has no caption to report and goes in
        // under its object name.
        if (auto* label = qobject_cast<QLabel*>(widget); label && !label->text().trimmed().isEmpty())
            shown.emplace_back(label, label->text().toStdString());
        else if (auto* button = qobject_cast<QAbstractButton*>(widget); button && !button->text().trimmed().isEmpty())
            shown.emplace_back(button, button->text().toStdString());
        else if (qobject_cast<QPlainTextEdit*>(widget))
            shown.emplace_back(widget, widget->objectName().toStdString());
    }
    std::vector<std::string> pairs;
    // The inner loop starts after `i`, so each pair is looked at once and no widget is compared
    // with itself.
    for (size_t i = 0; i < shown.size(); ++i)
        for (size_t j = i + 1; j < shown.size(); ++j) {
            auto place = [&](QWidget* w) { return QRect(w->mapTo(&window, QPoint()), w->size()); };
            // Widgets that merely touch do not count: a rectangle 10 high at y 0 covers rows 0 to
            // 9, and one at y 10 starts on the next row.
            if (place(shown[i].first).intersects(place(shown[j].first)))
                pairs.push_back(shown[i].second + " / " + shown[j].second);
        }
    return pairs;
}

// Back on Try It after a take, the person picks Right Option: the body now wraps, the key's warning
// takes two lines and the stage line says "Typed."; every line shows whole, nothing over another.
TEST(OnboardingWindowTest, tryItShowsEveryLineAfterATakeAndAnotherKey)
{
    std::function<void(const HotkeyCaptured&)> pending;
    MenuBarController::Actions actions;
    // Keeps the answer callback instead of calling it, so the test plays the key monitor and
    // decides when and with which key the recording ends. `pending` is declared before the scene
    // and so outlives the action that writes to it.
    actions.onRecordHotkey = [&pending](std::function<void(const HotkeyCaptured&)> done) { pending = std::move(done); };
    WelcomeScene scene(std::move(actions));
    Config::set("onboarding_step", "tryIt");
    scene.show();
    settle(scene.env);
    ASSERT_EQ(scene.view().current(), Step::tryIt);
    auto& window = scene.window();
    EXPECT_EQ(window.height(), ui::OnboardingWindow::kHeight) << "the page fits the window as it opens";
    // The take goes through its stages in order, listening, text delivered, typed, so the page is
    // in the state a finished take leaves before the key is changed.
    scene.env.platform().appCenter.post(takeStageNotification(TakeStage::listening));
    scene.env.apps().receive(u"Hello there.", true);
    scene.env.platform().appCenter.post(takeStageNotification(TakeStage::typed));
    settle(scene.env);
    auto* change = window.page()->findChild<QPushButton*>(QStringLiteral("useDifferentKey"));
    ASSERT_NE(change, nullptr);
    change->click();
    // An empty callback would throw when called, so the click must have started a recording.
    ASSERT_TRUE(pending);
    pending(*Hotkey::named("right-option"));
    settle(scene.env);
    ASSERT_EQ(scene.pageText("body"), "That is all there is to it. Hold Right Option in any app.");
    ASSERT_EQ(scene.pageText("keyProblem"), "Option types @, € and brackets on many layouts — typing one would open the mic.");
    ASSERT_EQ(scene.pageText("stageLine"), "Typed.");
    // Both helpers are needed: one finds a text too large for its own place, the other finds two
    // places that cover each other although each text is whole.
    EXPECT_EQ(cutTexts(window), std::vector<std::string> {});
    EXPECT_EQ(overlapping(window), std::vector<std::string> {});
    EXPECT_EQ(window.width(), ui::OnboardingWindow::kWidth);

    // Back to Fn: the page is as short as before, and so is the window.
    change->click();
    // The second click stored a new callback over the first, so this answers the second recording.
    pending(Hotkey::fn());
    settle(scene.env);
    EXPECT_EQ(cutTexts(window), std::vector<std::string> {});
    EXPECT_EQ(window.height(), ui::OnboardingWindow::kHeight);
    scene.welcome.performClose();
    settle(scene.env);
}

// Whether the symbol in `image` on `ground` is drawn in `ink`: its strongest pixel lies on the way
// from the ground to the ink (its edges blend the two), most of the way there.
bool drawnIn(const QImage& image, const QColor& ground, const QColor& ink)
{
    auto channels = [](const QColor& c) { return std::array<double, 3> { double(c.red()), double(c.green()), double(c.blue()) }; };
    auto g = channels(ground), k = channels(ink);
    std::array<double, 3> way { k[0] - g[0], k[1] - g[1], k[2] - g[2] };
    // This is the squared distance from ground to ink. Dividing by it below makes the position
    // along the way 0 at the ground and 1 at the ink.
    double length = way[0] * way[0] + way[1] * way[1] + way[2] * way[2];
    std::array<double, 3> strongest = g;
    // Starting below zero lets the first pixel be taken whatever its colour. Squared distances are
    // enough here, as they are just compared with each other.
    double farthest = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            auto p = channels(image.pixelColor(x, y));
            double d = (p[0] - g[0]) * (p[0] - g[0]) + (p[1] - g[1]) * (p[1] - g[1]) + (p[2] - g[2]) * (p[2] - g[2]);
            if (d > farthest)
                farthest = d, strongest = p;
        }
    // Equal colours give no direction to measure along and would divide by zero, so nothing can
    // count as drawn.
    if (length == 0)
        return false;
    // Projects the strongest pixel onto the way. With ground 255, ink 55 and a pixel of 105 in
    // each channel, the way is -200 and the pixel lies at -150, so t is 90000 / 120000 = 0.75. An
    // image of bare ground gives 0.
    double t = ((strongest[0] - g[0]) * way[0] + (strongest[1] - g[1]) * way[1] + (strongest[2] - g[2]) * way[2]) / length;
    double off = 0;
    for (int i = 0; i < 3; ++i)
        off += std::pow(strongest[i] - (g[i] + t * way[i]), 2);
    // The first condition asks for enough ink, the second for the right hue: a pixel of another
    // colour can be far from the ground but also lies far from the line. Thin strokes may not
    // reach the full ink, hence 0.4 and not a value near 1.
    return t > 0.4 && std::sqrt(off) < 25;
}

TEST(OnboardingWindowTest, theGlobeOfTheGlobeKeyPageHasAFontToBeDrawnIn)
{
    qtApp();
    // The code point lies beyond 16 bits, so it needs `char32_t` and the UCS-4 form of the font
    // query.
    const char32_t globe = 0x1F310;
    auto families = QFontDatabase::families();
    bool drawn = std::any_of(families.begin(), families.end(), [&](const QString& family) {
        return QFontMetrics(QFont(family)).inFontUcs4(globe);
    });
    EXPECT_TRUE(drawn) << "no font on this machine has \U0001F310 (scripts/setup installs one)";
}

TEST(OnboardingWindowTest, theHandAndTheTryItBoxFollowTheLook)
{
    for (bool dark : { false, true }) {
        SCOPED_TRACE(dark ? "dark" : "light");
        qtApp();
        SimEnvironment env;
        env.workspace().setDarkAppearance(dark);
        platform::QtEventPump pump { env.runLoop() };
        ui::ViewEnvironment environment { env.platform().workspace };
        ui::OnboardingWindowController welcome({ env.platform(), environment });
        // Read after the dark setting was made and the view environment built from it, so the
        // expected colours are resolved for the same look the window draws in.
        auto appearance = environment.appearance();
        auto color = [appearance](const Studio::Dynamic& dynamic) { return Studio::qcolor(dynamic.resolve(appearance)); };

        welcome.show({}, [] { return true; }, Step::done, [] { });
        settle(env);
        auto* window = static_cast<ui::OnboardingWindow*>(welcome.window());
        auto* card = window->page()->findChild<QWidget*>(QStringLiteral("handsFreeTip"));
        ASSERT_NE(card, nullptr);
        auto* hand = card->findChild<ui::SymbolView*>();
        ASSERT_NE(hand, nullptr);
        auto drawn = hand->grab().toImage();
        // The ground is taken from the picture's own corner, a pixel the hand is expected to leave
        // free, so the check does not need to know which fill the card uses.
        EXPECT_TRUE(drawnIn(drawn, drawn.pixelColor(0, 0), color(Studio::current().ink()))) << "the hand in the accent ink";

        Config::set("onboarding_step", "tryIt");
        welcome.show({}, [] { return true; }, std::nullopt, [] { });
        settle(env);
        // The second show replaced the preview with a new window, so the earlier pointer must not
        // be used any more.
        window = static_cast<ui::OnboardingWindow*>(welcome.window());
        auto* box = window->page()->findChild<QPlainTextEdit*>(QStringLiteral("tryBox"));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->width(), window->page()->width()) << "the page's width";
        auto image = window->grab().toImage();
        auto at = box->mapTo(window, QPoint(0, 0));
        // The point is halfway across and 4 pixels down, inside the outline and above the first
        // line of text, so it shows the plain fill.
        EXPECT_EQ(image.pixelColor(at.x() + box->width() / 2, at.y() + 4).rgb(), color(Studio::raised).rgb()) << "on the raised fill";
        EXPECT_NE(image.pixelColor(at.x(), at.y()).rgb(), color(Studio::raised).rgb()) << "with rounded corners";
        // With more lines than fit, the outline is still the box's whole edge: nothing square at
        // its right.
        box->setPlainText(QStringLiteral("One\nTwo\nThree\nFour\nFive\nSix\nSeven"));
        settle(env);
        EXPECT_FALSE(box->verticalScrollBar()->isVisible());
        image = window->grab().toImage();
        // The top left corner serves as the reference for the two right ones. It was shown above
        // not to be the box's fill, so equal pixels mean that those corners are rounded too. A
        // scroll bar or a square edge would colour them differently.
        QColor corner = image.pixelColor(at.x(), at.y());
        EXPECT_EQ(image.pixelColor(at.x() + box->width() - 1, at.y()).rgb(), corner.rgb()) << "the top right corner is rounded";
        EXPECT_EQ(image.pixelColor(at.x() + box->width() - 1, at.y() + box->height() - 1).rgb(), corner.rgb())
            << "so is the bottom right one";
        welcome.performClose();
        settle(env);
        std::filesystem::remove(Config::path());
    }
}

TEST(OnboardingTestRunTest, writesEachPageATickAfterShowingItAndPrintsItsPath)
{
    WelcomeScene scene;
    std::ostringstream out;
    bool done = false;
    std::vector<Step> shown;
    ui::OnboardingTestRun run(
        scene.env.runLoop(),
        [&](Step step) {
            shown.push_back(step);
            // Each step is opened as a preview, so going through the pages leaves the stored
            // settings as they were.
            scene.welcome.show(scene.menu, [] { return false; }, step, [] { });
        },
        [&](const std::filesystem::path& path) { scene.welcome.window()->grab().save(QString::fromStdString(path.string()), "PNG"); },
        out, [&] { done = true; });
    run.start();
    // After 1.5 seconds of virtual time the first page has been shown but its picture is not
    // written yet, so the output is still empty. This fixes the order: show first, then write on a
    // later tick.
    scene.env.advance(1500ms);
    EXPECT_EQ(shown, std::vector<Step> { Step::welcome });
    EXPECT_EQ(out.str(), "");
    // Enough virtual time for the remaining pages: after 9.5 seconds in all, eight pages have been
    // shown and the finish callback has run.
    scene.env.advance(8s);
    EXPECT_TRUE(done);
    EXPECT_EQ(shown.size(), 8u);
    auto folder = scene.env.home() / "Library/Caches/velmot";
    std::string expected;
    // File names count from 1 while `shown` counts from 0. The names are built from the steps as
    // they were actually shown, so the order of the printed paths is checked as well.
    for (int n = 1; n <= 8; ++n) {
        auto path = folder / ("onboarding-" + std::to_string(n) + "-" + std::string(ui::OnboardingView::rawValue(shown[n - 1])) + ".png");
        expected += path.string() + "\n";
        // Loading the file back also proves that it exists, because a missing or unreadable
        // picture has a width of 0.
        EXPECT_EQ(QImage(QString::fromStdString(path.string())).width(), ui::OnboardingWindow::kWidth) << path;
    }
    EXPECT_EQ(out.str(), expected);
    EXPECT_EQ(scene.closes[0], 0);
    EXPECT_EQ(Config::stringValue("onboarding_step"), std::nullopt) << "previews save nothing";
}

// Runs `velmot onboarding-test` in `home`; answers its exit status and the lines it printed.
std::pair<int, std::vector<std::string>> runOnboardingTest(const std::filesystem::path& home)
{
    auto out = home / "out.txt", err = home / "err.txt";
    // The home folder and the platform are set for the child process alone. Standard error goes to
    // a file of its own, so a warning printed by Qt cannot be taken for a path.
    std::string command = "HOME='" + home.string() + "' QT_QPA_PLATFORM=offscreen " VELMOT_BINARY " onboarding-test >'"
        + out.string() + "' 2>'" + err.string() + "'";
    int status = std::system(command.c_str());
    std::ifstream lines(out);
    std::vector<std::string> paths;
    for (std::string line; std::getline(lines, line);)
        paths.push_back(line);
    // A child ended by a signal has no exit status, and -1 stands for that, a value no normal exit
    // gives.
    return { WIFEXITED(status) ? WEXITSTATUS(status) : -1, paths };
}

TEST(OnboardingTestRunTest, asAProcessItPrintsEightPathsAndWritesThePagesNamingTheStoredKey)
{
    platform::sim::TemporaryHome home;
    // Two homes under one temporary folder, one with a stored key and one without settings, let
    // the pictures of both runs be compared.
    auto stored = home.path() / "stored", plain = home.path() / "plain";
    std::filesystem::create_directories(stored / ".config/velmot");
    std::filesystem::create_directories(plain);
    std::ofstream(stored / ".config/velmot/config.json") << R"({"hotkey": "right-option"})";

    auto [status, paths] = runOnboardingTest(stored);
    EXPECT_EQ(status, 0);
    // Fatal, because the loop and the comparisons below index into the list.
    ASSERT_EQ(paths.size(), 8u);
    for (size_t i = 0; i < paths.size(); ++i) {
        // The printed order has to follow `kAllSteps`, so the entry at `i` names the step and `i +
        // 1` the number in the file name.
        auto step = std::string(ui::OnboardingView::rawValue(ui::OnboardingView::kAllSteps[i]));
        auto expected = stored / "Library/Caches/velmot" / ("onboarding-" + std::to_string(i + 1) + "-" + step + ".png");
        EXPECT_EQ(paths[i], expected.string());
        EXPECT_TRUE(std::filesystem::path(paths[i]).is_absolute());
        QImage image(QString::fromStdString(paths[i]));
        EXPECT_EQ(image.size(), QSize(ui::OnboardingWindow::kWidth, ui::OnboardingWindow::kHeight)) << paths[i];
    }

    // The welcome title names the stored key: without one it names Fn, and the page differs.
    auto [plainStatus, plainPaths] = runOnboardingTest(plain);
    EXPECT_EQ(plainStatus, 0);
    ASSERT_EQ(plainPaths.size(), 8u);
    // Index 0 is the first page, whose title changes with the key. Index 4 is the fifth page,
    // which must come out the same in both runs. That equality also shows that the difference on
    // the first page comes from the key and not from chance differences between runs.
    QImage withKey(QString::fromStdString(paths[0])), withFn(QString::fromStdString(plainPaths[0]));
    EXPECT_NE(withKey, withFn);
    EXPECT_EQ(QImage(QString::fromStdString(paths[4])), QImage(QString::fromStdString(plainPaths[4])))
        << "the globe-key page names Fn whatever the key";
}

// --- Gallery ------------------------------------------------------------------------------------------------

struct WelcomeShot : GalleryShot {
    // The window opens in the constructor, so a gallery entry has to set permissions and
    // preferences before it builds the shot. The menu's model and the view can still be changed
    // afterwards.
    explicit WelcomeShot(GalleryContext& context, std::optional<Step> reached = std::nullopt, bool preview = false)
        : env(context.env)
    {
        MenuBarController::Actions actions;
        actions.onRecordHotkey = [](auto) { };
        actions.onSoundCheckStart = [] { return std::string("Desk Mic"); };
        // Reads the member when it is called and not when the action is made, so an entry can set
        // `sticky` after construction. It captures `this`, which is why the shot must stay at one
        // address.
        actions.stickyKeys = [this] { return sticky; };
        menu = std::make_shared<MenuBarController>(MenuBarController::Settings { Hotkey::fn(), std::nullopt, 0, false, "parakeet-tdt-0.6b" },
            env.platform(), nullptr, 22, MenuBarController::Windows {}, std::move(actions));
        if (reached)
            Config::set("onboarding_step", std::string(ui::OnboardingView::rawValue(*reached)));
        welcome = std::make_unique<ui::OnboardingWindowController>(
            ui::OnboardingWindowController::Facilities { env.platform(), context.environment });
        // A preview needs a step, so `preview` without `reached` opens the window for normal use.
        welcome->show(menu, [] { return false; }, preview && reached ? reached : std::nullopt, [] { });
    }
    ~WelcomeShot() override
    {
        // The window goes before the settings file is removed, so whatever it may store on its way
        // out is removed with the file and cannot reach the next shot.
        welcome.reset();
        std::filesystem::remove(Config::path());
    }
    QWidget& widget() override { return *welcome->window(); }

    // Refers to the context's environment, which has to outlive the shot.
    SimEnvironment& env;
    bool sticky = false;
    // Declared before the controller that is given it, so on destruction the controller goes
    // first.
    std::shared_ptr<MenuBarController> menu;
    std::unique_ptr<ui::OnboardingWindowController> welcome;
};

const GalleryEntry refused("onboarding-permissions-refused", [](GalleryContext& context) {
    // Both refusals are in place before the shot is built, because the window looks at the
    // permissions as it opens.
    context.env.permissions().setMicrophone(platform::MicAuth::denied);
    context.env.permissions().setInputMonitoring(HidAccess::denied);
    return std::make_unique<WelcomeShot>(context, Step::microphone);
});

const GalleryEntry sticky("onboarding-sticky-keys", [](GalleryContext& context) {
    // The simulated preference is set first and the shot's own flag after it is built, since the
    // flag is a member that the menu's action reads when asked.
    context.env.preferences().stickyKeys(true);
    auto shot = std::make_unique<WelcomeShot>(context);
    shot->sticky = true;
    return shot;
});

const GalleryEntry downloading("onboarding-try-it-downloading", [](GalleryContext& context) {
    auto shot = std::make_unique<WelcomeShot>(context, Step::tryIt);
    auto& model = shot->menu->model();
    // The model changes after the window is open, so the page has to follow it from its ordinary
    // state to a download at 42 percent.
    model.setLoading("whisper-large-v3-turbo");
    model.setDownloading(true);
    model.setDownloadFraction(0.42);
    shot->welcome->view()->setTried("");
    return shot;
});

const GalleryEntry failed("onboarding-try-it-failed", [](GalleryContext& context) {
    auto shot = std::make_unique<WelcomeShot>(context, Step::tryIt);
    auto& model = shot->menu->model();
    // The failed model is the one the shot's menu was set up with, and the message is the text the
    // page has to find room for.
    model.setFailed("parakeet-tdt-0.6b");
    model.setFailure("The speech model could not be loaded: its files are damaged.");
    shot->welcome->view()->setTried("");
    return shot;
});

const GalleryEntry done("onboarding-done-tip-and-login", [](GalleryContext& context) {
    // The third argument asks for a preview, so the last page shows directly, without a step being
    // resumed in normal use.
    return std::make_unique<WelcomeShot>(context, Step::done, true);
});

// Its -contrast pictures show the dots under Increase Contrast.
const GalleryEntry dots("onboarding-accessibility-dots", [](GalleryContext& context) {
    // The permission is taken away before the window opens, while the stored step is the
    // microphone check, so the window meets a saved place and a missing permission together.
    context.env.permissions().setAccessibility(false);
    return std::make_unique<WelcomeShot>(context, Step::micCheck);
});

} // namespace
} // namespace velmot::test
