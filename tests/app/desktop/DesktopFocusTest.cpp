// Where a take goes once the keyboard leaves the agent's window for another program's, or the
// window is minimised, and when the person comes back to it: as the X server says where the
// keyboard is, with and without a window manager.

#include "app/desktop/DesktopFixture.hpp"
#include "velmot/platform/PropertyList.hpp"
#include "velmot/platform/posix/PlistUserDefaults.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velmot {
namespace {

using namespace desktop;
using namespace std::chrono_literals;
using test::eventually;
using test::Process;
using test::Velmot;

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

// Settings… open on Dictation with the caret at the end of the stop phrase field, the person
// dictates over and over. A take lands in the field; once another program's window has the
// keyboard (clicked under a window manager; without one, a program that takes the focus itself),
// a take leaves the field as it was and goes to the simulated machine's app in front. Clicked
// back into the field, the next take lands at its caret. Under a window manager, a take with the
// window minimised lands in that app too, instead of vanishing. The screen with the other program
// in front is kept as <build>/desktop/take-behind-another-program[-wm].png.
TEST_F(DesktopProcessTest, aTakeFollowsTheKeyboardOutOfTheSettingsWindowAndBack)
{
    for (const char* tool : { "xedit", "xwininfo" })
        if (!onPath(tool))
            GTEST_SKIP() << tool << " is not installed (scripts/setup installs x11-apps and x11-utils)";
    writeTone("words.wav", 1.5);
    // A take every four seconds for as long as the test may need, each heard as the same words.
    std::string acts = R"({"at": 0.5, "menu": "Settings\u2026"})", hears;
    for (int take = 0; take < 90; ++take) {
        double at = 2 + 4 * take;
        acts += R"(, {"at": )" + std::to_string(at) + R"(, "press": "fn"}, {"at": )" + std::to_string(at)
            + R"(, "speak": "words.wav"}, {"at": )" + std::to_string(at + 1.8) + R"(, "release": "fn"})";
        hears += std::string(take ? ", " : "") + "\"dictated " + wordOf(take) + "\"";
    }
    const std::string scenario = R"({"engine": {"installed": ["parakeet-tdt-0.6b"], "hears": [)" + hears
        + R"(]}, "person": [)" + acts + "]}";

    for (auto manager : { Desktop::Manager::none, Desktop::Manager::openbox }) {
        bool framed = manager == Desktop::Manager::openbox;
        if (framed && !onPath("openbox"))
            continue;
        std::string name = framed ? "take-behind-another-program-wm" : "take-behind-another-program";
        SCOPED_TRACE(name);
        Desktop desktop(home_.path(), "top", Desktop::Root::black, manager);
        testing::writeFile(Config::path(), R"({"onboarded": true, "appearance": "light"})");
        platform::posix::PlistUserDefaults().set("velmot.settings.pane", platform::PropertyValue(std::string("Dictation")));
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
        const int lastInTheField = takesIn(typed()).back();

        if (framed) {
            // Minimised, the window leaves the keyboard: a later take lands in the app in front.
            desktop.run("xdotool windowminimize " + window->id);
            ASSERT_TRUE(eventually(
                [&] { return desktop.run("xwininfo -id " + window->id).out.find("IsViewable") == std::string::npos; }, kPatience))
                << "not minimised";
            ASSERT_TRUE(eventually([&] { return !typed().starts_with("over and out"); }, kPatience))
                << "the agent stays in front with its window minimised\n" << agent.err();
            EXPECT_TRUE(eventually(
                [&] {
                    auto takes = takesIn(typed());
                    return !takes.empty() && takes.back() > lastInTheField;
                },
                120s))
                << "the take went nowhere: " << typed() << "\n" << agent.err();
        }
        ::kill(agent.pid(), SIGTERM);
        EXPECT_EQ(agent.wait(), 0) << agent.err();
    }
}

} // namespace
} // namespace velmot
