#include "Eventually.hpp"
#include "FakeOMLX.hpp"
#include "ReadGate.hpp"
#include "TricklingServer.hpp"
#include "VelmotProcess.hpp"
#include "models/ModelFixtures.hpp"
#include "FileHelpers.hpp"
#include "velmot/core/Config.hpp"
#include "velmot/health/Heartbeat.hpp"
#include "velmot/models/DownloadedModels.hpp"
#include "velmot/models/ModelMove.hpp"
#include "velmot/models/ModelRegistry.hpp"
#include "velmot/platform/PropertyList.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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

// The launch move copies a model from another volume (the legacy folder on a memory file system)
// and is held in the middle of its weights until the agent has been told to stop. The agent then
// ends at once, and nothing of the copy is left, counted or told: the model stays whole where it was.
TEST_F(QuitProcessTest, aSignalWhileTheLaunchMoveCopiesAModelEndsTheAgentAtOnceWithNoHalfCopy)
{
    const auto model = *ModelRegistry::find("whisper-base.en");
    std::string pattern = "/dev/shm/velmot-legacy-XXXXXX";
    if (!fs::is_directory("/dev/shm") || !::mkdtemp(pattern.data()))
        GTEST_SKIP() << "no memory file system for the legacy folder";
    const fs::path other = pattern;
    struct Removed {
        fs::path path;
        ~Removed()
        {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } removed { other };
    struct stat there {}, here {};
    if (::stat(other.c_str(), &there) != 0 || ::stat(home_.path().c_str(), &here) != 0 || there.st_dev == here.st_dev)
        GTEST_SKIP() << "the memory file system is the home's own";

    fs::create_directories(other / "Documents");
    fs::create_directory_symlink(other / "Documents", home_.path() / "Documents");
    const auto legacy = ModelStore::legacyWhisper(home_.path());
    const auto modelsHome = ModelStore::modelsHome(home_.path());
    test::writeWhisper(legacy, model);
    // Data in the first megabytes of the weights, so that the copy reads them a chunk at a time.
    const auto weight = model.hubFolders(legacy)->weights / "AudioEncoder.mlmodelc/weights/weight.bin";
    const std::string megabyte(1 << 20, 'w');
    const auto step = static_cast<off_t>(megabyte.size());
    {
        int fd = ::open(weight.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        for (off_t at = 0; at < 24 * step; at += step)
            ASSERT_EQ(::pwrite(fd, megabyte.data(), megabyte.size(), at), static_cast<ssize_t>(megabyte.size()));
        ::close(fd);
    }
    DownloadedModels::add(model.id, DownloadedModels::url());
    const auto before = test::fileSizes(legacy);

    // The start reads the last heartbeat after the move has begun. It is held there until the
    // signal is sent, so the signal comes while the agent is still starting, as it may on a busy
    // machine: it must wait for the agent's loop, not cut the start (and the copy) off.
    const auto beat = Heartbeat::url(home_.path());
    // An hour old, so that the clean beat awaited below can only be the agent's own.
    const auto written = std::chrono::system_clock::now() - 1h;
    Heartbeat::write({ written, true }, beat);
    const fs::path weightRead = fs::canonical(weight);
    const fs::path beatRead = fs::canonical(beat);

    std::mutex mutex;
    std::condition_variable changed;
    bool reading = false;
    bool startHeld = false;
    bool signalled = false;
    bool letGo = false;
    int readAfterLetGo = 0;
    std::map<fs::path, int> events;
    test::ReadGate gate({ weight, beat }, [&](const fs::path& file, int) {
        std::unique_lock lock(mutex);
        int n = ++events[file];
        if (file == beatRead) {
            if (n == 1) {
                startHeld = true;
                changed.notify_all();
                changed.wait(lock, [&] { return signalled || letGo; });
            }
            return;
        }
        if (file != weightRead)
            return;
        if (letGo) {
            ++readAfterLetGo;
            return;
        }
        if (n < 2)
            return; // the open
        reading = true;
        changed.notify_all();
        changed.wait(lock, [&] { return letGo; });
    });
    if (!gate.watching())
        GTEST_SKIP() << "this process may not watch the agent's reads";
    // Whatever happens below, the start and the copy are let go before the gate goes.
    struct LetGo {
        std::mutex& mutex;
        std::condition_variable& changed;
        bool& letGo;
        void operator()()
        {
            std::lock_guard lock(mutex);
            letGo = true;
            changed.notify_all();
        }
        ~LetGo() { (*this)(); }
    } release { mutex, changed, letGo };

    Velmot agent(home_.path(), "agent", { "run", "--skip-doctor", "--model", model.id });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, kPatience, [&] { return reading && startHeld; })) << agent.err();
    }
    auto sent = std::chrono::steady_clock::now();
    ::kill(agent.pid(), SIGTERM);
    // The signal settles before the start goes on: pending for the agent's loop, or (the fault)
    // taken by a start that ends the process there and then.
    ASSERT_TRUE(test::eventually([pid = agent.pid()] {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with("State:") && line.find('Z') != std::string::npos)
                return true;
            if (line.starts_with("ShdPnd:") && (std::stoull(line.substr(7), nullptr, 16) & (uint64_t { 1 } << (SIGTERM - 1))))
                return true;
        }
        return !status.is_open();
    })) << agent.err();
    {
        std::lock_guard lock(mutex);
        signalled = true;
        changed.notify_all();
    }
    // The clean heartbeat is written after the agent has asked its work to stop.
    ASSERT_TRUE(test::eventually([&] {
        auto beat = Heartbeat::read(Heartbeat::url(home_.path()));
        return beat && beat->clean && beat->at > written;
    })) << agent.err();
    release();
    int status = agent.wait(kPatience);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    RecordProperty("ms_to_exit_modelMove", static_cast<int>(took.count()));

    EXPECT_EQ(status, 0) << agent.err();
    EXPECT_EQ(readAfterLetGo, 0) << "the copy read on after the stop";
    auto after = afterShutdown(agent.err());
    EXPECT_THAT(after, HasSubstr("shutting down")) << agent.err();
    EXPECT_THAT(after, Not(HasSubstr("~/Documents"))) << agent.err();
    EXPECT_EQ(test::fileSizes(legacy), before);
    auto left = test::fileSizes(modelsHome);
    left.erase(ModelMove::triesFile(modelsHome).filename().string());
    EXPECT_EQ(left, (std::map<std::string, int64_t> {})) << "a copy left in the models home";
    EXPECT_FALSE(ModelMove::tries(modelsHome).contains(model.id));
}

} // namespace
} // namespace velmot
