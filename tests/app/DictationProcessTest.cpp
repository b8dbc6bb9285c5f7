#include "FakeOMLX.hpp"
#include "LoopbackServer.hpp"
#include "VelmotProcess.hpp"
#include "text/FileHelpers.hpp"
#include "velmot/audio/WAVWriter.hpp"
#include "velmot/core/Config.hpp"
#include "velmot/platform/posix/AgentLock.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>
#include <numbers>

namespace velmot {
namespace {

namespace fs = std::filesystem;
using test::Answer;
using test::FakeOMLX;
using test::LoopbackServer;
using test::SeenRequest;
using test::Velmot;
using ::testing::HasSubstr;

// A person dictating into `velmot run` through the scenario file: the agent is a process of its
// own on the real clocks, so the script leaves it generous time between acts.
class DictationProcessTest : public ::testing::Test {
protected:
    DictationProcessTest()
    {
        fs::create_directories(simdir_);
        // 1.5 s of a voice-loud tone at 16 kHz.
        std::vector<float> samples(24000);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 220 * static_cast<double>(i) / 16000));
        auto bytes = WAVWriter::data(samples, 16000);
        testing::writeFile(simdir_ / "speech.wav", std::string(bytes.begin(), bytes.end()));
    }

    void scenario(const std::string& json) { testing::writeFile(simdir_ / "scenario.json", json); }
    fs::path typedFile() const { return simdir_ / "focused-text.txt"; }
    std::string typed() const { return fs::exists(typedFile()) ? testing::contents(typedFile()) : "<none>"; }
    std::string lastTranscript() const
    {
        auto file = home_.path() / "Library/Caches/velmot/last-transcript.txt";
        return fs::exists(file) ? testing::contents(file) : "<none>";
    }

    // Fn held while the file plays, then let go; the agent quits once the take had time to land.
    static constexpr const char* kOneTake = R"("person": [
        {"at": 0.3, "press": "fn"}, {"at": 0.3, "speak": "speech.wav"}, {"at": 2.0, "release": "fn"},
        {"at": 7, "quit": true}])";

    platform::sim::TemporaryHome home_;
    fs::path simdir_ = home_.path() / ".local/state/velmot-sim";
};

// Seconds of 16-bit mono audio in a WAV file, with its sample rate.
std::pair<double, uint32_t> lengthOf(const std::string& wav)
{
    if (wav.size() < 44)
        return { 0, 0 };
    uint32_t rate = 0;
    std::memcpy(&rate, wav.data() + 24, 4);
    return { rate ? static_cast<double>(wav.size() - 44) / 2 / rate : 0, rate };
}

TEST_F(DictationProcessTest, aTakeTranscribedByTheOMLXServerIsTypedCleaned)
{
    std::mutex mutex;
    std::vector<std::string> sent; // the WAV file of each transcription request
    FakeOMLX omlx;
    omlx.transcription = Answer(200, R"({"text":" um hello there "})");
    omlx.onRequest = [&](const SeenRequest& request) {
        if (request.target != "/v1/audio/transcriptions")
            return;
        std::lock_guard lock(mutex);
        auto file = std::find_if(request.parts.begin(), request.parts.end(), [](const auto& part) { return part.name == "file"; });
        sent.push_back(file == request.parts.end() ? std::string() : file->content);
    };
    LoopbackServer server([&](const SeenRequest& request) { return omlx.answer(request); });
    Config::set("model", "omlx:whisper-large-v3");
    Config::set("omlx_host", server.url());
    scenario(std::string("{") + kOneTake + "}");

    // Without the live preview the take is the one request the server hears.
    Velmot agent(home_.path(), "agent", { "run", "--skip-doctor", "--no-preview" });
    EXPECT_EQ(agent.wait(), 0) << agent.err();

    std::lock_guard lock(mutex);
    ASSERT_EQ(sent.size(), 1u) << agent.err();
    auto [seconds, rate] = lengthOf(sent[0]);
    EXPECT_EQ(rate, 16000u);
    EXPECT_GT(seconds, 1.3) << "the spoken 1.5 s reached the server";
    EXPECT_LT(seconds, 2.6);
    EXPECT_EQ(typed(), "Hello there") << agent.err();
    EXPECT_EQ(lastTranscript(), "Hello there");
}

TEST_F(DictationProcessTest, anInstalledModelHearsWhatTheScenarioSays)
{
    // One take, the live preview on: its passes hear the same words and leave the take's text.
    scenario(std::string(R"({"engine": {"installed": ["parakeet-tdt-0.6b"], "hears": ["um hello world"]}, )") + kOneTake
        + "}");
    Velmot agent(home_.path(), "agent", { "run", "--skip-doctor" });
    EXPECT_EQ(agent.wait(), 0) << agent.err();
    EXPECT_EQ(typed(), "Hello world") << agent.err();
    EXPECT_THAT(agent.err(), HasSubstr("\nshutting down\n"));
}

TEST_F(DictationProcessTest, twoTakesLandOneAfterTheOtherSpaced)
{
    scenario(R"({"engine": {"installed": ["parakeet-tdt-0.6b"], "hears": ["um hello world", "how are you"]},
        "person": [
            {"at": 0.3, "press": "fn"}, {"at": 0.3, "speak": "speech.wav"}, {"at": 2.0, "release": "fn"},
            {"at": 5.0, "press": "fn"}, {"at": 5.0, "speak": "speech.wav"}, {"at": 6.7, "release": "fn"},
            {"at": 11, "quit": true}]})");
    Velmot agent(home_.path(), "agent", { "run", "--skip-doctor" });
    EXPECT_EQ(agent.wait(), 0) << agent.err();
    EXPECT_EQ(typed(), "Hello world How are you") << agent.err();
}

TEST_F(DictationProcessTest, anActThatCannotBeCarriedOutEndsTheStartWithItsLine)
{
    scenario(R"({"person": [{"at": 0.3, "press": "fnn"}, {"at": 1, "quit": true}]})");
    Velmot agent(home_.path(), "agent", { "run", "--skip-doctor" });
    EXPECT_EQ(agent.wait(), 1);
    auto err = agent.err();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_THAT(err, HasSubstr("\"fnn\""));
    EXPECT_FALSE(fs::exists(typedFile()));
    EXPECT_FALSE(fs::exists(Config::path()));
    EXPECT_FALSE(platform::posix::AgentLock().holder().has_value());
}

} // namespace
} // namespace velmot
