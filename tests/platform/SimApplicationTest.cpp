#include "velmot/platform/NotificationNames.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace velmot::platform::sim {
namespace {

// One facility says whether there is a menu bar; the application asks it.
TEST(SimApplicationTest, theMenuBarIsTheStatusBarsToAnnounce)
{
    SimEnvironment env;
    Application& application = env.application();
    for (bool available : { false, true }) {
        env.statusBar().setAvailable(available);
        EXPECT_EQ(application.statusBarAvailable(), available);
        EXPECT_EQ(env.platform().statusBar.statusBarAvailable(), available);
    }
}

// The agent with its settings and welcome windows, each with a text field holding its name, and
// the editor (Scribe) in front. The person's acts are told to the application as the desktop tells
// them: a window shown, minimised or closed, the keyboard given to one or leaving them all.
struct Desk {
    SimEnvironment env;
    SimApplication& application = env.application();
    WindowFacts settings = field("settings"), welcome = field("welcome");
    Subscription settingsKept = application.registerWindow(settings);
    Subscription welcomeKept;
    int becameActive = 0;
    Subscription heard = env.platform().appCenter.observe(
        std::string(names::applicationDidBecomeActive), nullptr, [this](const Notification&) { ++becameActive; });

    static WindowFacts field(std::string text)
    {
        return WindowFacts { .focusedText = [text]() -> std::optional<std::string> { return text; } };
    }
    WindowFacts& named(const std::string& name) { return name == "settings" ? settings : welcome; }

    // Who is in front for the system: the editor, or the agent's field named so.
    std::string front()
    {
        auto pid = env.apps().frontmostPid();
        if (pid == SimEnvironment::kScribePid)
            return "editor";
        if (pid != env.process().pid())
            return "none";
        auto* app = env.apps().current(*pid);
        if (!app || !app->focused)
            return "the agent, no field";
        return app->focused->valueSettable == false ? "the agent's alert" : env.apps().text(*pid);
    }

    // Opened from the menu: the app asks for the keyboard, the window shows and takes it.
    void open(const std::string& name)
    {
        auto& window = named(name);
        if (&window == &welcome && !welcomeKept)
            welcomeKept = application.registerWindow(welcome);
        application.setActivationPolicy(ActivationPolicy::regular);
        application.activate(true);
        window.visible = true;
        application.makeKeyWindow(window);
    }
    // Minimised: the window goes from the screen, the keyboard leaves the agent.
    void minimise(const std::string& name)
    {
        named(name).visible = false;
        application.keyboardLeft();
    }
    // Restored by the window manager, then clicked (or given the keyboard by the manager).
    void restore(const std::string& name) { named(name).visible = true; }
    void click(const std::string& name) { application.makeKeyWindow(named(name)); }
    // Closed (⌘W): gone, and back to the menu bar with no titled window left.
    void close(const std::string& name)
    {
        auto& window = named(name);
        window.visible = false;
        if (&window == &welcome)
            welcomeKept = {};
        if (!application.hasVisibleTitledWindow())
            application.setActivationPolicy(ActivationPolicy::accessory);
    }
    // Check for Updates…: the app asks for the keyboard, its alert stands, a window of its own
    // that takes the keyboard while it is shown (its button has the focus), and is answered. Gives
    // who was in front while it stood.
    std::string alert()
    {
        application.activate(true);
        std::string whileItStood;
        application.setAlertPresenter([&](const AlertSpec&) {
            WindowFacts box { .titled = false, .focusedRole = [] { return std::optional<std::string>("AXButton"); } };
            auto kept = application.registerWindow(box);
            application.setWindowShown(box, true);
            application.makeKeyWindow(box);
            whileItStood = front();
            application.setWindowShown(box, false);
            return 0;
        });
        application.runModalAlert({ "Velmot is up to date.", "", { "OK" } });
        return whileItStood;
    }
};

// The agent is in front exactly while the keyboard is in one of its windows that is shown, or
// while its alert stands; otherwise the editor in front before it is. Every road goes through
// that one rule: an alert answered, a window closed, minimised or restored, a click into another
// program and back, the accessory policy, quitting. Each step names who has the takes after it.
TEST(SimApplicationTest, theAgentIsInFrontExactlyWhileTheKeyboardIsInAShownWindowOrItsAlertStands)
{
    struct Step {
        const char* act;
        std::function<std::string(Desk&)> does;
        std::string front;
    };
    auto act = [](std::function<void(Desk&)> does) {
        return [does](Desk& desk) {
            does(desk);
            return desk.front();
        };
    };
    auto open = [&](const char* name) { return act([name](Desk& d) { d.open(name); }); };
    auto minimise = [&](const char* name) { return act([name](Desk& d) { d.minimise(name); }); };
    auto restore = [&](const char* name) { return act([name](Desk& d) { d.restore(name); }); };
    auto click = [&](const char* name) { return act([name](Desk& d) { d.click(name); }); };
    auto close = [&](const char* name) { return act([name](Desk& d) { d.close(name); }); };
    auto alert = [](Desk& d) { return d.alert(); };
    auto answered = act([](Desk&) { });
    auto away = act([](Desk& d) { d.application.keyboardLeft(); });
    auto otherApp = act([](Desk& d) { d.env.workspace().activate(SimEnvironment::kScribePid); });
    auto accessory = act([](Desk& d) { d.application.setActivationPolicy(ActivationPolicy::accessory); });
    auto activate = act([](Desk& d) { d.application.activate(true); });
    auto quit = act([](Desk& d) { d.application.terminate(); });

    const std::vector<std::pair<const char*, std::vector<Step>>> roads = {
        { "settings minimised, an alert answered, restored and clicked",
            { { "open settings", open("settings"), "settings" }, { "minimise it", minimise("settings"), "editor" },
                { "alert", alert, "the agent's alert" }, { "answered", answered, "editor" },
                { "restore it", restore("settings"), "editor" }, { "click its field", click("settings"), "settings" } } },
        { "settings minimised, the welcome window closed, settings restored",
            { { "open settings", open("settings"), "settings" }, { "minimise it", minimise("settings"), "editor" },
                { "open the welcome", open("welcome"), "welcome" }, { "close it", close("welcome"), "editor" },
                { "restore settings", restore("settings"), "editor" }, { "click its field", click("settings"), "settings" } } },
        { "the welcome window minimised, an alert answered",
            { { "open the welcome", open("welcome"), "welcome" }, { "minimise it", minimise("welcome"), "editor" },
                { "alert", alert, "the agent's alert" }, { "answered", answered, "editor" },
                { "restore it", restore("welcome"), "editor" }, { "click its field", click("welcome"), "welcome" } } },
        { "minimised and restored with no alert",
            { { "open settings", open("settings"), "settings" }, { "minimise it", minimise("settings"), "editor" },
                { "restore it", restore("settings"), "editor" }, { "click its field", click("settings"), "settings" } } },
        { "an alert over a shown window leaves it the keyboard",
            { { "open settings", open("settings"), "settings" }, { "alert", alert, "the agent's alert" },
                { "answered", answered, "settings" } } },
        { "an alert with no window open",
            { { "ask for the keyboard", activate, "editor" }, { "alert", alert, "the agent's alert" },
                { "answered", answered, "editor" } } },
        { "a click into another program and back",
            { { "open settings", open("settings"), "settings" }, { "click elsewhere", away, "editor" },
                { "click its field", click("settings"), "settings" }, { "another app comes forward", otherApp, "editor" },
                { "click its field", click("settings"), "settings" } } },
        { "one of two windows closed",
            { { "open settings", open("settings"), "settings" }, { "open the welcome", open("welcome"), "welcome" },
                { "close it", close("welcome"), "settings" }, { "close settings", close("settings"), "editor" } } },
        { "the accessory policy",
            { { "open settings", open("settings"), "settings" }, { "accessory with it shown", accessory, "settings" },
                { "minimise it", minimise("settings"), "editor" }, { "accessory", accessory, "editor" },
                { "restore it", restore("settings"), "editor" } } },
        { "quitting",
            { { "open settings", open("settings"), "settings" }, { "quit", quit, "editor" },
                { "click its field", click("settings"), "editor" }, { "alert", alert, "editor" } } },
    };
    for (const auto& [road, steps] : roads) {
        SCOPED_TRACE(road);
        Desk desk;
        ASSERT_EQ(desk.front(), "editor");
        int cameForward = 0;
        bool inFront = false;
        for (const auto& step : steps) {
            SCOPED_TRACE(step.act);
            std::string during = step.does(desk);
            EXPECT_EQ(during, step.front);
            // Did-become-active each time it came forward, and only then.
            cameForward += during != "editor" && !inFront;
            EXPECT_EQ(desk.becameActive, cameForward);
            inFront = desk.front() != "editor";
            EXPECT_EQ(desk.application.active(), inFront);
        }
    }
}

} // namespace
} // namespace velmot::platform::sim
