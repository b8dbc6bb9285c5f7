#include "Eventually.hpp"
#include "FakeOMLX.hpp"
#include "TricklingServer.hpp"
#include "VelmotProcess.hpp"
#include "text/FileHelpers.hpp"
#include "velmot/core/Config.hpp"
#include "velmot/platform/PropertyList.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <chrono>
#include <csignal>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velmot {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TricklingServer;
using test::Velmot;
using Reply = TricklingServer::Reply;
using ::testing::HasSubstr;
using ::testing::Not;

// The agent as a process of its own, ended by a signal while something it started is still under
// way. However long that work would take, the process is gone at once: the bound below only keeps
// the test sound on a loaded machine.
class QuitProcessTest : public ::testing::Test {
protected:
    static constexpr auto kPatience = 10s;

    // Sends `signal`, waits for the end, and keeps the time it took as the test's property
    // "ms_to_exit_" + `road`.
    int endWith(Velmot& agent, int signal, const std::string& road)
    {
        auto sent = std::chrono::steady_clock::now();
        ::kill(agent.pid(), signal);
        int status = agent.wait(kPatience);
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
        RecordProperty("ms_to_exit_" + road, static_cast<int>(took.count()));
        return status;
    }
    static bool says(const Velmot& agent, std::string_view text) { return agent.err().find(text) != std::string::npos; }
    // What the agent wrote after it began to shut down.
    static std::string afterShutdown(const std::string& err)
    {
        auto at = err.find("shutting down\n");
        return at == std::string::npos ? std::string() : err.substr(at);
    }

    platform::sim::TemporaryHome home_;
};

TEST_F(QuitProcessTest, aSignalWhileTheOMLXServerHoldsTheLaunchWarmUpEndsTheAgentAtOnce)
{
    struct Road {
        std::string name; // one word
        Reply status;
        Reply load;
        std::string awaited; // the request under way when the signal comes
        int signal;
    };
    const Reply serving = Reply::answer(200, std::string(test::kServing));
    const Reply loaded = Reply::answer(200, R"({"status":"loaded"})");
    const std::vector<Road> roads = {
        { "loadHeld", serving, Reply::hold(), "/v1/models/whisper-large-v3/load", SIGTERM },
        { "loadTrickled", serving, Reply::trickle(" "), "/v1/models/whisper-large-v3/load", SIGINT },
        { "statusTrickled", Reply::trickle(" "), loaded, "/v1/models/status", SIGTERM },
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        TricklingServer server([&road](const std::string& target) {
            return target == "/v1/models/status" ? road.status : target.ends_with("/load") ? road.load : Reply::answer(404);
        });
        Config::set("model", "omlx:whisper-large-v3");
        Config::set("omlx_host", server.url());

        Velmot agent(home_.path(), "agent", { "run", "--skip-doctor" });
        ASSERT_TRUE(test::eventually([&] { return server.saw(road.awaited); })) << agent.err();
        EXPECT_EQ(endWith(agent, road.signal, road.name), 0) << agent.err();
        auto after = afterShutdown(agent.err());
        EXPECT_THAT(after, HasSubstr("shutting down")) << agent.err();
        // Nothing the cancelled warm-up finished is told.
        EXPECT_THAT(after, Not(HasSubstr("ready"))) << agent.err();
        EXPECT_THAT(after, Not(HasSubstr("failed to load"))) << agent.err();
    }
}

TEST_F(QuitProcessTest, aSignalWhileTheLaunchModelDownloadsEndsTheAgentAtOnceAndTheModelIsNeverReady)
{
    Velmot agent(home_.path(), "agent", { "run", "--skip-doctor", "--model", "whisper-large-v3-turbo" });
    ASSERT_TRUE(test::eventually([&] { return says(agent, "loading whisper-large-v3-turbo..."); })) << agent.err();
    EXPECT_EQ(endWith(agent, SIGTERM, "download"), 0) << agent.err();
    auto after = afterShutdown(agent.err());
    EXPECT_THAT(after, HasSubstr("shutting down")) << agent.err();
    EXPECT_THAT(after, Not(HasSubstr("ready"))) << agent.err();
    EXPECT_THAT(after, Not(HasSubstr("failed to load"))) << agent.err();
}

TEST_F(QuitProcessTest, aSignalWhileTheSettingsWindowAsksTheOMLXServerForItsModelsEndsTheAgentAtOnce)
{
    // Each pane asks the server for the models it lists as it opens; the server trickles the
    // answer so slowly that no time-out of the request ever runs out.
    struct Road {
        std::string name; // one word
        std::string pane;
    };
    const std::vector<Road> roads = { { "modelPane", "Model" }, { "dictationPane", "Dictation" } };
    auto simdir = home_.path() / ".local/state/velmot-sim";
    // The model on the Mac already, so nothing but the window asks the server.
    testing::writeFile(simdir / "scenario.json",
        R"({"engine": {"installed": ["parakeet-tdt-0.6b"]}, "person": [{"at": 0.2, "menu": "Settings…"}]})");
    auto offscreen = Velmot::currentWith({ { "QT_QPA_PLATFORM", std::string("offscreen") } });
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        TricklingServer server([](const std::string& target) {
            return target == "/v1/models/status" ? Reply::trickle(" ") : Reply::answer(404);
        });
        Config::set("omlx_host", server.url());
        testing::writeFile(home_.path() / "Library/Preferences/com.velmot.Velmot.plist",
            PropertyList::xml(platform::PropertyDict { { "velmot.settings.pane", road.pane } }));

        Velmot agent(home_.path(), "agent", { "run", "--skip-doctor" }, offscreen);
        ASSERT_TRUE(test::eventually([&] { return server.saw("/v1/models/status"); })) << agent.err();
        EXPECT_EQ(endWith(agent, SIGTERM, road.name), 0) << agent.err();
        EXPECT_THAT(afterShutdown(agent.err()), HasSubstr("shutting down")) << agent.err();
    }
}

} // namespace
} // namespace velmot
