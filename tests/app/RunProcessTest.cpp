#include "Eventually.hpp"
#include "VelmotProcess.hpp"
#include "velmot/input/Hotkey.hpp"
#include "velmot/platform/PropertyList.hpp"
#include "velmot/platform/posix/AgentLock.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "FileHelpers.hpp"

#include <chrono>
#include <csignal>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

namespace velmot {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::lockHeldBy;
using test::Velmot;

class RunProcessTest : public ::testing::Test {
protected:
    platform::sim::TemporaryHome home_;
};

// The refusal comes where the settings are resolved: after the launch tidied what earlier runs
// left (the retired keys, the former name's vocabulary).
TEST_F(RunProcessTest, anUnknownHotkeyEndsTheProcessWithItsTwoLinesAfterTheTidyUp)
{
    auto config = home_.path() / ".config/velmot/config.json";
    auto vocabulary = home_.path() / "Library/Application Support/Velmot/vocabulary.txt";
    // Named or not, run is the command.
    for (auto args : { std::vector<std::string> { "run", "--hotkey", "hyper" }, std::vector<std::string> { "--hotkey", "hyper" } }) {
        SCOPED_TRACE(args.size());
        testing::writeFile(config, R"({"alerts_ntfy_url": "https://ntfy.sh/x", "alerts_ntfy_token": "t", "preview": false})");
        testing::writeFile(vocabulary, "Okonkwo\n");
        testing::writeFile(home_.path() / ".config/tamsel/vocabulary.txt", "Quillbase\n");
        Velmot run(home_.path(), "run", args);
        EXPECT_EQ(run.wait(), 1);
        EXPECT_EQ(run.out(), "");
        // The tidy-up's own line, then the refusal's two.
        EXPECT_THAT(run.err(), ::testing::HasSubstr(" rebrand: 1 term(s) from tamsel's vocabulary added to "));
        EXPECT_THAT(run.err(),
            ::testing::EndsWith("\nunknown hotkey: hyper\nchoose one of: " + Hotkey::names()
                + " — or record any key in Velmot ▸ Dictation\n"));
        EXPECT_EQ(nlohmann::json::parse(testing::contents(config)),
            nlohmann::json::parse(R"({"preview": false, "tamsel_vocabulary_merged": true})"));
        EXPECT_EQ(testing::contents(vocabulary), "Okonkwo\nQuillbase\n");
    }
}

// A name or path of 120 KB given on the command line is shown by its two ends, not echoed whole.
TEST_F(RunProcessTest, aHugeNameIsShownShortened)
{
    const std::string huge = "HEAD" + std::string(120 * 1024, 'x') + "TAIL";
    struct Case {
        std::vector<std::string> args;
        std::string said;
        int status = 1;
    };
    const Case cases[] = {
        { { "run", "--hotkey", huge }, "unknown hotkey: HEAD" },
        { { "run", "--skip-doctor", "--input-device", huge }, "unknown input device: HEAD" },
        { { "doctor", "--mic", "--input-device", huge }, "unknown input device: HEAD" },
        // Without --mic, doctor checks the system's microphone in its place.
        { { "doctor", "--input-device", huge }, "configured microphone is not connected (HEAD", 0 },
        { { "models", "download", huge }, "unknown model: HEAD" },
        { { "transcribe", "--model", huge, "speech.wav" }, "unknown model: HEAD" },
        { { "transcribe", huge }, "cannot open audio file HEAD" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said + " from " + c.args.front() + " " + c.args[1]);
        Velmot velmot(home_.path(), "huge", c.args);
        EXPECT_EQ(velmot.wait(), c.status);
        const std::string said = velmot.out() + velmot.err();
        EXPECT_THAT(said, ::testing::HasSubstr(c.said));
        EXPECT_THAT(said, ::testing::ContainsRegex("\\.\\.\\.x+TAIL"));
        EXPECT_LT(said.size(), 4000u) << said.substr(0, 600);
    }
}

TEST_F(RunProcessTest, aSecondAgentInTheSameHomeLeavesTheFirstAlone)
{
    Velmot first(home_.path(), "first", { "run", "--skip-doctor" });
    ASSERT_TRUE(lockHeldBy(first.pid())) << first.err();

    Velmot second(home_.path(), "second", {});
    EXPECT_EQ(second.wait(), 0);
    EXPECT_EQ(second.err(), "velmot is already running (pid " + std::to_string(first.pid()) + ") — leaving it alone\n");
    // Giving way comes before the settings are resolved: a key it does not know changes nothing.
    Velmot unknownKey(home_.path(), "unknownKey", { "run", "--hotkey", "banana", "--skip-doctor" });
    EXPECT_EQ(unknownKey.wait(), 0);
    EXPECT_EQ(unknownKey.err(), "velmot is already running (pid " + std::to_string(first.pid()) + ") — leaving it alone\n");

    ::kill(first.pid(), SIGTERM);
    EXPECT_EQ(first.wait(), 0);
    EXPECT_THAT(first.err(), ::testing::HasSubstr("\nshutting down\n"));

    // With the first gone, the next one is the agent.
    Velmot third(home_.path(), "third", { "run" });
    ASSERT_TRUE(lockHeldBy(third.pid())) << third.err();
    ::kill(third.pid(), SIGINT);
    EXPECT_EQ(third.wait(), 0);
}

TEST_F(RunProcessTest, aSecondCopyStartedByThePersonAsksTheFirstToComeForwardOnce)
{
    // Without a display there is no window: the simulated system only notes the request.
    auto headless = Velmot::currentWith({ { "QT_QPA_PLATFORM", std::nullopt }, { "DISPLAY", std::nullopt },
        { "WAYLAND_DISPLAY", std::nullopt } });
    Velmot first(home_.path(), "first", { "run", "--skip-doctor" }, headless);
    ASSERT_TRUE(lockHeldBy(first.pid())) << first.err();
    // The request of a copy that starts while the first is still starting would be lost.
    ASSERT_TRUE(test::eventually([&] { return first.err().find("^C to quit") != std::string::npos; })) << first.err();

    auto windows = home_.path() / ".local/state/velmot-sim/windows.txt";
    Velmot second(home_.path(), "second", { "run" });
    EXPECT_EQ(second.wait(), 0);
    EXPECT_TRUE(test::eventually([&] { return testing::contents(windows) == "settings window\n"; }));
    // The login agent's own launch (--skip-doctor) asks nothing.
    Velmot atLogin(home_.path(), "atLogin", { "run", "--skip-doctor" });
    EXPECT_EQ(atLogin.wait(), 0);
    EXPECT_EQ(atLogin.err(), "velmot is already running (pid " + std::to_string(first.pid()) + ") — leaving it alone\n");

    ::kill(first.pid(), SIGTERM);
    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(testing::contents(windows), "settings window\n");
}

TEST_F(RunProcessTest, offscreenTheMenusSettingsItemAndASecondLaunchOpenTheWindowOnThePaneSeenLast)
{
    testing::writeFile(home_.path() / "Library/Preferences/com.velmot.Velmot.plist",
        PropertyList::xml(platform::PropertyDict { { "velmot.settings.pane", std::string("About") } }));
    auto simdir = home_.path() / ".local/state/velmot-sim";
    testing::writeFile(simdir / "scenario.json", R"({"person": [{"at": 0.2, "menu": "Settings…"}]})");
    auto offscreen = Velmot::currentWith({ { "QT_QPA_PLATFORM", std::string("offscreen") } });
    Velmot first(home_.path(), "first", { "run", "--skip-doctor" }, offscreen);
    ASSERT_TRUE(lockHeldBy(first.pid())) << first.err();
    auto windows = simdir / "windows.txt";
    ASSERT_TRUE(test::eventually([&] { return testing::contents(windows) == "settings window: About\n"; }))
        << testing::contents(windows) << first.err();

    Velmot second(home_.path(), "second", { "run" }, offscreen);
    EXPECT_EQ(second.wait(), 0);
    EXPECT_TRUE(test::eventually(
        [&] { return testing::contents(windows) == "settings window: About\nsettings window: About\n"; }))
        << testing::contents(windows);

    ::kill(first.pid(), SIGTERM);
    EXPECT_EQ(first.wait(), 0);
}

TEST_F(RunProcessTest, aSecondAgentLeavesBeforeItReadsTheScenario)
{
    Velmot first(home_.path(), "first", { "run", "--skip-doctor" });
    ASSERT_TRUE(lockHeldBy(first.pid())) << first.err();
    // The first reads the scenario after it took the lock: only once it has started is the file
    // the second's alone.
    ASSERT_TRUE(test::eventually([&] { return first.err().find("^C to quit") != std::string::npos; })) << first.err();

    // A scenario the second launch could not carry out: it never gets that far.
    auto simdir = home_.path() / ".local/state/velmot-sim";
    fs::create_directories(simdir);
    testing::writeFile(simdir / "scenario.json", R"({"microphone": "missing.wav"})");
    Velmot second(home_.path(), "second", { "run", "--skip-doctor" });
    EXPECT_EQ(second.wait(), 0);
    EXPECT_EQ(second.err(), "velmot is already running (pid " + std::to_string(first.pid()) + ") — leaving it alone\n");

    ::kill(first.pid(), SIGTERM);
    EXPECT_EQ(first.wait(), 0);
}

// The simulated machine's scenario of this home: the microphone access refused, a USB
// microphone, and a key no reader knows.
TEST_F(RunProcessTest, anAgentOnAScenarioEndsWithZeroOnSigtermAndASecondSigintDoesNotKillIt)
{
    auto simdir = home_.path() / ".local/state/velmot-sim";
    fs::create_directories(simdir);
    testing::writeFile(simdir / "scenario.json",
        R"({"permissions": {"microphone": "denied"}, "apps": [{"name": "Pad", "window": "notes"}],
            "devices": [{"name": "Desk Mic", "transport": "usb"}], "comment": "a key no reader knows"})");

    Velmot agent(home_.path(), "agent", { "run", "--skip-doctor" });
    ASSERT_TRUE(lockHeldBy(agent.pid())) << agent.err();
    // The summary is the last line of the launch.
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         agent.err().find("^C to quit") == std::string::npos && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(20ms);
    ::kill(agent.pid(), SIGTERM);
    ::kill(agent.pid(), SIGINT);
    EXPECT_EQ(agent.wait(), 0);
    auto err = agent.err();
    // The welcome window waits for the missing grant; quitting closes it without its close lines.
    EXPECT_EQ(err.find("microphone not granted", err.find("\nshutting down\n")), std::string::npos) << err;
    EXPECT_THAT(err, ::testing::HasSubstr("listening on fn hold · default mic"));
    EXPECT_THAT(err, ::testing::HasSubstr("\nshutting down\n"));
    // The key no reader knows is named in one warning line, and nothing else speaks of the scenario.
    auto warning = err.find("scenario.json: warning: unknown key \"comment\" left alone (known: ");
    EXPECT_NE(warning, std::string::npos) << err;
    EXPECT_EQ(err.find("scenario", err.find('\n', warning)), std::string::npos) << err;
}

TEST_F(RunProcessTest, aScenarioThatCannotBeCarriedOutEndsTheLaunchWithOneLine)
{
    auto simdir = home_.path() / ".local/state/velmot-sim";
    fs::create_directories(simdir);
    testing::writeFile(simdir / "scenario.json", R"({"microphone": "missing.wav"})");

    Velmot agent(home_.path(), "agent", { "run", "--skip-doctor" });
    EXPECT_EQ(agent.wait(), 1);
    auto err = agent.err();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_THAT(err, ::testing::HasSubstr("missing.wav"));
    EXPECT_FALSE(platform::posix::AgentLock().holder().has_value());
}

} // namespace
} // namespace velmot
