// The welcome flow on virtual time: the plan and where it resumes, the once-a-second re-check and
// its announcements, the buttons per step, the meter, the take stages, the try-it texts, the key
// chooser, the hands-free tip and preview mode.

#include "velmot/core/Config.hpp"
#include "velmot/models/TranscriptionModel.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/ui/model/MenuBarController.hpp"
#include "velmot/ui/model/OnboardingView.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace velmot::ui {
namespace {

using platform::HidAccess;
using platform::MicAuth;
using platform::sim::SimEnvironment;
using Step = OnboardingView::Step;
using namespace std::chrono_literals;

// Dereferenced without a check, so the name has to be one Hotkey knows.
const Hotkey kRightOption = *Hotkey::named("right-option");

// The permission answers a test controls. By default everything is granted, so a test names just
// what is missing.
struct Probes {
    MicAuth microphone = MicAuth::authorized;
    bool accessibility = true;
    HidAccess input = HidAccess::granted;

    // The three functions hold this object's address, so an answer changed later is seen at the
    // next check. The object must therefore stay where it is and outlive the view: Flow calls this
    // on its own member, not on the argument it was given.
    OnboardingView::Permissions permissions()
    {
        return { [this] { return microphone; }, [this] { return accessibility; }, [this] { return input; } };
    }
};

struct Flow {
    // With `canRecord` the menu bar records a key: the completion waits in `pendingKey`.
    explicit Flow(Probes start = {}, Hotkey key = Hotkey::fn(), std::optional<int64_t> fnUsage = 0, bool canRecord = false)
        : probes(start)
    {
        // With no value the preference stays unwritten, which the plan treats differently from 0.
        if (fnUsage)
            env.preferences().value("com.apple.HIToolbox", "AppleFnUsageType", *fnUsage);
        MenuBarController::Actions actions;
        // Counted before the throw, so a microphone that fails to open is still a start, but no
        // stop is expected for it. On success the returned name is what the page shows.
        actions.onSoundCheckStart = [this] {
            ++micStarts;
            if (micFails)
                throw std::runtime_error("no microphone");
            return std::string("Desk Mic");
        };
        actions.onSoundCheckStop = [this] { ++micStops; };
        actions.soundCheckLevel = [this] { return peak; };
        actions.stickyKeys = [this] { return sticky; };
        // Records the id instead of loading anything, so a test can tell which model was asked for
        // and how often.
        actions.onModelChange = [this](const TranscriptionModel& model) { loads.push_back(model.id); };
        // Without these two actions the key chooser is not shown at all.
        if (canRecord) {
            actions.onRecordHotkey = [this](std::function<void(const HotkeyCaptured&)> done) { pendingKey = std::move(done); };
            actions.onCancelRecordHotkey = [this] { ++cancels; };
        }
        // The actions hold this Flow's address, so it can't be copied or moved once built. The
        // null stands where the pane's fixture passes a status bar.
        menu = std::make_shared<MenuBarController>(MenuBarController::Settings { key, std::nullopt, 0, false, "parakeet-tdt-0.6b" },
            env.platform(), nullptr, 22, MenuBarController::Windows {}, std::move(actions));
    }

    // Opens the flow the way the app's window would, and returns the view. `reached` is the step
    // saved by an earlier launch, `preview` a step to show without side effects. Opening again
    // replaces the view, so a reference from an earlier call must not be used afterwards.
    OnboardingView& open(std::optional<Step> reached = std::nullopt, std::optional<Step> preview = std::nullopt)
    {
        content = std::make_unique<KeyedContent<int, OnboardingView>>([this, reached, preview](int) {
            OnboardingView::Inputs inputs;
            inputs.menuBar = menu;
            // Counts how often the view asks for the hotkey to be armed, and reports success each
            // time.
            inputs.startHotkey = [this] {
                ++arms;
                return true;
            };
            inputs.preview = preview;
            inputs.finish = [this] { ++finishes; };
            inputs.reached = reached;
            inputs.offersLogin = offersLogin;
            inputs.permissions = probes.permissions();
            // The attempt is counted before the failure, so a test can tell a failed login item
            // from one that was never tried.
            inputs.enableLogin = [this] {
                ++logins;
                if (loginFails)
                    throw std::runtime_error("disk full");
            };
            return std::make_unique<OnboardingView>(env.platform(), views, std::move(inputs));
        });
        content->identify(1);
        // Being on screen is what makes the view run: on the microphone step it has opened the
        // microphone by the time this function returns, and the second-by-second check follows
        // virtual time.
        content->setOnScreen(true);
        return view();
    }
    OnboardingView& view() { return *content->content(); }
    // The spoken texts in the order they were made; the last one belongs to the latest step.
    std::vector<std::string> announced()
    {
        std::vector<std::string> texts;
        for (const auto& a : env.workspace().announcements())
            texts.push_back(a.text);
        return texts;
    }
    // Read back from the settings file rather than from the view, so it shows what a later launch
    // would find.
    std::optional<std::string> savedStep() { return Config::stringValue("onboarding_step"); }

    // Declared first, so it is destroyed last: the menu bar and the view below use its platform
    // until they are gone.
    SimEnvironment env;
    ViewEnvironment views { env.platform().workspace };
    Probes probes;
    std::shared_ptr<MenuBarController> menu;
    std::unique_ptr<KeyedContent<int, OnboardingView>> content;
    // Copied into the view's inputs by open(), so it has to be set before that call. The failure
    // switches below are read when the action runs.
    bool offersLogin = true;
    bool loginFails = false;
    bool micFails = false;
    float peak = 0;
    bool sticky = false;
    std::vector<std::string> loads;
    std::function<void(const HotkeyCaptured&)> pendingKey;
    int cancels = 0;
    int arms = 0;
    int finishes = 0;
    int logins = 0;
    int micStarts = 0;
    int micStops = 0;
};

// These names are what the settings file keeps as the saved step, so changing one would lose the
// place of anyone halfway through. Each name must also lead back to its step.
TEST(OnboardingViewTest, stepsKeepTheirRawValuesAndOrder)
{
    std::vector<std::string> raw;
    for (auto step : OnboardingView::kAllSteps) {
        raw.emplace_back(OnboardingView::rawValue(step));
        EXPECT_EQ(OnboardingView::step(raw.back()), step);
    }
    EXPECT_EQ(raw, (std::vector<std::string> { "welcome", "microphone", "accessibility", "inputMonitoring", "globeKey",
                       "micCheck", "tryIt", "done" }));
    // The match is exact: a capital letter or an empty string gives no step.
    EXPECT_EQ(OnboardingView::step("Welcome"), std::nullopt);
    EXPECT_EQ(OnboardingView::step(""), std::nullopt);
}

// The plan starts with welcome and ends with the same three steps; what lies between depends on
// the permissions, the key and the system's Fn setting.
TEST(OnboardingViewTest, planDropsWhatIsGrantedAndKeepsTheGlobeKeyOnlyForAnFnThatDoesSomething)
{
    struct Case {
        std::string_view name;
        Probes probes;
        Hotkey key;
        std::optional<int64_t> fnUsage;
        std::vector<Step> steps;
    };
    const std::vector<Step> checks { Step::micCheck, Step::tryIt, Step::done };
    // Takes its list by value, so each case gets its own copy with the three closing steps added.
    auto with = [&](std::vector<Step> first) {
        first.insert(first.end(), checks.begin(), checks.end());
        return first;
    };
    // A microphone that was refused and one never asked about both keep their step. A missing Fn
    // setting counts as an Fn that does something, because the system's default is not nothing.
    // With Right Option the same setting of 2 adds no step.
    const Case cases[] = {
        { "all granted, Fn set to do nothing", {}, Hotkey::fn(), 0, with({ Step::welcome }) },
        { "Fn with emoji", {}, Hotkey::fn(), 2, with({ Step::welcome, Step::globeKey }) },
        { "Fn with the value missing", {}, Hotkey::fn(), std::nullopt, with({ Step::welcome, Step::globeKey }) },
        { "right option ignores the globe key", {}, kRightOption, 2, with({ Step::welcome }) },
        { "everything missing", { MicAuth::notDetermined, false, HidAccess::unknown }, Hotkey::fn(), 0,
            with({ Step::welcome, Step::microphone, Step::accessibility, Step::inputMonitoring }) },
        { "microphone refused", { MicAuth::denied, true, HidAccess::granted }, Hotkey::fn(), 0,
            with({ Step::welcome, Step::microphone }) },
        { "input monitoring refused", { MicAuth::authorized, true, HidAccess::denied }, Hotkey::fn(), 3,
            with({ Step::welcome, Step::inputMonitoring, Step::globeKey }) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Flow flow(c.probes, c.key, c.fnUsage);
        auto& view = flow.open();
        EXPECT_EQ(view.steps(), c.steps);
        EXPECT_EQ(view.index(), 0u);
        // The step is saved as soon as the flow opens, so quitting on the first page is enough to
        // bring it back.
        EXPECT_EQ(flow.savedStep(), "welcome");
    }
}

// Picks the index to resume at. A missing permission wins over the saved step, and otherwise it is
// the first planned step at or after the saved one.
TEST(OnboardingViewTest, resumeIndexShowsAMissingPermissionFirstAndNeverAPutOffStep)
{
    struct Case {
        std::string_view name;
        std::vector<Step> steps;
        std::optional<Step> reached;
        size_t index;
    };
    // In the second case the saved step is no longer planned, so the next one in the full order,
    // globeKey, is taken at index 1. In the third, tryIt was reached, but the microphone step is
    // back in the plan and wins. The globe key is no permission, so it does not pull the flow
    // back. With nothing left at or after, the last index is used, and an empty plan gives 0.
    const Case cases[] = {
        { "nothing saved", { Step::welcome, Step::micCheck, Step::tryIt, Step::done }, std::nullopt, 0 },
        { "input monitoring granted since", { Step::welcome, Step::globeKey, Step::micCheck, Step::tryIt, Step::done },
            Step::inputMonitoring, 1 },
        { "microphone taken away", { Step::welcome, Step::microphone, Step::micCheck, Step::tryIt, Step::done },
            Step::tryIt, 1 },
        { "globe key put off", { Step::welcome, Step::globeKey, Step::micCheck, Step::tryIt, Step::done }, Step::micCheck, 2 },
        { "done", { Step::welcome, Step::micCheck, Step::tryIt, Step::done }, Step::done, 3 },
        { "nothing at or after", { Step::welcome, Step::micCheck }, Step::done, 1 },
        { "empty", {}, Step::tryIt, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OnboardingView::resumeIndex(c.steps, c.reached), c.index);
    }
}

// Decides whether the welcome flow opens at launch. A finished flow settles it first, then a
// missing permission, then a saved step.
TEST(OnboardingViewTest, isNeededFollowsOnboardedThenPermissionsThenTheSavedStep)
{
    struct Case {
        std::string_view name;
        std::optional<std::string> file;
        Probes probes;
        bool needed;
    };
    // Only a real boolean counts as onboarded: the string "true" is ignored, and the saved step
    // "done" then makes the flow needed. A saved word that names no step is ignored too. A file
    // that can't be parsed says nothing, so the permissions decide.
    const Case cases[] = {
        { "onboarded, microphone refused since", R"({"onboarded": true})", { MicAuth::denied, true, HidAccess::granted }, false },
        { "no file, all granted", std::nullopt, {}, false },
        { "no file, input monitoring missing", std::nullopt, { MicAuth::authorized, true, HidAccess::unknown }, true },
        { "a flow under way", R"({"onboarding_step": "tryIt"})", {}, true },
        { "a saved step that is no step", R"({"onboarding_step": "later"})", {}, false },
        { "onboarded as a string", R"({"onboarded": "true", "onboarding_step": "done"})", {}, true },
        { "unreadable file, accessibility missing", "{ broken", { MicAuth::authorized, false, HidAccess::granted }, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new environment for each case, or the file written by the first would still be there
        // for the second, which expects none.
        SimEnvironment env;
        if (c.file) {
            std::filesystem::create_directories(Config::path().parent_path());
            // The temporary stream is closed at the end of this statement, so the text is on disk
            // before isNeeded reads it.
            std::ofstream(Config::path()) << *c.file;
        }
        // The cases are const and permissions() is not, so the functions are bound to a local copy
        // that lives until the check is done.
        auto probes = c.probes;
        EXPECT_EQ(OnboardingView::isNeeded(probes.permissions()), c.needed);
    }
}

// Grants the three permissions one after another and follows the step, the announcements and the
// arming of the hotkey.
TEST(OnboardingViewTest, aGrantedPermissionMovesOnWithinASecondAndSaysWhereTheFlowIs)
{
    Flow flow({ MicAuth::notDetermined, false, HidAccess::unknown }, Hotkey::fn(), 0);
    // The saved step is accessibility, but the microphone is missing as well and comes earlier in
    // the plan, so the flow opens there.
    auto& view = flow.open(Step::accessibility);
    ASSERT_EQ(view.steps().size(), 7u);
    EXPECT_EQ(view.current(), Step::microphone);

    // Three checks without a change must not move the flow.
    flow.env.advance(3s);
    EXPECT_EQ(view.current(), Step::microphone);
    flow.probes.microphone = MicAuth::authorized;
    flow.env.advance(1s);
    EXPECT_EQ(view.current(), Step::accessibility);
    flow.probes.accessibility = true;
    flow.env.advance(1s);
    EXPECT_EQ(view.current(), Step::inputMonitoring);
    // Accessibility is on by now, but listening for the key needs both permissions, so nothing has
    // been armed yet.
    EXPECT_EQ(flow.arms, 0);
    flow.probes.input = HidAccess::granted;
    flow.env.advance(1s);
    EXPECT_EQ(view.current(), Step::micCheck);
    EXPECT_EQ(flow.savedStep(), "micCheck");
    // The total stays at seven although the permissions are granted along the way: the plan is
    // made when the flow opens and does not shrink. The step numbers start at 1, so accessibility,
    // at index 2, is step 3.
    EXPECT_EQ(flow.announced(), (std::vector<std::string> {
                                    "Microphone allowed. Step 3 of 7: Let Velmot type for you",
                                    "Accessibility is on. Step 4 of 7: Let Velmot notice Fn",
                                    "Input Monitoring is on. Step 5 of 7: Say something",
                                }));
    // Both permissions on: every tick asks the agent to listen; the agent's arming is idempotent.
    flow.env.advance(2s);
    // One request from the check that saw the last permission granted, and two from these two
    // seconds.
    EXPECT_EQ(flow.arms, 3);
}

// The button opens the settings page and does not move the flow. That happens when a later check
// reads 0 from the system. The plan has five steps, and the microphone check is the third.
TEST(OnboardingViewTest, theGlobeKeyStepMovesOnOnceFnDoesNothing)
{
    Flow flow({}, Hotkey::fn(), 2);
    auto& view = flow.open(Step::globeKey);
    EXPECT_EQ(view.current(), Step::globeKey);
    EXPECT_EQ(view.primaryTitle(), "Open Keyboard Settings");
    view.primary();
    EXPECT_EQ(flow.env.workspace().opened(),
        (std::vector<std::string> { "x-apple.systempreferences:com.apple.Keyboard-Settings.extension" }));
    flow.env.advance(1s);
    EXPECT_EQ(view.current(), Step::globeKey);
    flow.env.preferences().value("com.apple.HIToolbox", "AppleFnUsageType", int64_t { 0 });
    flow.env.advance(1s);
    EXPECT_EQ(view.current(), Step::micCheck);
    EXPECT_EQ(flow.announced().back(), "Fn is set. Step 3 of 5: Say something");
}

// The first press asks the system, the later ones open the privacy page, because macOS shows its
// own prompt once.
TEST(OnboardingViewTest, permissionButtonsPromptOnceThenOpenThePrivacyPage)
{
    Flow flow({ MicAuth::notDetermined, false, HidAccess::unknown }, Hotkey::fn(), 0);
    // The prompt is left unanswered. The view reads its permissions from the probes, which the
    // test changes by hand; the simulated system is here to count the prompts.
    flow.env.permissions().setMicrophonePromptAnswer(platform::sim::SimPermissions::PromptAnswer::none);
    flow.env.permissions().setAccessibility(false);
    auto& view = flow.open(Step::microphone);
    auto& system = flow.env.permissions();

    EXPECT_EQ(view.primaryTitle(), "Continue");
    view.primary();
    EXPECT_EQ(system.microphoneRequests(), 1);
    flow.probes.microphone = MicAuth::denied;
    // The microphone button changes its title once a check has seen the refusal. For the two
    // permissions after it the title changes with the press itself, without any time passing.
    flow.env.advance(1s);
    EXPECT_EQ(view.primaryTitle(), "Open System Settings");
    view.primary();
    flow.probes.microphone = MicAuth::authorized;
    flow.env.advance(1s);
    ASSERT_EQ(view.current(), Step::accessibility);

    EXPECT_EQ(view.primaryTitle(), "Continue");
    view.primary();
    EXPECT_EQ(system.accessibilityPrompts(), 1);
    EXPECT_EQ(view.primaryTitle(), "Open System Settings");
    view.primary();
    // Still one: the second press went to System Settings.
    EXPECT_EQ(system.accessibilityPrompts(), 1);
    flow.probes.accessibility = true;
    flow.env.advance(1s);
    ASSERT_EQ(view.current(), Step::inputMonitoring);

    view.primary();
    EXPECT_EQ(system.inputMonitoringRequests(), 1);
    EXPECT_EQ(view.primaryTitle(), "Open System Settings");
    view.primary();
    EXPECT_EQ(system.inputMonitoringRequests(), 1);
    // Three pages for six presses, so the presses that prompted opened nothing.
    EXPECT_EQ(flow.env.workspace().opened(), (std::vector<std::string> {
        "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone",
        "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility",
        "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent",
    }));
}

// The refusal is already known when the flow opens, so the page explains where to turn the
// permission on and the first press goes straight there.
TEST(OnboardingViewTest, refusedInputMonitoringOpensItsPageWithoutAPrompt)
{
    Flow flow({ MicAuth::authorized, true, HidAccess::denied });
    auto& view = flow.open(Step::inputMonitoring);
    EXPECT_TRUE(view.denied().contains(Step::inputMonitoring));
    EXPECT_EQ(view.primaryTitle(), "Open System Settings");
    EXPECT_EQ(view.bodyText(Step::inputMonitoring),
        "Input Monitoring is off for Velmot. Turn on Velmot in System Settings › Privacy & Security › Input Monitoring.");
    view.primary();
    EXPECT_EQ(flow.env.permissions().inputMonitoringRequests(), 0);
    EXPECT_EQ(flow.env.workspace().opened().size(), 1u);
}

// The step asks for a sentence or for "Not now". Text in the box enables the main button and takes
// the second one away.
TEST(OnboardingViewTest, tryItWaitsForTextOrNotNow)
{
    Flow flow;
    auto& view = flow.open(Step::tryIt);
    ASSERT_EQ(view.current(), Step::tryIt);
    EXPECT_TRUE(view.tryFocused());
    EXPECT_FALSE(view.primaryEnabled());
    EXPECT_EQ(view.secondaryTitle(), "Not now");
    EXPECT_TRUE(view.cancelBound());
    // Calling the action directly changes nothing while the button is disabled, so the guard is in
    // the action and not just in the button.
    view.primary();
    EXPECT_EQ(view.current(), Step::tryIt);

    view.setTried("hello there");
    EXPECT_TRUE(view.primaryEnabled());
    EXPECT_EQ(view.secondaryTitle(), std::nullopt);
    EXPECT_FALSE(view.cancelBound());
    // The same holds for the second button: once its title is gone, its action does nothing.
    view.secondary();
    EXPECT_EQ(view.current(), Step::tryIt);
    view.primary();
    EXPECT_EQ(view.current(), Step::done);
    EXPECT_EQ(view.primaryTitle(), "Done");
}

// The login item is set up only when it was offered and is still ticked, and the flow finishes
// once in all four cases.
TEST(OnboardingViewTest, doneTurnsOnOpenAtLoginOnlyWhenOfferedAndTickedAndFinishes)
{
    struct Case {
        std::string_view name;
        bool offers;
        bool ticked;
        bool fails;
        int logins;
    };
    const Case cases[] = {
        { "offered and ticked", true, true, false, 1 },
        { "not offered", false, true, false, 0 },
        { "unticked", true, false, false, 0 },
        { "failing login still finishes", true, true, true, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Flow flow;
        // Has to come before open(), which copies the value.
        flow.offersLogin = c.offers;
        flow.loginFails = c.fails;
        auto& view = flow.open(Step::done);
        ASSERT_EQ(view.current(), Step::done);
        EXPECT_TRUE(view.openAtLogin());
        view.setOpenAtLogin(c.ticked);
        view.primary();
        // In the failing case the attempt counts as one and the flow still finishes, so the
        // exception does not get out of primary().
        EXPECT_EQ(flow.logins, c.logins);
        EXPECT_EQ(flow.finishes, 1);
    }
}

// With everything granted and Fn set to nothing, the page after welcome is the microphone check.
// The microphone opens on arrival and closes on leaving.
TEST(OnboardingViewTest, theMicCheckOpensTheMicrophoneWhileItShowsAndTheMeterFallsByAFifth)
{
    Flow flow;
    auto& view = flow.open();
    view.primary();
    ASSERT_EQ(view.current(), Step::micCheck);
    EXPECT_EQ(flow.micStarts, 1);
    EXPECT_EQ(view.micName(), "Desk Mic");
    EXPECT_EQ(view.bodyText(Step::micCheck), "Listening on Desk Mic. The bar should move as you talk.");

    // The meter jumps to a louder peak at once, within one 50 ms tick.
    flow.peak = 1.0f;
    flow.env.advance(50ms);
    EXPECT_DOUBLE_EQ(view.level(), 1.0);
    flow.peak = 0;
    std::vector<double> levels;
    // With silence each tick keeps four fifths of the level: 1 becomes 0.8, then 0.64, then 0.512.
    // The tolerance allows for floating-point error.
    for (int i = 0; i < 3; ++i) {
        flow.env.advance(50ms);
        levels.push_back(view.level());
    }
    EXPECT_NEAR(levels[0], 0.8, 1e-9);
    EXPECT_NEAR(levels[1], 0.64, 1e-9);
    EXPECT_NEAR(levels[2], 0.512, 1e-9);

    view.primary();
    EXPECT_EQ(view.current(), Step::tryIt);
    EXPECT_EQ(flow.micStops, 1);
    EXPECT_EQ(view.micName(), std::nullopt);
}

// When the microphone can't be opened there is no name and no meter, and the page says what to do
// instead.
TEST(OnboardingViewTest, aMicrophoneThatDoesNotOpenLeavesTheMeterStillAndSaysSo)
{
    Flow flow;
    flow.micFails = true;
    auto& view = flow.open(Step::micCheck);
    EXPECT_EQ(view.micName(), std::nullopt);
    EXPECT_EQ(view.bodyText(Step::micCheck), "Could not open the microphone. Pick another one from the Velmot menu bar icon.");
    // The peak is set and time passes, yet the level stays at 0, since it is not read without an
    // open microphone.
    flow.peak = 1;
    flow.env.advance(1s);
    EXPECT_EQ(view.level(), 0);
    // Destroying the view must not stop a microphone that was never started.
    flow.content.reset();
    EXPECT_EQ(flow.micStops, 0);
}

// Every permission is granted here, so a check that still ran would arm the hotkey. None does in
// five seconds off screen, and the microphone has been stopped once.
TEST(OnboardingViewTest, leavingTheScreenStopsTheMicrophoneAndEveryTimer)
{
    Flow flow;
    auto& view = flow.open(Step::micCheck);
    ASSERT_TRUE(view.micName());
    flow.content->setOnScreen(false);
    EXPECT_EQ(flow.micStops, 1);
    flow.probes.accessibility = true;
    flow.env.advance(5s);
    EXPECT_EQ(flow.arms, 0);
}

// The stage arrives as a word inside a notification. The view keeps no old stage when a newer
// notification brings a word it does not know, or none.
TEST(OnboardingViewTest, theStageFollowsTheTakeNotification)
{
    Flow flow;
    auto& view = flow.open(Step::tryIt);
    // Without a stage the key is left out of the notification altogether, rather than sent empty.
    auto post = [&](std::optional<std::string> stage) {
        platform::Notification note { std::string(takeStageChanged), nullptr, {} };
        if (stage)
            note.info[std::string(kTakeStageKey)] = *stage;
        flow.env.platform().appCenter.post(note);
    };
    post("copied");
    EXPECT_EQ(view.stage(), TakeStage::copied);
    post("nonsense");
    EXPECT_EQ(view.stage(), std::nullopt);
    // A known stage is posted first, so that the notification without one has something to clear.
    post("typed");
    post(std::nullopt);
    EXPECT_EQ(view.stage(), std::nullopt);
}

// Several facts can hold at once, and the first rule that applies gives the text: a failed model,
// then text in the box, then a model still on its way, then the plain instruction.
TEST(OnboardingViewTest, tryItTextsTakeTheFirstRuleThatApplies)
{
    using Facts = OnboardingView::TryItFacts;
    struct Case {
        std::string_view name;
        Facts facts;
        std::string_view text;
    };
    // The first case has text in the box and a download size as well, but the failure wins. The
    // second is still loading, but the typed text wins. Without a size the sentence leaves out the
    // brackets. Sticky keys turn "Hold" into "Tap" throughout.
    const Case cases[] = {
        { "model failed", { Hotkey::fn(), false, "no weights", "typed", true, "1.6 GB" },
            "The speech model did not load, so nothing can be typed yet." },
        { "text in the box", { Hotkey::fn(), false, std::nullopt, "hello", true, std::nullopt },
            "That is all there is to it. Hold Fn in any app." },
        { "text with sticky keys", { kRightOption, true, std::nullopt, "hello", false, std::nullopt },
            "That is all there is to it. Tap Right Option in any app." },
        { "downloading with a size", { Hotkey::fn(), false, std::nullopt, "", true, "1.6 GB" },
            "The speech model (1.6 GB) is downloading, once. Hold Fn and talk; it types as soon as it is ready." },
        { "loading from disk", { Hotkey::fn(), true, std::nullopt, "", true, std::nullopt },
            "The speech model is downloading, once. Tap Fn and talk; it types as soon as it is ready." },
        { "ready", { Hotkey::fn(), false, std::nullopt, "", false, std::nullopt }, "Hold Fn, say anything, and let go." },
        { "ready with sticky keys", { Hotkey::fn(), true, std::nullopt, "", false, std::nullopt },
            "Tap Fn, say anything, and tap it again." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OnboardingView::tryItText(c.facts), c.text);
    }
}

// The download line replaces the stage line just when there is no take or the take is waiting for
// the model.
TEST(OnboardingViewTest, stageLinesNameTheKeyAndGiveWayToTheDownloadOnlyWhenIdleOrWaiting)
{
    using Line = OnboardingView::StageLine;
    const std::optional<std::string> download = "Downloading the speech model · 42% of 1.6 GB";
    struct Case {
        std::string_view name;
        std::optional<TakeStage> stage;
        bool sticky;
        std::optional<std::string> download;
        Line line;
    };
    // The listening and typed cases are given a download on purpose and must ignore it: what the
    // take is doing matters more. With neither a take nor a download the text is a single space,
    // not an empty string.
    const Case cases[] = {
        { "listening", TakeStage::listening, false, download, { "Listening · let go of Fn when you are done", "waveform" } },
        { "listening, sticky", TakeStage::listening, true, std::nullopt, { "Listening · tap Fn again when you are done", "waveform" } },
        { "transcribing", TakeStage::transcribing, false, std::nullopt, { "Transcribing…", "ellipsis" } },
        { "typed", TakeStage::typed, false, download, { "Typed.", "checkmark.circle" } },
        { "copied", TakeStage::copied, false, std::nullopt,
            { "It went to the clipboard instead: click the box and press ⌘V.", "doc.on.clipboard" } },
        { "failed", TakeStage::failed, false, std::nullopt,
            { "Nothing came through. Check the microphone and try again.", "exclamationmark.triangle", true } },
        { "waiting, downloading", TakeStage::waitingForModel, false, download, { *download, "arrow.down.circle" } },
        { "waiting", TakeStage::waitingForModel, false, std::nullopt,
            { "Waiting for the speech model to finish loading…", "arrow.down.circle" } },
        { "no take, downloading", std::nullopt, false, download, { *download, "arrow.down.circle" } },
        { "no take", std::nullopt, false, std::nullopt, { " ", "circle", false, false } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OnboardingView::stageLine(c.stage, Hotkey::fn(), c.sticky, c.download), c.line);
    }
}

// The percentage comes from the fraction, the size from the model's id while the downloading flag
// is set. The line is put together from whichever of the two are there.
TEST(OnboardingViewTest, theDownloadLineAndSizeComeFromTheModelStatus)
{
    ModelStatus status;
    status.setLoading("whisper-large-v3-turbo");
    EXPECT_EQ(OnboardingView::downloadSize(status), std::nullopt);
    EXPECT_EQ(OnboardingView::downloadLine(status), std::nullopt);
    status.setDownloading(true);
    status.setDownloadFraction(0.42);
    EXPECT_EQ(OnboardingView::downloadSize(status), "1.6 GB");
    EXPECT_EQ(OnboardingView::downloadLine(status), "Downloading the speech model · 42% of 1.6 GB");
    // A complete fraction still reads 99%, because the download is not over while the flag is set.
    status.setDownloadFraction(1.0);
    EXPECT_EQ(OnboardingView::downloadLine(status), "Downloading the speech model · 99% of 1.6 GB");
    // The fraction is left in place, so the percentage stays and just the size goes.
    status.setDownloading(false);
    EXPECT_EQ(OnboardingView::downloadLine(status), "Downloading the speech model · 99%");
    // An id the catalogue does not know has no size, even while it downloads.
    status.setLoading("no-such-model");
    status.setDownloading(true);
    EXPECT_EQ(OnboardingView::downloadSize(status), std::nullopt);
}

// The first model is often still downloading when the person reaches Try It: the page is drawn
// again as the download moves on and as the model becomes ready.
TEST(OnboardingViewTest, tryItIsToldOfTheModelsDownloadAndReadiness)
{
    Flow flow;
    auto& model = flow.menu->model();
    model.setLoading("whisper-large-v3-turbo");
    model.setDownloading(true);
    model.setDownloadFraction(0.1);
    auto& view = flow.open(Step::tryIt);
    ASSERT_EQ(view.current(), Step::tryIt);
    int redraws = 0;
    // Counts how often the page asks to be drawn again. The checks ask for at least one, because
    // how many calls a change causes is not part of the promise.
    auto watch = view.onChange([&] { ++redraws; });

    model.setDownloadFraction(0.53);
    EXPECT_GE(redraws, 1) << "not told of the download";
    EXPECT_EQ(view.stageLine().text, "Downloading the speech model \u00B7 53% of 1.6 GB");

    // Set back to 0 so that the redraws of the download can't pass for those of the model becoming
    // ready.
    redraws = 0;
    model.setDownloading(false);
    model.setLoading(std::nullopt);
    EXPECT_GE(redraws, 1) << "not told the model is ready";
    EXPECT_EQ(view.bodyText(Step::tryIt).find("downloading"), std::string::npos) << view.bodyText(Step::tryIt);

    // Off the screen it is told nothing.
    flow.content->setOnScreen(false);
    // Reset after leaving the screen, since leaving may itself cause a redraw.
    redraws = 0;
    model.setLoading("whisper-large-v3-turbo");
    EXPECT_EQ(redraws, 0);
}

// A failed model shows its reason on the page, and the try-it text says nothing can be typed yet.
// Trying again passes the failed model's id to the controller's action once, and the reason goes
// away at once, before any load has succeeded.
TEST(OnboardingViewTest, aFailedModelShowsTroubleAndTryAgainLoadsItOnce)
{
    Flow flow;
    flow.menu->model().setFailed("parakeet-tdt-0.6b-v2");
    flow.menu->model().setFailure("The model files are damaged.");
    auto& loads = flow.loads;
    auto& view = flow.open(Step::tryIt);
    EXPECT_EQ(view.modelFailure(), "The model files are damaged.");
    EXPECT_EQ(view.bodyText(Step::tryIt), "The speech model did not load, so nothing can be typed yet.");
    view.tryAgain();
    EXPECT_EQ(loads, (std::vector<std::string> { "parakeet-tdt-0.6b-v2" }));
    EXPECT_EQ(view.modelFailure(), std::nullopt);
}

// The bar is 280 wide at full level, so 0.5 gives 140, but it does not shrink below 12. The spoken
// value is cut to whole percents: 0.629 reads 62, not 63.
TEST(OnboardingViewTest, theMeterBarKeepsAStubAndReadsWholePercents)
{
    EXPECT_EQ(OnboardingView::meterWidth(0), 12);
    EXPECT_EQ(OnboardingView::meterWidth(1), 280);
    EXPECT_EQ(OnboardingView::meterWidth(0.5), 140);
    EXPECT_EQ(OnboardingView::meterValue(0), "0 percent");
    EXPECT_EQ(OnboardingView::meterValue(0.629), "62 percent");
    EXPECT_EQ(OnboardingView::meterValue(1), "100 percent");
}

// Recording has four endings here. A usable key other than Fn moves on, since the globe key no
// longer matters. Fn itself stays, without a complaint. A chord and Caps Lock stay, say why, and
// leave the old key in place.
TEST(OnboardingViewTest, recordingAKeyOnTheGlobeStepMovesOnUnlessItIsFn)
{
    struct Case {
        std::string_view name;
        HotkeyCaptured captured;
        Step after;
        Hotkey key;
        std::optional<std::string> problem;
    };
    const Case cases[] = {
        { "right option", kRightOption, Step::micCheck, kRightOption, std::nullopt },
        { "fn itself", Hotkey::fn(), Step::globeKey, Hotkey::fn(), std::nullopt },
        { "a chord", HotkeyChord {}, Step::globeKey, Hotkey::fn(),
            "That was a key combination. Press one key on its own, then let go." },
        { "caps lock", Hotkey::captured(57, 0x10000), Step::globeKey, Hotkey::fn(),
            "Caps Lock switches on and off rather than being held, so it can’t be a push-to-talk key." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A setting of 2 puts the globe step into the plan, and the last argument supplies the
        // recording actions.
        Flow flow({}, Hotkey::fn(), 2, true);
        auto& pending = flow.pendingKey;
        auto& cancels = flow.cancels;
        auto& view = flow.open(Step::globeKey);
        ASSERT_TRUE(view.keyChooserShown());
        EXPECT_EQ(view.keyRowText(), "No Fn key on your keyboard?");
        view.recordKey();
        EXPECT_TRUE(view.recordingKey());
        EXPECT_FALSE(view.cancelBound());
        ASSERT_TRUE(pending);
        // Stands in for the key press: the view's completion, kept since recordKey(), receives
        // what was captured.
        pending(c.captured);
        EXPECT_FALSE(view.recordingKey());
        EXPECT_EQ(view.current(), c.after);
        EXPECT_EQ(view.key(), c.key);
        // The new key must reach the controller's settings too, or the page would name one key
        // while another one dictates.
        EXPECT_EQ(flow.menu->settings().hotkey, c.key);
        EXPECT_EQ(view.keyProblem(), c.problem);
        // A recording that ended by itself must not also be cancelled.
        EXPECT_EQ(cancels, 0);
        auto line = Hotkey::recordedLine(c.captured, false);
        auto said = flow.announced();
        ASSERT_FALSE(said.empty());
        EXPECT_EQ(said.front(), "Recording. Press one key on its own, then let go.");
        // When the flow moves on, the line about the key and the arrival at the next step are
        // spoken as one announcement; otherwise the line stands alone.
        if (c.after == Step::micCheck)
            EXPECT_EQ(said.back(), line + " Step 3 of 5: Say something");
        else
            EXPECT_EQ(said.back(), line);
    }
}

// The warning concerns the key already in use and needs no recording first: Left Command is
// allowed, but the page says what it would cost.
TEST(OnboardingViewTest, theChooserNamesTheKeyAndWarnsOfAPoorOne)
{
    Flow flow({}, *Hotkey::named("left-command"), 0, true);
    auto& view = flow.open(Step::tryIt);
    EXPECT_EQ(view.keyRowText(), "Dictating with Left Command.");
    EXPECT_EQ(view.keyProblemLine(), "Left ⌘ is used by shortcuts — every ⌘ shortcut would open the mic.");

    // A flow without the recording actions has no chooser to show.
    Flow quiet;
    EXPECT_FALSE(quiet.open().keyChooserShown());
}

TEST(OnboardingViewTest, aStepChangeCancelsARecordingAndMovesVoiceOverToTheTitleLater)
{
    Flow flow({}, Hotkey::fn(), 0, true);
    auto& cancels = flow.cancels;
    auto& view = flow.open(Step::tryIt);
    flow.env.advance(1s);
    EXPECT_TRUE(view.titleFocused());
    view.recordKey();
    // "Not now" leaves the step in the middle of a recording. The recording is cancelled exactly
    // once, so a key pressed on the next page is not captured.
    view.secondary();
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(view.recordingKey());
    EXPECT_FALSE(view.titleFocused());
    // The focus reaches the new title between 300 and 400 ms after the change, not at once.
    flow.env.advance(300ms);
    EXPECT_FALSE(view.titleFocused());
    flow.env.advance(100ms);
    EXPECT_TRUE(view.titleFocused());
}

// No latch key, no tip, even with a stop phrase set. Without a phrase the sentence names just the
// key as the way to finish.
TEST(OnboardingViewTest, handsFreeTipNamesTheLatchAndTheStopPhrase)
{
    const auto shift = *LatchKey::named("shift");
    EXPECT_EQ(HandsFreeTip::text(Hotkey::fn(), std::nullopt, "over and out"), std::nullopt);
    EXPECT_EQ(HandsFreeTip::text(Hotkey::fn(), shift, std::nullopt),
        "Hold Fn, tap Shift, then let go: Velmot keeps listening. Tap Fn again to finish.");
    EXPECT_EQ(HandsFreeTip::text(kRightOption, *LatchKey::named("command"), "over and out"),
        "Hold Right Option, tap Command, then let go: Velmot keeps listening. Tap Right Option again, or say “over and "
        "out”, to finish.");
}

// The first text shows the defaults, as nothing has been saved under these keys: Shift as the
// latch and "over and out" as the phrase.
TEST(OnboardingViewTest, theDonePageTipFollowsStickyKeysAndTheSettings)
{
    Flow flow;
    auto& view = flow.open(Step::done);
    EXPECT_EQ(view.handsFreeTip(),
        "Hold Fn, tap Shift, then let go: Velmot keeps listening. Tap Fn again, or say “over and out”, to finish.");
    // The settings are read each time the tip is asked for, so a change shows without opening the
    // page again. An empty phrase drops that part of the sentence.
    Config::set("latch_key", "option");
    Config::set("stop_phrase", "");
    EXPECT_EQ(view.handsFreeTip(), "Hold Fn, tap Option, then let go: Velmot keeps listening. Tap Fn again to finish.");
    Config::set("sticky_hold", false);
    EXPECT_EQ(view.handsFreeTip(), std::nullopt);
    // Turned back on first, so that it is sticky keys and not this setting that hides the tip
    // below.
    Config::set("sticky_hold", true);
    flow.sticky = true;
    // Sticky keys are looked up by the once-a-second check, so time has to pass before the view
    // knows.
    flow.env.advance(1s);
    EXPECT_TRUE(view.sticky());
    EXPECT_EQ(view.handsFreeTip(), std::nullopt);
}

// These texts are functions of their arguments alone and need no view. With the last argument set,
// the microphone text tells how to turn access on and no longer mentions the key.
TEST(OnboardingViewTest, titlesAndTheMicrophoneTextFollowStickyKeysAndTheKey)
{
    EXPECT_EQ(OnboardingView::title(Step::welcome, Hotkey::fn(), false), "Hold Fn. Talk. Let go.");
    EXPECT_EQ(OnboardingView::title(Step::welcome, kRightOption, true), "Tap Right Option. Talk. Tap it again.");
    EXPECT_EQ(OnboardingView::title(Step::inputMonitoring, kRightOption, false), "Let Velmot notice Right Option");
    EXPECT_EQ(OnboardingView::microphoneText(Hotkey::fn(), false, false),
        "It transcribes only while you hold Fn. Between takes, nothing it hears is kept.");
    EXPECT_EQ(OnboardingView::microphoneText(Hotkey::fn(), true, false),
        "It transcribes only from one tap of Fn to the next. Between takes, nothing it hears is kept.");
    EXPECT_EQ(OnboardingView::microphoneText(Hotkey::fn(), true, true),
        "Microphone access is off for Velmot. Turn on Velmot in System Settings › Privacy & Security › Microphone.");
    EXPECT_EQ(OnboardingView::arrival("Fn is set.", 3, 6, "Say something"), "Fn is set. Step 3 of 6: Say something");
}

// A preview shows a step with sample content. Permissions are missing and Fn is set to 2 here, so
// a real flow would ask and wait.
TEST(OnboardingViewTest, previewShowsAnyStepAndSavesAsksAndOpensNothing)
{
    Flow flow({ MicAuth::notDetermined, false, HidAccess::denied }, Hotkey::fn(), 2);
    auto& mic = flow.open(std::nullopt, Step::micCheck);
    // All eight steps are planned whatever is granted, so each can be shown.
    EXPECT_EQ(mic.steps().size(), 8u);
    EXPECT_EQ(mic.current(), Step::micCheck);
    EXPECT_EQ(mic.micName(), "MacBook Pro Microphone");
    EXPECT_DOUBLE_EQ(mic.level(), 0.62);
    EXPECT_EQ(flow.micStarts, 0);
    // The sample level stays as it is; a live meter would have fallen, and the check would have
    // run three times.
    flow.env.advance(3s);
    EXPECT_DOUBLE_EQ(mic.level(), 0.62);
    EXPECT_EQ(flow.arms, 0);
    EXPECT_EQ(flow.savedStep(), std::nullopt);

    auto& tryIt = flow.open(std::nullopt, Step::tryIt);
    EXPECT_EQ(tryIt.tried(), "Hello from Velmot. This sentence was dictated.");
    EXPECT_TRUE(tryIt.primaryEnabled());
    auto& done = flow.open(std::nullopt, Step::done);
    // Finishing still closes the preview, but the login item is not touched, although it is
    // offered.
    done.primary();
    EXPECT_EQ(flow.logins, 0);
    EXPECT_EQ(flow.finishes, 1);
    EXPECT_FALSE(std::filesystem::exists(Config::path()));
}

// Accessibility and the globe key both have a step, which makes six. The saved step is the
// microphone check, but the missing permission at index 1 wins, and the label counts from 1.
TEST(OnboardingViewTest, dotsSayWhereTheFlowIs)
{
    Flow flow({ MicAuth::authorized, false, HidAccess::granted }, Hotkey::fn(), 2);
    auto& view = flow.open(Step::micCheck);
    EXPECT_EQ(view.steps().size(), 6u);
    EXPECT_EQ(view.dotsLabel(), "Step 2 of 6");
}

} // namespace
} // namespace velmot::ui
