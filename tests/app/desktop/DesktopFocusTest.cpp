// Where a take goes once the keyboard leaves the agent's window for another program's, for the
// agent's own alert, or the window is minimised, and when the person comes back to it: as the X
// server says where the keyboard is, with and without a window manager.

#include "app/desktop/DesktopFixture.hpp"
#include "velmot/platform/PropertyList.hpp"
#include "velmot/platform/posix/PlistUserDefaults.hpp"
#include "velmot/platform/sim/SimPasteboard.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xproto.h>

#include <cstring>
#include <fstream>
#include <thread>

namespace velmot {
namespace {

using namespace desktop;
using namespace std::chrono_literals;
using test::eventually;
using test::Process;
using test::Velmot;
using ::testing::Contains;
using ::testing::Not;

// The word that ends the `take`-th take (from 0): each take says another.
std::string wordOf(int take)
{
    static const std::string consonants = "bdfgklmnprstvz", vowels = "aeiou";
    auto syllable = [&](int n) { return std::string { consonants[size_t(n / 5 % 14)], vowels[size_t(n % 5)] }; };
    return syllable(take % 70) + syllable(take / 70 + 1);
}

// The takes `text` holds, by their number, in the order they stand.
std::vector<int> takesIn(const std::string& text)
{
    static const std::string said = "Dictated ";
    std::vector<int> takes;
    for (auto at = text.find(said); at != std::string::npos; at = text.find(said, at + 1)) {
        auto word = text.substr(at + said.size(), 4);
        for (int take = 0; take < 140; ++take)
            if (wordOf(take) == word)
                takes.push_back(take);
    }
    return takes;
}

// The X windows of the program whose class is `name`.
std::vector<std::string> windowsOfClass(const Desktop& desktop, const std::string& name)
{
    std::istringstream ids(desktop.run("xdotool search --class '" + name + "' 2>/dev/null").out);
    std::vector<std::string> found;
    for (std::string id; ids >> id;)
        found.push_back(id);
    return found;
}

// A window switcher as some desktops have one: it holds the keyboard for a second (the time a
// person takes to pick a window in it, long enough for the agent's toolkit to call itself inactive
// while the keyboard focus is still in its window), asks the window manager to give the keyboard to
// `window`, and lets go a moment after `reached` holds. False when it could not hold the keyboard
// or `reached` never held.
bool switchHoldingTheKeyboard(const Desktop& desktop, const std::string& window, const std::function<bool()>& reached)
{
    int screenNumber = 0;
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> x(
        xcb_connect(desktop.display().c_str(), &screenNumber), &xcb_disconnect);
    if (xcb_connection_has_error(x.get()))
        return false;
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(x.get()));
    for (int skip = screenNumber; skip > 0 && screens.rem > 1; --skip)
        xcb_screen_next(&screens);
    xcb_window_t root = screens.data->root;
    std::unique_ptr<xcb_grab_keyboard_reply_t, decltype(&std::free)> grab(
        xcb_grab_keyboard_reply(
            x.get(), xcb_grab_keyboard(x.get(), 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr),
        &std::free);
    if (!grab || grab->status != XCB_GRAB_STATUS_SUCCESS)
        return false;
    std::this_thread::sleep_for(1s);
    const char* active = "_NET_ACTIVE_WINDOW";
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(x.get(), xcb_intern_atom(x.get(), 0, uint16_t(std::strlen(active)), active), nullptr), &std::free);
    xcb_client_message_event_t message {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = xcb_window_t(std::stoul(window));
    message.type = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
    message.data.data32[0] = 2; // asked by a pager, as a switcher is
    xcb_send_event(x.get(), 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<const char*>(&message));
    xcb_flush(x.get());
    bool arrived = eventually(reached, kPatience);
    std::this_thread::sleep_for(200ms);
    xcb_ungrab_keyboard(x.get(), XCB_CURRENT_TIME);
    xcb_flush(x.get());
    return arrived;
}

// What the general clipboard of the simulated machine in `folder` holds as plain text.
std::string clipboardIn(const fs::path& folder)
{
    return platform::sim::SimPasteboard(folder).peek(platform::kPlainTextType).value_or("<empty>");
}

// How often `line` stands in `text`.
size_t timesIn(const std::string& text, const std::string& line)
{
    size_t times = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++times;
    return times;
}

// The scenario of a person who says "dictated <word>" every four seconds from 2 s on, in `takes`
// takes (a tone of words.wav each), after the acts `first` (or none).
std::string dictatingEveryFourSeconds(int takes, const std::string& first = "")
{
    std::string acts = first, hears;
    for (int take = 0; take < takes; ++take) {
        double at = 2 + 4 * take;
        acts += std::string(acts.empty() ? "" : ", ") + R"({"at": )" + std::to_string(at) + R"(, "press": "fn"}, {"at": )"
            + std::to_string(at) + R"(, "speak": "words.wav"}, {"at": )" + std::to_string(at + 1.8) + R"(, "release": "fn"})";
        hears += std::string(take ? ", " : "") + "\"dictated " + wordOf(take) + "\"";
    }
    return R"({"engine": {"installed": ["parakeet-tdt-0.6b"], "hears": [)" + hears + R"(]}, "person": [)" + acts + "]}";
}

constexpr const char* kCopiedByTheAlert = "no text field has focus \u2014 nothing typed; the transcript is on the clipboard";

// With the agent's tray menu open (`menu` finds it): "Check for Updates…", chosen from the menu's
// foot with no feed to reach, brings the alert up with the keyboard and the system's focus on its
// button, which holds no text; a take then goes by it to the clipboard. `alert` gets the alert,
// `copied` the takes the clipboard holds then.
void checkForUpdatesAndDictate(const Desktop& desktop, const Velmot& agent, const std::function<QRect()>& menu,
    const std::function<std::string()>& typed, const fs::path& simdir, std::optional<Framed>& alert, std::vector<int>& copied)
{
    // The menu is laid out again as a take's row changes, and is not found for that moment.
    ASSERT_TRUE(eventually([&] { return !menu().isNull(); }, kPatience)) << "the menu closed\n" << agent.err();
    // From its foot: Quit Velmot, Settings…, Check for Updates….
    desktop.run("xdotool key Up Up Up Return");
    ASSERT_TRUE(eventually([&] { return (alert = dialogTitled(desktop, "Velmot")) && keyboardWindow(desktop) == alert->id; }, kPatience))
        << "no alert with the keyboard: window " << keyboardWindow(desktop) << "\n" << agent.err();
    ASSERT_TRUE(eventually([&] { return typed().empty(); }, kPatience))
        << "what had the keyboard before the alert is still the focused element: " << typed() << "\n" << agent.err();
    const size_t copiedBefore = timesIn(agent.err(), kCopiedByTheAlert);
    ASSERT_TRUE(eventually(
        [&] { return timesIn(agent.err(), kCopiedByTheAlert) > copiedBefore && !(copied = takesIn(clipboardIn(simdir))).empty(); },
        120s))
        << "no take copied with the alert up: " << clipboardIn(simdir) << "\n" << agent.err();
    EXPECT_EQ(typed(), "") << "typed into the alert";
}

// Settings… open on Dictation with the caret at the end of the stop phrase field, the person
// dictates over and over. A take lands in the field; once another program's window has the
// keyboard (clicked under a window manager; without one, a program that takes the focus itself),
// a take leaves the field as it was and goes to the simulated machine's app in front. Clicked
// back into the field, the next take lands at its caret. With the agent's own alert in front (tray ›
// "Check for Updates…" with no feed to reach), a take goes by the alert's button: nothing typed, the
// take on the clipboard; answered, the field has the keyboard and the next take again. Under a
// window manager, a switcher that holds the keyboard before it gives it to another program leaves
// the take to the app in front as a click does, and a take with the window minimised lands in that
// app too, instead of vanishing. The screen with the other program in front is kept as
// <build>/desktop/take-behind-another-program[-wm].png, the alert as ...-alert.png.
TEST_F(DesktopProcessTest, aTakeFollowsTheKeyboardOutOfTheSettingsWindowAndBack)
{
    for (const char* tool : { "xedit", "xwininfo" })
        if (!onPath(tool))
            GTEST_SKIP() << tool << " is not installed (scripts/setup installs x11-apps and x11-utils)";
    writeTone("words.wav", 1.5);
    // A take every four seconds for as long as the test may need.
    const std::string scenario = dictatingEveryFourSeconds(140, R"({"at": 0.5, "menu": "Settings\u2026"})");

    for (auto manager : { Desktop::Manager::none, Desktop::Manager::openbox }) {
        bool framed = manager == Desktop::Manager::openbox;
        if (framed && !onPath("openbox"))
            continue;
        std::string name = framed ? "take-behind-another-program-wm" : "take-behind-another-program";
        SCOPED_TRACE(name);
        Desktop desktop(home_.path(), "top", Desktop::Root::black, manager);
        testing::writeFile(Config::path(), R"({"onboarded": true, "appearance": "light"})");
        platform::posix::PlistUserDefaults defaults;
        defaults.set("velmot.settings.pane", platform::PropertyValue(std::string("Dictation")));
        // The person's check is the only one.
        defaults.set("velmot.update.automaticChecks", platform::PropertyValue(false));
        testing::writeFile(simdir_ / "scenario.json", scenario);
        fs::remove(simdir_ / "focused-text.txt");
        desktop.run("xdotool mousemove 0 " + std::to_string(kScreenHeight - 1));
        Velmot agent(home_.path(), name, { "run", "--skip-doctor" }, desktop.agentEnvironment());
        // The window once it stands in one place with the field drawn (the pill of a take may come
        // and go over it, so its picture is never still for long).
        std::optional<Framed> window, seen;
        std::optional<QPoint> field;
        ASSERT_TRUE(eventually(
            [&] {
                auto now = framedWindow(desktop, "Dictation");
                bool still = now && seen && *now == *seen && (!framed || !now->frame.isNull());
                seen = now;
                if (!still)
                    return false;
                window = now;
                field = entryField(pictureOf(desktop, home_.path(), window->id), 190, 60);
                return field.has_value();
            },
            kPatience))
            << "no settings window with its stop phrase field\n" << agent.err();
        const QPoint inField = window->content.topLeft() + *field;
        // The caret at the end of the field's text.
        auto intoTheField = [&] {
            click(desktop, inField);
            desktop.run("xdotool key End");
        };
        // The agent steps back (the system's focus is the app in front again) and a take later
        // than the take `after` lands in that app, not nowhere.
        auto laterTakeInTheAppInFront = [&](int after) {
            return eventually([&] { return !typed().starts_with("over and out"); }, kPatience) && eventually([&] {
                auto takes = takesIn(typed());
                return !takes.empty() && takes.back() > after;
            }, 120s);
        };

        // The field as the focused element, then a take in it.
        intoTheField();
        ASSERT_TRUE(eventually([&] { return typed().starts_with("over and out"); }, kPatience))
            << "the field is not the focused element: " << typed() << "\n" << agent.err();
        ASSERT_TRUE(eventually([&] { return !takesIn(typed()).empty(); }, 120s))
            << "no take in the field: " << typed() << "\n" << agent.err();

        // Another program's window, away from the settings window, takes the keyboard.
        QRect away = window->outer().left() > 340 ? QRect(10, 60, 300, 200) : QRect(kScreenWidth - 320, 60, 300, 200);
        Process other(home_.path(), name + "-xedit", "xedit",
            { "-geometry", std::to_string(away.width()) + "x" + std::to_string(away.height()) + "+" + std::to_string(away.x()) + "+"
                    + std::to_string(away.y()),
                "-xrm", "*input: true" },
            { desktop.environment(), std::nullopt, SIGTERM });
        std::vector<std::string> theirs;
        ASSERT_TRUE(eventually(
            [&] {
                theirs = windowsOfClass(desktop, "xedit");
                return std::ranges::any_of(theirs, [&](const std::string& id) { return framedWindowOf(desktop, id).has_value()
                    && desktop.run("xwininfo -id " + id).out.find("IsViewable") != std::string::npos; });
            },
            kPatience))
            << "xedit shows no window";
        std::string focused;
        auto theirKeyboard = [&] { return std::ranges::find(theirs, focused = keyboardWindow(desktop)) != theirs.end(); };
        if (framed) {
            ASSERT_TRUE(eventually(
                [&] {
                    click(desktop, away.center());
                    return eventually(theirKeyboard, 2s);
                },
                kPatience))
                << "clicked, xedit never had the keyboard: window " << focused;
        } else {
            // Without a window manager a click moves no keyboard: the program takes it itself.
            for (const auto& id : theirs)
                if (desktop.run("xwininfo -id " + id).out.find("IsViewable") != std::string::npos) {
                    desktop.run("xdotool windowfocus --sync " + id);
                    break;
                }
            ASSERT_TRUE(eventually(theirKeyboard, kPatience)) << "xedit never had the keyboard: window " << focused;
        }
        desktop.run("xdotool mousemove 0 " + std::to_string(kScreenHeight - 1));
        // The simulated app in front again: its text is what the system's focus shows.
        ASSERT_TRUE(eventually([&] { return !typed().starts_with("over and out"); }, kPatience))
            << "the agent stays in front with the keyboard in xedit\n" << agent.err();
        std::vector<int> behind;
        ASSERT_TRUE(eventually([&] { return !(behind = takesIn(typed())).empty(); }, 120s))
            << "no take in the app in front: " << typed() << "\n" << agent.err();
        desktop.frameBuffer().save(QString::fromStdString((shotsFolder() / (name + ".png")).string()), "PNG");
        EXPECT_TRUE(theirKeyboard()) << "the keyboard left xedit: window " << focused;

        // Back in the field: nothing was typed into it behind the other program, and the next
        // take lands at its caret.
        intoTheField();
        ASSERT_TRUE(eventually([&] { return typed().starts_with("over and out"); }, kPatience))
            << "the agent did not come back: " << typed() << "\n" << agent.err();
        const std::string back = typed();
        auto before = takesIn(back);
        EXPECT_TRUE(std::ranges::all_of(before, [&](int take) { return take < behind.front(); }))
            << "takes typed into the field while xedit had the keyboard: " << back << "; the app in front got "
            << ::testing::PrintToString(behind);
        ASSERT_TRUE(eventually([&] { return typed().starts_with(back) && takesIn(typed()).size() > before.size(); }, 120s))
            << "no take at the field's caret: " << typed() << "\n" << agent.err();

        // Tray › "Check for Updates…": while the menu holds the keyboard, a take still lands in the
        // field; then the alert stands in front with the keyboard, its button focused.
        QRect panel = panelWithIcon(desktop, home_.path());
        ASSERT_FALSE(panel.isNull()) << "no icon in the tray host's panel\n" << agent.err();
        auto menu = [&] { return popupMenuOf(desktop, agent.pid()); };
        ASSERT_FALSE(openTheMenu(desktop, panel, menu).isNull()) << "the menu did not open\n" << agent.err();
        desktop.run("xdotool mousemove 0 " + std::to_string(kScreenHeight - 1));
        const std::string withTheMenu = typed();
        ASSERT_TRUE(eventually([&] { return typed().starts_with(withTheMenu) && takesIn(typed()).size() > takesIn(withTheMenu).size(); }, 120s))
            << "no take in the field with the menu open: " << typed() << "\n" << agent.err();
        std::optional<Framed> alert;
        std::vector<int> copied;
        checkForUpdatesAndDictate(desktop, agent, menu, [this] { return typed(); }, simdir_, alert, copied);
        if (HasFatalFailure())
            return;
        keepScreenOf(desktop, *alert, name + "-alert");
        // Answered, the alert leaves the keyboard to the window behind it, with the field.
        desktop.run("xdotool key Return");
        ASSERT_TRUE(eventually([&] { return !dialogTitled(desktop, "Velmot"); }, kPatience)) << "the alert stays";
        ASSERT_TRUE(eventually([&] { return typed().starts_with("over and out"); }, kPatience))
            << "the field is not the focused element after the alert: " << typed() << "\n" << agent.err();
        const std::string afterTheAlert = typed();
        EXPECT_THAT(takesIn(afterTheAlert), Not(Contains(copied.front())))
            << "the take copied with the alert up was typed into the field behind it";
        ASSERT_TRUE(eventually(
            [&] { return typed().starts_with(afterTheAlert) && takesIn(typed()).size() > takesIn(afterTheAlert).size(); }, 120s))
            << "no take at the field's caret after the alert: " << typed() << "\n" << agent.err();

        if (framed) {
            // A switcher holds the keyboard, then gives it to xedit: no change of state tells the
            // agent, and the next take goes to the app in front all the same.
            const int lastBeforeTheSwitch = takesIn(typed()).back();
            auto shown = std::ranges::find_if(theirs, [&](const std::string& id) {
                return desktop.run("xwininfo -id " + id).out.find("IsViewable") != std::string::npos;
            });
            ASSERT_NE(shown, theirs.end()) << "xedit shows no window";
            ASSERT_TRUE(switchHoldingTheKeyboard(desktop, *shown, theirKeyboard))
                << "the switcher did not give xedit the keyboard: window " << focused;
            EXPECT_TRUE(laterTakeInTheAppInFront(lastBeforeTheSwitch))
                << "after the switcher gave xedit the keyboard: " << typed() << "\n" << agent.err();
            EXPECT_TRUE(theirKeyboard()) << "the keyboard left xedit: window " << focused;
            intoTheField();
            ASSERT_TRUE(eventually([&] { return typed().starts_with("over and out"); }, kPatience))
                << "the agent did not come back after the switch: " << typed() << "\n" << agent.err();
        }
        const int lastInTheField = takesIn(typed()).back();

        if (framed) {
            // Minimised, the window leaves the keyboard: a later take lands in the app in front.
            desktop.run("xdotool windowminimize " + window->id);
            ASSERT_TRUE(eventually(
                [&] { return desktop.run("xwininfo -id " + window->id).out.find("IsViewable") == std::string::npos; }, kPatience))
                << "not minimised";
            EXPECT_TRUE(laterTakeInTheAppInFront(lastInTheField))
                << "with the window minimised: " << typed() << "\n" << agent.err();
        }
        ::kill(agent.pid(), SIGTERM);
        EXPECT_EQ(agent.wait(), 0) << agent.err();
    }
}

// With no window of the agent open, the person dictates into the simulated machine's editor in
// front, then chooses tray › "Check for Updates…" with no feed to reach: the alert comes up with
// the keyboard and a take goes by its button, copied. Answered with Return, the alert leaves the
// keyboard to the editor again, and the next takes land there; with and without a window manager.
// The alert is kept as <build>/desktop/alert-without-a-window[-wm].png.
TEST_F(DesktopProcessTest, afterItsAlertWithNoWindowOpenTakesLandInTheAppInFrontAgain)
{
    writeTone("words.wav", 1.5);
    const std::string scenario = dictatingEveryFourSeconds(100);
    for (auto manager : { Desktop::Manager::none, Desktop::Manager::openbox }) {
        bool framed = manager == Desktop::Manager::openbox;
        if (framed && !onPath("openbox"))
            continue;
        std::string name = framed ? "alert-without-a-window-wm" : "alert-without-a-window";
        SCOPED_TRACE(name);
        Desktop desktop(home_.path(), "top", Desktop::Root::black, manager);
        testing::writeFile(Config::path(), R"({"onboarded": true, "appearance": "light"})");
        // The person's check is the only one.
        platform::posix::PlistUserDefaults().set("velmot.update.automaticChecks", platform::PropertyValue(false));
        testing::writeFile(simdir_ / "scenario.json", scenario);
        fs::remove(simdir_ / "focused-text.txt");
        desktop.run("xdotool mousemove 0 " + std::to_string(kScreenHeight - 1));
        Velmot agent(home_.path(), name, { "run", "--skip-doctor" }, desktop.agentEnvironment());
        ASSERT_TRUE(eventually([&] { return !takesIn(typed()).empty(); }, 120s))
            << "no take in the editor: " << typed() << "\n" << agent.err();

        QRect panel = panelWithIcon(desktop, home_.path());
        ASSERT_FALSE(panel.isNull()) << "no icon in the tray host's panel\n" << agent.err();
        auto menu = [&] { return popupMenuOf(desktop, agent.pid()); };
        ASSERT_FALSE(openTheMenu(desktop, panel, menu).isNull()) << "the menu did not open\n" << agent.err();
        desktop.run("xdotool mousemove 0 " + std::to_string(kScreenHeight - 1));
        std::optional<Framed> alert;
        std::vector<int> copied;
        checkForUpdatesAndDictate(desktop, agent, menu, [this] { return typed(); }, simdir_, alert, copied);
        if (HasFatalFailure())
            return;
        keepScreenOf(desktop, *alert, name);

        desktop.run("xdotool key Return");
        ASSERT_TRUE(eventually([&] { return !dialogTitled(desktop, "Velmot"); }, kPatience)) << "the alert stays";
        ASSERT_TRUE(eventually([&] { return !takesIn(typed()).empty(); }, kPatience))
            << "the editor is not the focused element after the alert: " << typed() << "\n" << agent.err();
        const std::string afterTheAlert = typed();
        const size_t copiedThen = timesIn(agent.err(), kCopiedByTheAlert);
        EXPECT_THAT(takesIn(afterTheAlert), Not(Contains(copied.front()))) << "the take copied with the alert up was typed";
        ASSERT_TRUE(eventually(
            [&] { return typed().starts_with(afterTheAlert) && takesIn(typed()).size() >= takesIn(afterTheAlert).size() + 2; },
            120s))
            << "not two more takes in the editor after the alert: " << typed() << "\n" << agent.err();
        EXPECT_EQ(timesIn(agent.err(), kCopiedByTheAlert), copiedThen) << "a take after the alert was copied, not typed";
        ::kill(agent.pid(), SIGTERM);
        EXPECT_EQ(agent.wait(), 0) << agent.err();
    }
}


// Where the takes land, read from what the system's focused element holds: the editor in front
// (its text begins "In the editor."), the settings window's stop phrase field ("over and out"),
// the welcome window's Try It box (takes only), or the agent's alert (nothing).
std::string landingOf(const std::string& text)
{
    if (text.starts_with("In the editor."))
        return "editor";
    if (text.starts_with("over and out"))
        return "settings";
    return text.empty() ? "alert" : "welcome";
}

// The scenario of dictatingEveryFourSeconds with the editor holding a line of its own in front.
std::string dictatingIntoTheEditor(int takes, const std::string& first = "")
{
    auto scenario = dictatingEveryFourSeconds(takes, first);
    return R"({"apps": [{"name": "Scribe", "bundleId": "com.example.scribe", "window": "Notes.txt", "text": "In the editor.", "frontmost": true}], )"
        + scenario.substr(1);
}

// A person dictates every four seconds with the caret in the settings window's stop phrase field
// or in the welcome window's Try It box, under openbox. Minimised, the window leaves the takes to
// the editor in front; tray › "Check for Updates…" answered with Return (or no alert) leaves them
// there, not in the minimised window; restored (and clicked into), the window takes them again.
// With both windows open, the settings window minimised and the welcome window closed with
// Ctrl+W, the takes go to the editor until the settings window is restored and clicked. Each step
// names where the takes land after it; the steps are kept in <build>/desktop/where-takes-land.txt.
TEST_F(DesktopProcessTest, afterAMinimisedWindowAndAnAlertTakesLandWhereTheCaretIs)
{
    for (const char* tool : { "openbox", "xwininfo" })
        if (!onPath(tool))
            GTEST_SKIP() << tool << " is not installed (scripts/setup installs openbox and x11-utils)";
    writeTone("words.wav", 1.5);
    struct Case {
        std::string name;
        std::string window; // "settings" or "welcome": the one minimised and restored
        bool alert;
        bool welcomeClosed; // both open; the welcome window closed while settings is minimised
    };
    const Case cases[] = {
        { "settings, an alert", "settings", true, false },
        { "settings", "settings", false, false },
        { "welcome, an alert", "welcome", true, false },
        { "welcome", "welcome", false, false },
        { "settings, the welcome window closed", "settings", false, true },
    };
    Desktop desktop(home_.path(), "top", Desktop::Root::black, Desktop::Manager::openbox);
    std::ofstream record(shotsFolder() / "where-takes-land.txt");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool settingsOpen = c.window == "settings";
        bool welcomeOpen = c.window == "welcome" || c.welcomeClosed;
        testing::writeFile(Config::path(),
            welcomeOpen ? R"({"onboarding_step": "tryIt", "appearance": "light"})" : R"({"onboarded": true, "appearance": "light"})");
        platform::posix::PlistUserDefaults defaults;
        defaults.set("velmot.settings.pane", platform::PropertyValue(std::string("Dictation")));
        defaults.set("velmot.update.automaticChecks", platform::PropertyValue(false));
        testing::writeFile(simdir_ / "scenario.json",
            dictatingIntoTheEditor(140, settingsOpen ? R"({"at": 0.5, "menu": "Settings\u2026"})" : ""));
        fs::remove(simdir_ / "focused-text.txt");
        auto pointerAway = [&] { desktop.run("xdotool mousemove 0 " + std::to_string(kScreenHeight - 1)); };
        pointerAway();
        Velmot agent(home_.path(), "where-takes-land", { "run", "--skip-doctor" }, desktop.agentEnvironment());

        // The window titled `title` once it stands in one place with its frame.
        auto placed = [&](const std::string& title) {
            std::optional<Framed> seen, now;
            bool still = eventually(
                [&] {
                    now = framedWindow(desktop, title);
                    bool same = now && seen && *now == *seen && !now->frame.isNull();
                    seen = now;
                    return same;
                },
                kPatience);
            return still ? now : std::nullopt;
        };
        std::optional<Framed> settings, welcome;
        if (settingsOpen)
            ASSERT_TRUE(settings = placed("Dictation")) << "no settings window\n" << agent.err();
        if (welcomeOpen)
            ASSERT_TRUE(welcome = placed("Welcome to Velmot")) << "no welcome window\n" << agent.err();
        std::optional<QPoint> field;
        if (settings)
            ASSERT_TRUE(eventually([&] { return (field = entryField(pictureOf(desktop, home_.path(), settings->id), 190, 60)).has_value(); },
                kPatience))
                << "no stop phrase field\n" << agent.err();
        auto intoTheField = [&] {
            click(desktop, settings->content.topLeft() + *field);
            desktop.run("xdotool key End");
            pointerAway();
        };
        const std::string& minimised = settings ? settings->id : welcome->id;

        // The latest take anywhere so far; a take later than `after` lands in `where`, and
        // another after it.
        int latest = -1;
        auto seen = [&] {
            for (int take : takesIn(typed()))
                latest = std::max(latest, take);
            return latest;
        };
        auto takesLandIn = [&](const std::string& where, int after) {
            int first = -1;
            return eventually(
                [&] {
                    seen();
                    auto text = typed();
                    if (landingOf(text) != where)
                        return false;
                    auto takes = takesIn(text);
                    if (first < 0 && !takes.empty() && takes.back() > after)
                        first = takes.back();
                    return first >= 0 && takes.back() > first;
                },
                120s);
        };
        auto step = [&](const std::string& what, const std::string& where) {
            int after = seen();
            bool landed = takesLandIn(where, after);
            record << c.name << " | " << what << " | " << (landed ? where : landingOf(typed()) + " (not " + where + ")") << "\n";
            return landed;
        };

        if (c.welcomeClosed)
            desktop.run("xdotool windowactivate --sync " + settings->id);
        if (settings)
            intoTheField();
        ASSERT_TRUE(step(std::string("caret in the ") + (settings ? "field" : "box"), c.window)) << typed() << "\n" << agent.err();

        desktop.run("xdotool windowminimize " + minimised);
        ASSERT_TRUE(eventually([&] { return desktop.run("xwininfo -id " + minimised).out.find("IsViewable") == std::string::npos; }, 60s))
            << "not minimised";
        if (c.welcomeClosed) {
            // The welcome window has the keyboard, then closes with Ctrl+W.
            desktop.run("xdotool windowactivate --sync " + welcome->id);
            ASSERT_TRUE(step("settings minimised, the welcome window given the keyboard", "welcome")) << typed() << "\n" << agent.err();
            desktop.run("xdotool key ctrl+w");
            ASSERT_TRUE(eventually([&] { return !framedWindow(desktop, "Welcome to Velmot"); }, kPatience)) << "the welcome window stays";
            EXPECT_TRUE(step("the welcome window closed with Ctrl+W", "editor")) << typed() << "\n" << agent.err();
        } else {
            EXPECT_TRUE(step(c.window + " minimised", "editor")) << typed() << "\n" << agent.err();
        }
        if (c.alert) {
            QRect panel = panelWithIcon(desktop, home_.path());
            ASSERT_FALSE(panel.isNull()) << "no icon in the tray host's panel\n" << agent.err();
            auto menu = [&] { return popupMenuOf(desktop, agent.pid()); };
            ASSERT_FALSE(openTheMenu(desktop, panel, menu).isNull()) << "the menu did not open\n" << agent.err();
            pointerAway();
            std::optional<Framed> alert;
            std::vector<int> copied;
            checkForUpdatesAndDictate(desktop, agent, menu, [this] { return typed(); }, simdir_, alert, copied);
            if (HasFatalFailure())
                return;
            desktop.run("xdotool key Return");
            ASSERT_TRUE(eventually([&] { return !dialogTitled(desktop, "Velmot"); }, kPatience)) << "the alert stays";
            EXPECT_TRUE(step("the alert answered with Return", "editor")) << typed() << "\n" << agent.err();
        }
        // Restored as a task bar does it; the caret is where it was, or put there again.
        desktop.run("xdotool windowactivate --sync " + minimised);
        ASSERT_TRUE(eventually([&] { return desktop.run("xwininfo -id " + minimised).out.find("IsViewable") != std::string::npos; }, 60s))
            << "not restored";
        // Clicked once the window manager has put it back in place.
        if (settings) {
            ASSERT_TRUE(settings = placed("Dictation")) << "the settings window did not come back\n" << agent.err();
            intoTheField();
        }
        EXPECT_TRUE(step(c.window + " restored" + (settings ? ", caret in its field" : ""), c.window)) << typed() << "\n" << agent.err();
        EXPECT_EQ(keyboardWindow(desktop), minimised);
        ::kill(agent.pid(), SIGTERM);
        EXPECT_EQ(agent.wait(), 0) << agent.err();
    }
}

// Without a window manager, with the settings and welcome windows open: the welcome window has
// the keyboard and the takes, then closes with Ctrl+W. The settings window that remains takes the
// keyboard (nobody else gives it on), and the next takes land at its field's caret.
TEST_F(DesktopProcessTest, withoutAWindowManagerTheWindowThatRemainsTakesTheKeyboard)
{
    writeTone("words.wav", 1.5);
    Desktop desktop(home_.path(), "top", Desktop::Root::black, Desktop::Manager::none);
    testing::writeFile(Config::path(), R"({"onboarding_step": "tryIt", "appearance": "light"})");
    platform::posix::PlistUserDefaults defaults;
    defaults.set("velmot.settings.pane", platform::PropertyValue(std::string("Dictation")));
    defaults.set("velmot.update.automaticChecks", platform::PropertyValue(false));
    testing::writeFile(simdir_ / "scenario.json", dictatingIntoTheEditor(140, R"({"at": 0.5, "menu": "Settings\u2026"})"));
    fs::remove(simdir_ / "focused-text.txt");
    desktop.run("xdotool mousemove 0 " + std::to_string(kScreenHeight - 1));
    Velmot agent(home_.path(), "window-that-remains", { "run", "--skip-doctor" }, desktop.agentEnvironment());
    std::optional<Framed> settings, welcome;
    ASSERT_TRUE(eventually(
        [&] {
            settings = framedWindow(desktop, "Dictation");
            welcome = framedWindow(desktop, "Welcome to Velmot");
            return settings && welcome;
        },
        kPatience))
        << "not both windows\n" << agent.err();
    // The caret in the settings window's field, raised over the welcome window (both stand in the
    // middle, in the order they came), then the welcome window given the keyboard.
    desktop.run("xdotool windowraise " + settings->id);
    std::optional<QPoint> field;
    ASSERT_TRUE(eventually([&] { return (field = entryField(pictureOf(desktop, home_.path(), settings->id), 190, 60)).has_value(); },
        kPatience))
        << "no stop phrase field\n" << agent.err();
    desktop.run("xdotool windowfocus --sync " + settings->id);
    click(desktop, settings->content.topLeft() + *field);
    desktop.run("xdotool key End");
    desktop.run("xdotool mousemove 0 " + std::to_string(kScreenHeight - 1));
    ASSERT_TRUE(eventually([&] { return landingOf(typed()) == "settings"; }, kPatience)) << typed() << "\n" << agent.err();
    desktop.run("xdotool windowfocus --sync " + welcome->id);
    ASSERT_TRUE(eventually([&] { return landingOf(typed()) == "welcome"; }, kPatience)) << typed() << "\n" << agent.err();

    desktop.run("xdotool key ctrl+w");
    ASSERT_TRUE(eventually([&] { return !framedWindow(desktop, "Welcome to Velmot"); }, kPatience)) << "the welcome window stays";
    std::string focused;
    EXPECT_TRUE(eventually([&] { return (focused = keyboardWindow(desktop)) == settings->id; }, kPatience))
        << "the keyboard is in window " << focused << ", not the settings window " << settings->id;
    ASSERT_TRUE(eventually([&] { return landingOf(typed()) == "settings"; }, kPatience)) << typed() << "\n" << agent.err();
    const std::string before = typed();
    EXPECT_TRUE(eventually([&] { return typed().starts_with(before) && takesIn(typed()).size() > takesIn(before).size(); }, 120s))
        << "no take at the field's caret: " << typed() << "\n" << agent.err();
    ::kill(agent.pid(), SIGTERM);
    EXPECT_EQ(agent.wait(), 0) << agent.err();
}

} // namespace
} // namespace velmot
