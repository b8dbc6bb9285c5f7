// The state rules every view leans on, driven on the models alone: content kept by identity,
// change handlers, work cancelled with the view, focus events, transactions and the environment.

#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/ui/model/FocusState.hpp"
#include "velmot/ui/model/ViewEnvironment.hpp"
#include "velmot/ui/model/ViewModel.hpp"
#include "velmot/ui/model/ViewTasks.hpp"
#include "velmot/platform/Watched.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmot::ui {
namespace {

using namespace std::chrono_literals;

// A pane's model that writes down what happens to it.
struct Pane : ViewModel {
    Pane(int built, std::vector<std::string>& log)
        : built(built)
        , log(log)
    {
        log.push_back("built " + std::to_string(built));
    }
    ~Pane() override { log.push_back("dropped " + std::to_string(built)); }
    void appeared() override { log.push_back("appeared " + std::to_string(built)); }
    void disappeared() override { log.push_back("disappeared " + std::to_string(built)); }

    int built;
    // Held by reference and written to by the destructor, so the vector has to outlive the pane.
    // The tests declare the log before the KeyedContent that owns the panes for that reason.
    std::vector<std::string>& log;
    int edits = 0; // state a rebuild must not carry over
};

TEST(ViewRulesTest, contentIsKeptByIdentityAndRebuiltWhenItChanges)
{
    struct Step {
        std::string act;
        int value; // identity value, or 1/0 for on screen/off screen
        std::vector<std::string> log;
    };
    // All steps act on one KeyedContent, so each starts from the state the last one left and the
    // order cannot be changed. On screen, a new identity lets the old pane disappear and drop
    // before the new one is built and appears. Off screen, the old pane has already disappeared,
    // so only the drop and the build are logged.
    const Step steps[] = {
        { "identify", 0, { "built 0" } },
        { "screen", 1, { "appeared 0" } },
        { "identify", 0, {} }, // the same value keeps the content and its state
        { "identify", 1, { "disappeared 0", "dropped 0", "built 1", "appeared 1" } },
        { "screen", 0, { "disappeared 1" } },
        { "identify", 2, { "dropped 1", "built 2" } }, // off screen: nothing appears
        { "screen", 1, { "appeared 2" } },
    };
    std::vector<std::string> log;
    int counter = 0;
    // Panes are numbered by how often the factory ran, not by identity value. An unwanted rebuild
    // would show up as a number that is too high.
    KeyedContent<int, Pane> keyed([&](int) { return std::make_unique<Pane>(counter++, log); });
    for (const auto& step : steps) {
        SCOPED_TRACE(step.act + " " + std::to_string(step.value));
        log.clear();
        if (step.act == "identify") {
            int edits = 0;
            // The count is raised before identify so that it can show whether the same pane
            // survived. In the third step it goes to 1 and must still be 1 afterwards; in the
            // fourth it goes to 2, and the new pane must start again at 0.
            if (auto* pane = keyed.content())
                edits = ++pane->edits;
            bool rebuilt = keyed.identify(step.value);
            // Each rebuild logs at least "built", so an empty expected log means that identify has
            // to return false.
            EXPECT_EQ(rebuilt, !step.log.empty());
            EXPECT_EQ(keyed.content()->edits, rebuilt ? 0 : edits);
        } else {
            keyed.setOnScreen(step.value == 1);
        }
        EXPECT_EQ(log, step.log);
    }
    log.clear();
}

TEST(ViewRulesTest, aPresenterDropsTheOldWidgetBeforeTheOldContent)
{
    std::vector<std::string> log;
    int counter = 0;
    std::unique_ptr<Pane> retired;
    KeyedContent<std::pair<int, int>, Pane> keyed([&](const auto&) { return std::make_unique<Pane>(counter++, log); });
    // The first function receives each new pane before it appears. The second takes ownership of
    // the old one, so from then on the presenter decides when that pane is destroyed.
    keyed.setPresenter({
        [&](Pane& pane) { log.push_back("presented " + std::to_string(pane.built)); },
        [&](std::unique_ptr<Pane> old) {
            log.push_back("widget of " + std::to_string(old->built) + " dropped");
            // Holding the old pane here keeps "dropped 0" out of the log until the test asks for
            // it. Both retired and log are declared before keyed, so they are still alive while
            // keyed is torn down.
            retired = std::move(old);
        },
    });
    // There is no content yet, so nothing appears now. The state is remembered, and the first
    // identify builds, presents and then appears.
    keyed.setOnScreen(true);
    keyed.identify({ 0, 0 }); // (theme generation, opened)
    // One differing half of the pair is enough to make a new identity.
    keyed.identify({ 0, 1 });
    EXPECT_EQ(log,
        (std::vector<std::string> { "built 0", "presented 0", "appeared 0", "disappeared 0", "widget of 0 dropped", "built 1",
            "presented 1", "appeared 1" }));
    // The pane's destructor runs only here, which proves that the content outlived its widget and
    // the building of its successor.
    retired.reset();
    EXPECT_EQ(log.back(), "dropped 0");
}

// Each Watched is tied to the object that holds it, so a change to either field also reaches the
// observers of the whole Switches.
struct Switches : platform::Observable {
    platform::Watched<bool> login { *this, false };
    platform::Watched<std::string> theme { *this, "ocean" };
};

TEST(ViewRulesTest, handlersRunOnRealChangesOnly)
{
    struct Case {
        std::string name;
        std::function<void(Switches&)> act;
        std::vector<std::string> handled;
        int redraws;
    };
    // set and revert both redraw on a real change, but only set runs the field's handler. An equal
    // value does neither. Changes are not merged: ocean to moss to plum gives two handler calls
    // and two redraws.
    const Case cases[] = {
        { "initial value", [](Switches&) { }, {}, 0 },
        { "equal value", [](Switches& s) { s.login.set(false); }, {}, 0 },
        { "real change", [](Switches& s) { s.login.set(true); }, { "login false→true" }, 1 },
        { "two changes", [](Switches& s) { s.theme.set("moss"), s.theme.set("plum"); }, { "theme ocean→moss", "theme moss→plum" }, 2 },
        { "set back", [](Switches& s) { s.login.revert(true); }, {}, 1 },
        { "set back to the same", [](Switches& s) { s.login.revert(false); }, {}, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Switches switches;
        std::vector<std::string> handled;
        int redraws = 0;
        switches.login.onChange([&](bool old, bool now) {
            handled.push_back(std::string("login ") + (old ? "true" : "false") + "→" + (now ? "true" : "false"));
        });
        switches.theme.onChange([&](const std::string& old, const std::string& now) { handled.push_back("theme " + old + "→" + now); });
        // This observer watches the whole object, while the two handlers above each watch one
        // field and receive its old and new value.
        auto view = switches.onChange([&] { ++redraws; });
        c.act(switches);
        EXPECT_EQ(handled, c.handled);
        EXPECT_EQ(redraws, c.redraws);
    }
}

// The login switch: turning it on fails, the handler puts it back to what the system holds, and
// putting it back does not try again.
TEST(ViewRulesTest, aSwitchSetBackAfterAFailureDoesNotRunItsHandlerAgain)
{
    Switches switches;
    int attempts = 0;
    switches.login.onChange([&](bool, bool) {
        ++attempts;
        // revert changes the value without running this handler again. With set(false) here, the
        // handler would be entered a second time from within itself and attempts would reach 2.
        switches.login.revert(false);
    });
    std::vector<bool> shown;
    auto view = switches.onChange([&] { shown.push_back(switches.login); });
    switches.login.set(true);
    EXPECT_EQ(attempts, 1);
    // The view hears of true before the handler puts the switch back, then hears of false. If the
    // handler ran first, the view would read false both times.
    EXPECT_EQ(shown, (std::vector<bool> { true, false }));
    EXPECT_FALSE(switches.login);
}

class ViewTasksTest : public ::testing::Test {
protected:
    platform::sim::SimEnvironment env;
};

// What reaches the view, in order: a value as its number, a failure as "failed: " and its reason.
class Seen {
public:
    // The returned function holds this, so the Seen must stay in place until the last delivery.
    // The loop below runs all work to its end before its Seen goes out of scope.
    auto value()
    {
        return [this](int v) { got.push_back(std::to_string(v)); };
    }
    auto failure()
    {
        return [this](const std::exception_ptr& failure) { got.push_back("failed: " + ViewTasks::reason(failure)); };
    }
    std::vector<std::string> got;
};

TEST_F(ViewTasksTest, eachAnswerOrFailureReachesTheViewUnlessCancelledOrOvertaken)
{
    struct Case {
        std::string name;
        std::function<void(ViewTasks&, Seen&)> start;
        std::function<void(std::unique_ptr<ViewTasks>&)> thenDo;
        std::vector<std::string> delivered;
    };
    // Sleeps on the simulated clock, so no real time passes. The value is returned even if the
    // stop token cuts the sleep short, so in the cancelled cases it is ViewTasks that has to hold
    // the answer back.
    auto slow = [this](int value, double seconds) {
        return [this, value, seconds](std::stop_token stop) {
            env.clock().sleepFor(platform::Seconds(seconds), platform::ClockKind::uptime, stop);
            return value;
        };
    };
    auto failing = [this](double seconds) {
        return [this, seconds](std::stop_token stop) -> int {
            env.clock().sleepFor(platform::Seconds(seconds), platform::ClockKind::uptime, stop);
            throw std::runtime_error("refused");
        };
    };
    auto nothing = [](auto&) { };
    const Case cases[] = {
        { "answered", [&](ViewTasks& t, Seen& s) { t.start(slow(1, 1), s.value(), s.failure()); }, nothing, { "1" } },
        { "view left the screen", [&](ViewTasks& t, Seen& s) { t.start(slow(1, 1), s.value(), s.failure()); },
            [](auto& t) { t->cancel(); }, {} },
        { "view dropped", [&](ViewTasks& t, Seen& s) { t.start(slow(1, 1), s.value(), s.failure()); },
            [](auto& t) { t.reset(); }, {} },
        { "both answered, in their own order",
            [&](ViewTasks& t, Seen& s) {
                // Plain start lets both run side by side. The second needs one second and the
                // first two, so "2" arrives before "1".
                t.start(slow(1, 2), s.value(), s.failure());
                t.start(slow(2, 1), s.value(), s.failure());
            },
            nothing, { "2", "1" } },
        { "newest wins though the older answers last",
            [&](ViewTasks& t, Seen& s) {
                // The older answer would come at two seconds, after the newer one at one second.
                // startLatest must drop it, or the view would end up showing the older result.
                t.startLatest(slow(1, 2), s.value(), s.failure());
                t.startLatest(slow(2, 1), s.value(), s.failure());
            },
            nothing, { "2" } },
        { "deferred move", [&](ViewTasks& t, Seen& s) { t.after(0.4s, [&s] { s.got.push_back("7"); }); }, nothing, { "7" } },
        { "deferred move cancelled", [&](ViewTasks& t, Seen& s) { t.after(0.4s, [&s] { s.got.push_back("7"); }); },
            [](auto& t) { t->cancel(); }, {} },
        { "work that fails", [&](ViewTasks& t, Seen& s) { t.start(failing(1), s.value(), s.failure()); }, nothing,
            { "failed: refused" } },
        { "work that throws something else",
            [&](ViewTasks& t, Seen& s) {
                // An int is not a std::exception and has no message to read, so the reason falls
                // back to a fixed sentence.
                t.start([](std::stop_token) -> int { throw 7; }, s.value(), s.failure());
            },
            nothing, { "failed: the work stopped unexpectedly" } },
        { "a failure after the view left", [&](ViewTasks& t, Seen& s) { t.start(failing(1), s.value(), s.failure()); },
            [](auto& t) { t->cancel(); }, {} },
        { "an overtaken failure",
            [&](ViewTasks& t, Seen& s) {
                t.startLatest(failing(2), s.value(), s.failure());
                t.startLatest(slow(2, 1), s.value(), s.failure());
            },
            nothing, { "2" } },
        { "the newest fails after an older answer",
            [&](ViewTasks& t, Seen& s) {
                // Here the older work finishes first, at one second, while the newer is still
                // running. Its answer is dropped all the same: work is overtaken when the newer
                // one starts, not when that one answers.
                t.startLatest(slow(1, 1), s.value(), s.failure());
                t.startLatest(failing(2), s.value(), s.failure());
            },
            nothing, { "failed: refused" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Held by pointer so that a case can destroy the tasks while their work is still running.
        auto tasks = std::make_unique<ViewTasks>(env.pool(), env.runLoop());
        Seen seen;
        c.start(*tasks, seen);
        // Long enough to let the work begin, yet shorter than the shortest delay of 0.4 seconds,
        // so a cancel or reset always comes before the answer is due.
        env.advance(0.1s);
        c.thenDo(tasks);
        // Outlasts the longest delay of two seconds, so an answer missing from the list was held
        // back and is not merely late.
        env.advance(5s);
        EXPECT_EQ(seen.got, c.delivered);
        // The dropped case leaves a null pointer. In the others no finished or cancelled work may
        // stay counted as pending.
        if (tasks) {
            EXPECT_EQ(tasks->pending(), 0u);
        }
    }
}

TEST_F(ViewTasksTest, cancelledWorkSeesItsStopTokenAndLaterWorkRuns)
{
    ViewTasks tasks(env.pool(), env.runLoop());
    bool stopped = false;
    tasks.start(
        [&](std::stop_token stop) -> bool {
            // sleepFor returns false when the stop token ends it early. Only one of the sixty
            // seconds passes before the cancel, so the sleep cannot have ended on its own.
            stopped = !env.clock().sleepFor(60s, platform::ClockKind::uptime, stop);
            return stopped;
        },
        [](bool) { }, [](const std::exception_ptr&) { });
    env.advance(1s);
    tasks.cancel();
    // The work writes stopped through a reference, so it has to run to its end before the check
    // reads the value.
    env.runUntilIdle();
    EXPECT_TRUE(stopped);
    std::optional<int> answer;
    // Cancelling ends the work under way but does not close the ViewTasks, so the same object must
    // accept and deliver new work.
    tasks.start([](std::stop_token) { return 42; }, [&](int v) { answer = v; }, [](const std::exception_ptr&) { });
    env.runUntilIdle();
    EXPECT_EQ(answer, 42);
}

enum class Field { rephrase, email, shorter };

std::string describe(FocusState<Field>::Event event, Field field)
{
    // The enum values are used as indexes, so both arrays must keep the declaration order of their
    // enums and grow with them.
    const char* events[] = { "left", "submitted", "disappeared" };
    const char* fields[] = { "rephrase", "email", "shorter" };
    return std::string(events[static_cast<int>(event)]) + " " + fields[static_cast<int>(field)];
}

TEST(ViewRulesTest, eachFocusEventReachesTheModelOnce)
{
    using F = FocusState<Field>;
    struct Case {
        std::string name;
        std::function<void(F&)> act;
        std::vector<std::string> events;
        std::optional<Field> focused;
    };
    // A field is left at the moment another gains focus. The old field's own loss may arrive later
    // and must then be silent: email, shorter, then the loss of email gives one "left email" and
    // keeps shorter focused. Submitting keeps the focus, while disappearing clears it, so a loss
    // that follows has nothing left to report. A move requested by the model yields the same
    // single event as one made by the user.
    const Case cases[] = {
        { "focus taken", [](F& f) { f.gained(Field::email); }, {}, Field::email },
        { "focus moved to another field", [](F& f) { f.gained(Field::email), f.gained(Field::shorter); }, { "left email" }, Field::shorter },
        { "focus moved out of the fields", [](F& f) { f.gained(Field::email), f.lost(Field::email); }, { "left email" }, std::nullopt },
        { "the old field's loss after the new field's gain",
            [](F& f) { f.gained(Field::email), f.gained(Field::shorter), f.lost(Field::email); }, { "left email" }, Field::shorter },
        { "Return", [](F& f) { f.gained(Field::email), f.submitted(Field::email); }, { "submitted email" }, Field::email },
        { "disappeared while focused", [](F& f) { f.gained(Field::rephrase), f.disappeared(), f.lost(Field::rephrase); },
            { "disappeared rephrase" }, std::nullopt },
        { "disappeared without focus", [](F& f) { f.disappeared(); }, {}, std::nullopt },
        { "moved by the model", [](F& f) { f.gained(Field::email), f.request(Field::rephrase), f.gained(Field::rephrase), f.lost(Field::email); },
            { "left email" }, Field::rephrase },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> events;
        F focus([&](F::Event event, Field field) { events.push_back(describe(event, field)); });
        c.act(focus);
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(focus.focused(), c.focused);
    }
}

TEST(ViewRulesTest, aModelRemembersTheTransactionOfItsLatestChange)
{
    struct Pill : platform::Observable {
        bool shown = false;
        double rise = 0;
        // Both fields go through update, which is what records the transaction, and only when the
        // value differs.
        void set(bool s, double r) { update(shown, s), update(rise, r); }
    } pill;
    auto spring = platform::Animation::spring(0.2, 1.0);
    // shown is false already, so the change of rise from 0 to 4 is alone enough to record this
    // transaction.
    platform::withoutAnimation([&] { pill.set(false, 4); });
    EXPECT_TRUE(pill.lastTransaction().disablesAnimations);
    platform::withAnimation(spring, [&] { pill.set(true, 0); });
    EXPECT_EQ(pill.lastTransaction(), (platform::Transaction { spring, false }));
    // No change, nothing recorded.
    platform::withAnimation(platform::Animation::easeOut(0.12), [&] { pill.set(true, 0); });
    EXPECT_EQ(pill.lastTransaction().animation, spring);
    // A change made outside any animation body still counts: it replaces the remembered spring
    // with the default transaction.
    pill.set(false, 0);
    EXPECT_EQ(pill.lastTransaction(), platform::Transaction {});
    EXPECT_EQ(platform::Transaction::current(), platform::Transaction {}) << "a transaction ends with its body";
}

TEST(ViewRulesTest, theEnvironmentFollowsTheWorkspaceFromOnePlace)
{
    DisplaySettings system;
    std::vector<std::pair<std::string, int>> spoken;
    // Both functions reach the test's locals by reference. Changing system has no effect on the
    // environment until refresh() reads it again.
    ViewEnvironment environment([&] { return system; }, [&](const std::string& text, int priority) { spoken.emplace_back(text, priority); });
    int redraws = 0;
    auto view = environment.onChange([&] { ++redraws; });

    environment.refresh();
    EXPECT_EQ(redraws, 0) << "nothing changed";

    struct Case {
        DisplaySettings display;
        // A window's own choice beats the system's dark setting, and nullopt follows the system.
        std::optional<bool> windowDark;
        Studio::Appearance appearance;
    };
    // The rows run in order against one environment, and the redraw count after the loop depends
    // on that order. The third row repeats the display of the second and differs only in the
    // window's choice.
    const Case cases[] = {
        { {}, std::nullopt, Studio::Appearance::aqua },
        { { .darkAppearance = true }, std::nullopt, Studio::Appearance::darkAqua },
        { { .darkAppearance = true }, false, Studio::Appearance::aqua },
        { {}, true, Studio::Appearance::darkAqua },
        { { .increaseContrast = true }, std::nullopt, Studio::Appearance::highContrastAqua },
        { { .increaseContrast = true, .darkAppearance = true }, std::nullopt, Studio::Appearance::highContrastDarkAqua },
    };
    for (const auto& c : cases) {
        system = c.display;
        environment.refresh();
        EXPECT_EQ(environment.appearance(c.windowDark), c.appearance) << Studio::systemName(c.appearance);
    }
    // Only refreshes that find a different display count. The first row equals the starting state
    // and the third equals the second, which leaves four changes: dark, back to default, contrast,
    // contrast with dark.
    EXPECT_EQ(redraws, 4);

    auto spring = platform::Animation::spring(0.2, 1);
    EXPECT_EQ(environment.motion(spring), spring);
    system.reduceMotion = true;
    environment.refresh();
    // With reduced motion the wanted animation is replaced by the second argument, or by none when
    // the caller gives no second argument.
    EXPECT_EQ(environment.motion(spring), std::nullopt);
    EXPECT_EQ(environment.motion(platform::Animation::easeInOut(0.35), platform::Animation::easeOut(0.2)),
        platform::Animation::easeOut(0.2));

    environment.announce("Recording. Press one key on its own, then let go.");
    // The number is written out to pin the priority itself, since a check against the named
    // constant would follow any change to it.
    EXPECT_EQ(spoken, (std::vector<std::pair<std::string, int>> { { "Recording. Press one key on its own, then let go.", 90 } }));
}

TEST(ViewRulesTest, theWorkspaceIsWhereTheEnvironmentReadsAndSpeaks)
{
    platform::sim::SimEnvironment env;
    auto& workspace = env.workspace();
    workspace.setVoiceOver(true);
    workspace.setDarkAppearance(true);
    // Voice-over and dark appearance were set before this line and are visible without a refresh,
    // so the constructor takes a first reading.
    ViewEnvironment environment(workspace);
    EXPECT_EQ(environment.display(), (DisplaySettings { .voiceOver = true, .darkAppearance = true }));
    workspace.setReduceMotion(true);
    workspace.setIncreaseContrast(true);
    // The workspace has already changed, but the environment keeps its last reading, so a view
    // sees one consistent set of settings between refreshes.
    EXPECT_FALSE(environment.display().reduceMotion) << "read at a refresh";
    environment.refresh();
    EXPECT_EQ(environment.display(), (DisplaySettings { true, true, true, true }));
    environment.announce("Microphone allowed.");
    ASSERT_EQ(workspace.announcements().size(), 1u);
    EXPECT_EQ(workspace.announcements()[0].text, "Microphone allowed.");
    EXPECT_EQ(workspace.announcements()[0].priority, ViewEnvironment::kAnnouncementPriority);
}

// A view rebuilt from inside its model's own change (a theme picked in the pane it rebuilds)
// drops the model that is still emitting.
TEST(ViewRulesTest, aModelMayBeDroppedByItsOwnChange)
{
    std::vector<std::string> log;
    int counter = 0;
    KeyedContent<int, Pane> keyed([&](int) { return std::make_unique<Pane>(counter++, log); });
    keyed.identify(0);
    // The value reports through the first pane but lives on the test's stack, so its own storage
    // survives when that pane is dropped.
    platform::Watched<bool> picked(*keyed.content(), false);
    // This slot destroys the pane whose change is being sent out. The sending loop must not touch
    // the pane or its list of slots after the call unless it has made sure that they still exist.
    auto first = keyed.content()->onChange([&] { keyed.identify(1); });
    int later = 0;
    // Registered on the same pane after the first slot, so it would be next in line when the pane
    // goes away. Both subscriptions also outlive that pane, so letting go of them later must not
    // need it.
    auto second = keyed.content()->onChange([&] { ++later; });
    picked.set(true);
    EXPECT_EQ(keyed.content()->built, 1);
    EXPECT_EQ(later, 0) << "a slot of the dropped model is not called";
}

} // namespace
} // namespace velmot::ui
