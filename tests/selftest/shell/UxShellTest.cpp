#include "BuildPaths.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/Menu.hpp"
#include "velmot/platform/posix/PosixToolRunner.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/platform/sim/SimStateFolder.hpp"
#include "velmot/selftest/kit/SelfTest.hpp"
#include "velmot/selftest/shell/UxShellLater.hpp"
#include "selftest/kit/SectionFixture.hpp"
#include "selftest/kit/SectionReport.hpp"
#include "ui/QtTestApp.hpp"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace velmot {
namespace {

namespace fs = std::filesystem;
using test::reportOf;

// The children of this process as the kernel lists them: pid and state ("Z" for a zombie).
std::vector<std::pair<int, char>> children()
{
    std::vector<std::pair<int, char>> found;
    const int self = ::getpid();
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit))
            continue;
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!std::getline(in, line))
            continue;
        // "pid (comm) state ppid ...": the command may hold blanks and parentheses.
        auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        int parent = 0;
        rest >> state >> parent;
        if (parent == self)
            found.emplace_back(std::stoi(name), state);
    }
    return found;
}

uxshell::Rules withStandIns()
{
    uxshell::Rules rules;
    rules.standInProgram = VELMOT_BINARY;
    return rules;
}

class UxShellTest : public test::SectionFixture {
protected:
    void SetUp() override { test::qtApp(); }
};

// The whole section once: every row holds on the real components, the rounds come in the
// product's order, nothing is left in the temporary folder, and no process it started is left
// running or unreaped.
TEST_F(UxShellTest, theSectionPassesInOrderAndLeavesNoChildBehind)
{
    const auto before = children();
    const auto rules = withStandIns();
    auto report = reportOf([&](Checks& checks) { uxshell::section(checks, rules); });
    // The comeback's timing row measures real seconds of real processes; a loaded machine may
    // miss its windows, which the row then reports. Every other row must hold.
    const std::string timing = "✗ the installer already gone: back in about 5 s;";
    const auto missed = report.text.find(timing);
    EXPECT_EQ(report.failures, missed == std::string::npos ? 0 : 1) << report.text;
    EXPECT_EQ(report.text.find("✗"), missed) << report.text;
    EXPECT_EQ(report.text.find("— skipped"), std::string::npos) << report.text;
    EXPECT_TRUE(report.text.starts_with("\nUX · shell\n")) << report.text;

    const char* groups[] = { "UX · shell, round 4", "OnboardingView.arrival", "HotkeyMonitor.capture",
        "Hotkey.fit(voiceOver:)", "HeaderLine.spoken, menu glyph description", "BrandMark attention badge",
        "TapLife.checked(idle:)", "EventTap.remove", "HotkeyMonitor.step(sticky:)",
        "Sticky Keys, either way it takes a second tap", "HotkeyMonitor.readSticky", "HotkeyMonitor.capture(sticky:)",
        "HeaderLine, TryItStage with Sticky Keys", "Start Dictation, HotkeyMonitor.lockFromMenu",
        "BannerHold, Health.saysDuringTake", "RecordingOverlay.joined", "UX · shell, round 5",
        "Hotkey.fromStored, a hand-edited settings file", "MenuBarController, icons by section and the header's width",
        "VocabularyCache", "HubNavigation", "UX · shell, round 6: lifecycle", "UpdateAttempt.verdict, the failed-update row",
        "Updater.comeback", "Reopen.signals", "AppLocation.isTemporary", "ModelFailure, ModelSpace, NetworkReturn",
        "OnboardingView.resumeIndex, isNeeded, denied", "Uninstall.plan" };
    // Rounds one to three come first (their own suite holds their groups); the later ones follow.
    auto lines = test::groupLines(report.text);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Health policy");
    auto later = std::find(lines.begin(), lines.end(), groups[0]);
    EXPECT_EQ(std::vector<std::string>(later, lines.end()), std::vector<std::string>(std::begin(groups), std::end(groups)));

    // Figures the rows carry are measured, not written in.
    EXPECT_NE(report.text.find("✓ each badge's ink starts 2 pt after the mark's: columns ["), std::string::npos);
    EXPECT_NE(report.text.find("✓ a run opens the bundle or kickstarts the agent, path and all"), std::string::npos);
    EXPECT_NE(report.text.find(" the installer already gone: back in about 5 s;"), std::string::npos);
    // The timing row's bounds hold the job's own wait, what starting its tools took left out, and
    // its label says how much.
    EXPECT_NE(report.text.find(" s), bounds on the job's own wait, the lower ones from when this copy had gone (1 s "
                               "less), the installer's 6 s on its span: what starting its tools took is left out ("),
        std::string::npos)
        << report.text;

    EXPECT_EQ(children(), before);
    // Nor a link to this program in the home's simulated machine, to dangle once it moves.
    EXPECT_FALSE(fs::exists(platform::sim::simStateFolder() / "bin")) << platform::sim::simStateFolder();
    // No scratch folder of the checks is left (Qt keeps a runtime folder of its own there).
    for (const auto& entry : fs::directory_iterator(temporary_))
        EXPECT_FALSE(entry.path().filename().string().starts_with("velmot-")) << entry.path();
}

// The self-check's section table runs it between the core sections and the take's.
TEST_F(UxShellTest, theSectionStandsInItsPlace)
{
    std::vector<std::string> names;
    for (const auto& section : SelfTest().sections())
        names.push_back(section.name);
    auto shell = std::find(names.begin(), names.end(), "uxShell");
    auto take = std::find(names.begin(), names.end(), "uxTake");
    ASSERT_NE(shell, names.end());
    ASSERT_NE(take, names.end());
    EXPECT_EQ(shell + 1, take);
}

// Rows that read as settled rules still compare what the program does: a wrong rule shows.
TEST_F(UxShellTest, aRowPrintedAsARuleFailsWhenTheRuleIsWrong)
{
    struct Case {
        std::string name;
        std::function<void(uxshell::Rules&)> wrong;
        std::function<void(Checks&, const uxshell::Rules&)> check;
        std::vector<std::string> failing;
    };
    const Case cases[] = {
        { "a latched key holding a take back",
            [](uxshell::Rules& rules) {
                rules.keyWait = [](TakeSession::KeyWait&, const TakeSession::KeyWait::Check&) { return true; };
            },
            [](Checks& checks, const uxshell::Rules& rules) { uxshell::stickyKeys(checks, rules); },
            { "the key latched or locked by Sticky Keys holds no take back: its typing carries no modifier",
                "nor while the next take listens" } },
        { "a banner never held",
            [](uxshell::Rules& rules) {
                rules.hold = [](BannerHold&, const BannerHold::Banner&, bool, double) { return false; };
            },
            [](Checks& checks, const uxshell::Rules& rules) { uxshell::bannerHold(checks, rules); },
            { "a take listening: it waits", "one arriving as the take ends goes after it, in order",
                "the microphone closed: both go, oldest first", "but nothing is held for good" } },
        { "a disk image taken for a home",
            [](uxshell::Rules& rules) {
                rules.isTemporary = [](const fs::path& bundle, const platform::FileSystem&) {
                    return bundle.string().find("/AppTranslocation/") != std::string::npos;
                };
            },
            [](Checks& checks, const uxshell::Rules& rules) { uxshell::diskImage(checks, rules); },
            { "the mounted disk image: read-only" } },
        { "Accessibility read as refused",
            [](uxshell::Rules& rules) {
                rules.refused = [](const ui::OnboardingView& view) {
                    auto refused = view.readDenied();
                    refused.insert(ui::OnboardingView::Step::accessibility);
                    return refused;
                };
            },
            [](Checks& checks, const uxshell::Rules& rules) { uxshell::onboardingResume(checks, rules); },
            { "Accessibility is never refused, only not yet on" } },
        { "no permission read as refused",
            [](uxshell::Rules& rules) { rules.refused = [](const ui::OnboardingView&) { return std::set<ui::OnboardingView::Step> {}; }; },
            [](Checks& checks, const uxshell::Rules& rules) { uxshell::onboardingResume(checks, rules); },
            { "the microphone refused: its screen names where to turn it on", "Input Monitoring the same" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uxshell::Rules rules;
        auto right = reportOf([&](Checks& checks) { c.check(checks, rules); });
        EXPECT_EQ(right.failures, 0) << right.text;
        c.wrong(rules);
        auto report = reportOf([&](Checks& checks) { c.check(checks, rules); });
        EXPECT_EQ(report.failures, static_cast<int64_t>(c.failing.size())) << report.text;
        for (const auto& label : c.failing)
            EXPECT_NE(report.text.find("✗ " + label + "\n    expected: "), std::string::npos) << label << report.text;
    }
}

// The monitor the banner rows simulate logs to the check's own sink: rows that hold leave
// standard error as it was.
TEST_F(UxShellTest, theBannerRowsMonitorLogsNothingWhileTheyHold)
{
    ::testing::internal::CaptureStderr();
    auto report = reportOf([](Checks& checks) { uxshell::bannerHold(checks); });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(report.failures, 0) << report.text;
}

// The rows that depend on dates and days hold in any zone, not only in CI's.
TEST_F(UxShellTest, theDatedRowsHoldInAnotherZone)
{
    for (const char* zone : { "UTC", "America/St_Johns", "Pacific/Kiritimati" }) {
        SCOPED_TRACE(zone);
        platform::ScopedEnv tz("TZ", zone);
        ::tzset();
        auto report = reportOf([](Checks& checks) {
            uxshell::failedUpdate(checks);
            uxshell::bannerHold(checks);
            uxshell::hubNavigation(checks);
            uxshell::vocabularyCache(checks);
        });
        EXPECT_EQ(report.failures, 0) << report.text;
    }
    ::tzset();
}

platform::MenuItem& add(platform::Menu& menu, std::string title, std::string symbol = {})
{
    auto item = std::make_shared<platform::MenuItem>(std::move(title));
    item->setSymbol(std::move(symbol));
    menu.add(item);
    return *item;
}

TEST(UnevenSectionsTest, aSectionMixingRowsWithAndWithoutIconsIsNamedWithItsRows)
{
    platform::Menu menu;
    auto& header = add(menu, "");
    header.setCustomView("header");
    add(menu, "Start Dictation", "mic");
    add(menu, "Copy Last Transcript");
    menu.add(platform::MenuItem::separator());
    add(menu, "Settings…", "gear");
    auto& hidden = add(menu, "Finish Setting Up");
    hidden.setHidden(true);
    menu.add(platform::MenuItem::separator());
    auto& micro = add(menu, "Microphone", "mic");
    auto inner = std::make_shared<platform::Menu>();
    micro.setSubmenu(inner);
    add(*inner, "Built-in", "checkmark");
    add(*inner, "Forget It");
    add(menu, "Quit Velmot", "power");

    EXPECT_EQ(uxshell::unevenSections(menu, false, ""),
        (std::vector<std::string> {
            "Start Dictation | no icon: Copy Last Transcript",
            "Microphone › Built-in | no icon: Forget It",
        }));
    // Counting hidden rows too finds the row that would come in without its icon.
    EXPECT_EQ(uxshell::unevenSections(menu, true, "Menu › "),
        (std::vector<std::string> {
            "Menu › Start Dictation | no icon: Copy Last Transcript",
            "Menu › Settings… | no icon: Finish Setting Up",
            "Menu › Microphone › Built-in | no icon: Forget It",
        }));

    platform::Menu even;
    add(even, "A", "a");
    add(even, "B", "b");
    even.add(platform::MenuItem::separator());
    add(even, "C");
    EXPECT_TRUE(uxshell::unevenSections(even, true, "").empty());
}

// The launcher double's sleepers are ended and reaped, whatever they were still doing.
TEST(LauncherTest, everySleeperIsEndedAndReapedAndEachCommandLogged)
{
    const auto before = children();
    platform::PosixToolRunner tools;
    double now = 0;
    {
        uxshell::Launcher launcher(tools, [&] { return now; });
        auto* remove = launcher({ "remove", "com.velmot.Velmot.relaunch" });
        now = 0.4;
        auto* bootout = launcher({ "bootout", "gui/501/com.velmot.Velmot" });
        ASSERT_NE(remove, nullptr);
        ASSERT_NE(bootout, nullptr);
        EXPECT_TRUE(bootout->running());
        ASSERT_EQ(launcher.log().size(), 2u);
        EXPECT_EQ(launcher.log()[0].command, (std::vector<std::string> { "remove", "com.velmot.Velmot.relaunch" }));
        EXPECT_EQ(launcher.log()[1].at, 0.4);
        launcher.endAll();
        EXPECT_FALSE(bootout->running());
        EXPECT_EQ(children(), before);
    }
    EXPECT_EQ(children(), before);
}

} // namespace
} // namespace velmot
