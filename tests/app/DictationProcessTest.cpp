#include "Eventually.hpp"
#include "FakeOMLX.hpp"
#include "velmot/platform/kit/LoopbackServer.hpp"
#include "VelmotProcess.hpp"
#include "FileHelpers.hpp"
#include "velmot/audio/WAVWriter.hpp"
#include "velmot/core/Config.hpp"
#include "velmot/platform/posix/AgentLock.hpp"
#include "velmot/platform/Pasteboard.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/platform/sim/SimPasteboard.hpp"
#include "velmot/platform/sim/SimStateFolder.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>
#include <fstream>
#include <functional>
#include <csignal>
#include <numbers>
#include <optional>

namespace velmot {
namespace {

namespace fs = std::filesystem;
using loopback::Answer;
using test::FakeOMLX;
using loopback::LoopbackServer;
using loopback::SeenRequest;
using test::Velmot;
using ::testing::HasSubstr;
using ::testing::Not;

// A person dictating into `velmot run` through the scenario file: the agent is a process of its
// own on the real clocks, so the script leaves it generous time between acts.
class DictationProcessTest : public ::testing::Test {
protected:
    DictationProcessTest()
    {
        fs::create_directories(simdir_);
        speech("speech.wav", 1.5);
    }

    // `seconds` of a voice-loud tone at 16 kHz.
    void speech(const std::string& name, double seconds)
    {
        std::vector<float> samples(static_cast<size_t>(seconds * 16000));
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 220 * static_cast<double>(i) / 16000));
        auto bytes = WAVWriter::data(samples, 16000);
        testing::writeFile(simdir_ / name, std::string(bytes.begin(), bytes.end()));
    }

    void scenario(const std::string& json) { testing::writeFile(simdir_ / "scenario.json", json); }
    fs::path typedFile() const { return simdir_ / "focused-text.txt"; }
    std::string typed() const { return fs::exists(typedFile()) ? testing::contents(typedFile()) : "<none>"; }
    std::string lastTranscript() const
    {
        auto file = home_.path() / "Library/Caches/velmot/last-transcript.txt";
        return fs::exists(file) ? testing::contents(file) : "<none>";
    }

    // Asks the agent to quit, as the person's quit act does, once `happened` holds (the event the test
    // checks), and gives its exit status. An event that never comes fails the test.
    static int quitOnce(test::Velmot& agent, const std::function<bool()>& happened)
    {
        EXPECT_TRUE(test::eventually(happened, std::chrono::seconds(120))) << "the awaited event never came\n" << agent.err();
        ::kill(agent.pid(), SIGTERM);
        return agent.wait();
    }
    // Once the agent's log holds `line`.
    static int quitOnceLogged(test::Velmot& agent, const std::string& line)
    {
        return quitOnce(agent, [&] { return agent.err().find(line) != std::string::npos; });
    }
    // Once the take has landed: its log line, and the text it leaves in the focused field.
    int quitOnceLanded(test::Velmot& agent, const std::string& text)
    {
        return quitOnce(agent, [&] { return agent.err().find("\u2192 ") != std::string::npos && typed() == text; });
    }

    // Fn held while the file plays, then let go; the test ends the agent once the take has landed.
    static constexpr const char* kOneTake = R"("person": [
        {"at": 0.3, "press": "fn"}, {"at": 0.3, "speak": "speech.wav"}, {"at": 2.0, "release": "fn"}])";

    platform::sim::TemporaryHome home_;
    fs::path simdir_ = home_.path() / ".local/state/velmot-sim";
};

// A 16-bit mono WAV file as the agent sends it: its length and how much of it is speech, in
// seconds, and its sample rate.
struct Heard {
    double seconds = 0;
    double loud = 0;
    uint32_t rate = 0;
};

Heard heard(const std::string& wav)
{
    if (wav.size() < 44)
        return {};
    Heard out;
    std::memcpy(&out.rate, wav.data() + 24, 4);
    if (out.rate == 0)
        return out;
    // From the first loud sample to the last.
    std::optional<size_t> first, last;
    for (size_t at = 44, i = 0; at + 1 < wav.size(); at += 2, ++i) {
        int16_t sample = 0;
        std::memcpy(&sample, wav.data() + at, 2);
        if (std::abs(static_cast<int>(sample)) > 0.05 * 32767) {
            first = first.value_or(i);
            last = i;
        }
    }
    out.seconds = static_cast<double>(wav.size() - 44) / 2 / out.rate;
    out.loud = first ? static_cast<double>(*last + 1 - *first) / out.rate : 0;
    return out;
}

// The length the agent logged for its one take ("○ captured 1.71s · …"), in seconds.
std::optional<double> capturedSeconds(const std::string& log)
{
    constexpr std::string_view kCaptured = "○ captured ";
    auto at = log.find(kCaptured);
    if (at == std::string::npos || log.find(kCaptured, at + 1) != std::string::npos)
        return std::nullopt;
    try {
        return std::stod(log.substr(at + kCaptured.size()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The oMLX stand-in as the agent's speech model: every transcription request's WAV file, in the
// order the server heard them.
class OMLXDictationTest : public DictationProcessTest {
protected:
    OMLXDictationTest()
    {
        omlx_.transcription = Answer(200, R"({"text":" um hello there "})");
        omlx_.onRequest = [this](const SeenRequest& request) {
            if (request.target != "/v1/audio/transcriptions")
                return;
            auto file = std::find_if(request.parts.begin(), request.parts.end(), [](const auto& part) { return part.name == "file"; });
            std::lock_guard lock(mutex_);
            sent_.push_back(file == request.parts.end() ? std::string() : file->content);
        };
        Config::set("model", "omlx:whisper-large-v3");
        Config::set("omlx_host", server_.url());
    }

    // What each request held.
    std::vector<Heard> sent()
    {
        std::lock_guard lock(mutex_);
        std::vector<Heard> out;
        for (const auto& wav : sent_) {
            out.push_back(heard(wav));
            EXPECT_EQ(out.back().rate, 16000u);
        }
        return out;
    }

    std::mutex mutex_;
    std::vector<std::string> sent_;
    FakeOMLX omlx_;
    LoopbackServer server_ { [this](const SeenRequest& request) { return omlx_.answer(request); } };
};

TEST_F(OMLXDictationTest, aTakeTranscribedByTheOMLXServerIsTypedCleaned)
{
    scenario(std::string("{") + kOneTake + "}");

    // Without the live preview the take is the one request the server hears.
    Velmot agent(home_.path(), "agent", { "run", "--skip-doctor", "--no-preview" });
    EXPECT_EQ(quitOnceLanded(agent, "Hello there"), 0) << agent.err();

    auto requests = sent();
    ASSERT_EQ(requests.size(), 1u) << agent.err();
    // The person speaks once the take listens, however late that is on a busy machine.
    EXPECT_NEAR(requests[0].loud, 1.5, 0.03) << "the spoken 1.5 s reached the server";
    // The server hears the take as the agent captured it, nothing before the press or after the
    // release; how long the key was held depends on how busy the machine is.
    auto captured = capturedSeconds(agent.err());
    ASSERT_TRUE(captured) << agent.err();
    EXPECT_NEAR(requests[0].seconds, *captured, 0.011) << agent.err();
    EXPECT_EQ(typed(), "Hello there") << agent.err();
    EXPECT_EQ(lastTranscript(), "Hello there");
}

TEST_F(OMLXDictationTest, theLivePreviewAsksTheServerWhileTheTakeRecordsAndTheTakeAsksLastWithAllOfIt)
{
    // 3 s of speech: the preview has time for passes while the key is held.
    speech("long.wav", 3);
    scenario(R"({"person": [
        {"at": 0.3, "press": "fn"}, {"at": 0.3, "speak": "long.wav"}, {"at": 3.6, "release": "fn"}]})");
    Velmot agent(home_.path(), "agent", { "run", "--skip-doctor" });
    EXPECT_EQ(quitOnceLanded(agent, "Hello there"), 0) << agent.err();

    auto requests = sent();
    ASSERT_GE(requests.size(), 2u) << "at least one preview pass, then the take\n" << agent.err();
    EXPECT_THAT(agent.err(), HasSubstr("preview live"));
    const Heard& take = requests.back();
    EXPECT_NEAR(take.loud, 3.0, 0.03) << "the take's request holds the whole speech";
    for (size_t i = 0; i + 1 < requests.size(); ++i) {
        SCOPED_TRACE(fmt::format("preview pass {}", i + 1));
        EXPECT_GE(requests[i].seconds, 1.0) << "a pass starts with a second of audio";
        EXPECT_LT(requests[i].seconds, take.seconds) << "passes come before the take's request";
        if (i > 0) {
            EXPECT_GT(requests[i].seconds, requests[i - 1].seconds) << "each pass hears more";
        }
    }
    EXPECT_EQ(typed(), "Hello there") << agent.err();
}

TEST_F(DictationProcessTest, quittingWhileTheOMLXServerTranscribesEndsTheProcessAtOnce)
{
    // The server takes the take and never answers it; the person quits meanwhile.
    std::mutex mutex;
    std::condition_variable answered;
    bool heard = false, done = false;
    FakeOMLX omlx;
    omlx.transcription = Answer(200, R"({"text":"too late"})");
    LoopbackServer server([&](const SeenRequest& request) {
        if (request.target == "/v1/audio/transcriptions") {
            std::unique_lock lock(mutex);
            heard = true;
            answered.wait(lock, [&] { return done; });
        }
        return omlx.answer(request);
    });
    Config::set("model", "omlx:whisper-large-v3");
    Config::set("omlx_host", server.url());
    scenario(std::string("{") + kOneTake + "}");

    Velmot agent(home_.path(), "agent", { "run", "--skip-doctor", "--no-preview" });
    int status = quitOnce(agent, [&] {
        std::lock_guard lock(mutex);
        return heard;
    });
    {
        std::lock_guard lock(mutex);
        done = true;
        EXPECT_TRUE(heard) << "the take was with the server when the agent quit";
    }
    answered.notify_all();
    EXPECT_EQ(status, 0) << agent.err();
    EXPECT_THAT(agent.err(), HasSubstr("\nshutting down\n"));
    EXPECT_THAT(typed(), ::testing::Not(HasSubstr("late")));
}

// Whether the process blocks SIGTERM (the agent has begun its start and reads signals itself).
bool blocksTermination(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("SigBlk:"))
            return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    return false;
}

class LongRecordingTest : public DictationProcessTest {
protected:
    LongRecordingTest()
    {
        // Ten minutes at 48 kHz: a take holds the first moments of it.
        std::vector<float> samples(48000 * 600);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 220 * static_cast<double>(i) / 48000));
        auto bytes = WAVWriter::data(samples, 48000);
        testing::writeFile(simdir_ / "long.wav", std::string(bytes.begin(), bytes.end()));
        scenario(R"({"engine": {"installed": ["parakeet-tdt-0.6b"], "hears": ["um hello world"]},
            "person": [
                {"at": 0.3, "press": "fn"}, {"at": 0.3, "speak": "long.wav"}, {"at": 2.0, "release": "fn"}]})");
    }
};

TEST_F(LongRecordingTest, aTenMinuteRecordingIsSpokenAndTyped)
{
    Velmot agent(home_.path(), "agent", { "run", "--skip-doctor" });
    EXPECT_EQ(quitOnceLanded(agent, "Hello world"), 0) << agent.err();
    EXPECT_EQ(typed(), "Hello world") << agent.err();
}

TEST_F(LongRecordingTest, aSignalWhileTheStartDecodesEndsTheProcessThere)
{
    Velmot agent(home_.path(), "agent", { "run", "--skip-doctor" });
    ASSERT_TRUE(test::eventually([&] { return blocksTermination(agent.pid()); }))
        << "the agent never began its start\n" << agent.err();
    ::kill(agent.pid(), SIGTERM);
    EXPECT_EQ(agent.wait(), 0) << agent.err();
    EXPECT_THAT(agent.err(), HasSubstr("shutting down\n"));
    EXPECT_THAT(agent.err(), ::testing::Not(HasSubstr("listening on"))) << "the start went on to the end";
    EXPECT_FALSE(fs::exists(home_.path() / "Library/Application Support/velmot/heartbeat.json"));
}

TEST_F(DictationProcessTest, anInstalledModelHearsWhatTheScenarioSays)
{
    // One take, the live preview on: its passes hear the same words and leave the take's text.
    scenario(std::string(R"({"engine": {"installed": ["parakeet-tdt-0.6b"], "hears": ["um hello world"]}, )") + kOneTake
        + "}");
    Velmot agent(home_.path(), "agent", { "run", "--skip-doctor" });
    EXPECT_EQ(quitOnceLanded(agent, "Hello world"), 0) << agent.err();
    EXPECT_EQ(typed(), "Hello world") << agent.err();
    EXPECT_THAT(agent.err(), HasSubstr("\nshutting down\n"));
}

// The default stop phrase comes off a take with the spaces before it; a sign or emoji said before it
// is the person's own and is typed.
TEST_F(DictationProcessTest, theStopPhraseComesOffAndTheEmojiBeforeItIsTyped)
{
    scenario(std::string(R"({"engine": {"installed": ["parakeet-tdt-0.6b"], "hears": ["great job 👍 over and out"]}, )")
        + kOneTake + "}");
    Velmot agent(home_.path(), "agent", { "run", "--skip-doctor" });
    EXPECT_EQ(quitOnceLanded(agent, "Great job 👍"), 0) << agent.err();
    EXPECT_EQ(typed(), "Great job 👍") << agent.err();
}

TEST_F(DictationProcessTest, twoTakesLandOneAfterTheOtherSpaced)
{
    scenario(R"({"engine": {"installed": ["parakeet-tdt-0.6b"], "hears": ["um hello world", "how are you"]},
        "person": [
            {"at": 0.3, "press": "fn"}, {"at": 0.3, "speak": "speech.wav"}, {"at": 2.0, "release": "fn"},
            {"at": 5.0, "press": "fn"}, {"at": 5.0, "speak": "speech.wav"}, {"at": 6.7, "release": "fn"}]})");
    Velmot agent(home_.path(), "agent", { "run", "--skip-doctor" });
    EXPECT_EQ(quitOnceLanded(agent, "Hello world How are you"), 0) << agent.err();
    EXPECT_EQ(typed(), "Hello world How are you") << agent.err();
}

// The health timer's minute and the press fall due together: the idle key tap is made again in
// the same turn as the press reaches it, and the take must still start. The agent runs on real
// clocks, so this one waits its minute (idle, it costs little).
TEST_F(DictationProcessTest, aPressAtTheMinuteUpkeepStartsItsTake)
{
    scenario(R"({"engine": {"installed": ["parakeet-tdt-0.6b"], "hears": ["um hello world"]},
        "person": [
            {"at": 60.0, "press": "fn"}, {"at": 60.0, "speak": "speech.wav"}, {"at": 61.7, "release": "fn"}]})");
    Velmot agent(home_.path(), "agent", { "run", "--skip-doctor" });
    // Landed, or given up on (the person speaks anyway when no take listens).
    EXPECT_EQ(quitOnce(agent,
                  [&] {
                      auto log = agent.err();
                      return (log.find("\u2192 ") != std::string::npos && typed() == "Hello world")
                          || log.find("spoken anyway") != std::string::npos;
                  }),
        0)
        << agent.err();
    EXPECT_THAT(agent.err(), Not(HasSubstr("no take listened"))) << agent.err();
    EXPECT_EQ(typed(), "Hello world") << agent.err();
    // The rebuild of a running tap says nothing.
    EXPECT_THAT(agent.err(), Not(HasSubstr("hotkey tap"))) << agent.err();
}

TEST_F(DictationProcessTest, aTakeOnTheWelcomeWindowsTryItPageLandsInItsBoxNotInTheAppBehind)
{
    // The welcome window resumes at Try It; the editor behind it holds "Dear ".
    Config::set("onboarding_step", "tryIt");
    scenario(R"({"apps": [{"name": "Scribe", "text": "Dear ", "frontmost": true}],
        "engine": {"installed": ["parakeet-tdt-0.6b"], "hears": ["um hello world"]},
        "person": [{"at": 0.5, "press": "fn"}, {"at": 0.5, "speak": "speech.wav"}, {"at": 2.2, "release": "fn"}]})");
    Velmot agent(home_.path(), "agent", { "run", "--skip-doctor" }, test::Process::currentWith({ { "QT_QPA_PLATFORM", "offscreen" } }));
    // The agent is the app in front while its window shows: the focused text is the box's.
    EXPECT_TRUE(test::eventually([&] { return typed() == "Hello world"; }, std::chrono::seconds(120))) << typed() << "\n" << agent.err();
    ::kill(agent.pid(), SIGTERM);
    EXPECT_EQ(agent.wait(), 0) << agent.err();
    EXPECT_EQ(typed(), "Dear ") << "the editor, in front again once the window closed, got nothing";
}

// What the general clipboard holds as plain text, as any process of the simulated machine sees it.
std::string clipboard()
{
    return platform::sim::SimPasteboard(platform::sim::simStateFolder())
        .peek(platform::kPlainTextType)
        .value_or("<empty>");
}

TEST_F(DictationProcessTest, focusMovedToAnotherAppBeforeTheReleaseCopiesTheTextInsteadOfTypingIt)
{
    scenario(R"({"apps": [{"name": "Scribe", "frontmost": true}, {"name": "Mail", "text": "inbox"}],
        "engine": {"installed": ["parakeet-tdt-0.6b"], "hears": ["um hello world"]},
        "person": [
            {"at": 0.3, "press": "fn"}, {"at": 0.3, "speak": "speech.wav"}, {"at": 1.9, "focus": "Mail"},
            {"at": 2.0, "release": "fn"}]})");
    Velmot agent(home_.path(), "agent", { "run", "--skip-doctor" });
    EXPECT_EQ(quitOnce(agent, [] { return clipboard() == "Hello world"; }), 0) << agent.err();
    EXPECT_EQ(typed(), "inbox") << "the focused text is Mail's, untouched\n" << agent.err();
    EXPECT_THAT(agent.err(), HasSubstr("focus moved since the key went down — nothing typed; the transcript is on the clipboard"));
    EXPECT_EQ(clipboard(), "Hello world");
    EXPECT_EQ(lastTranscript(), "Hello world");
}

TEST_F(DictationProcessTest, aFieldThatTakesNoTextGetsTheTextOnTheClipboard)
{
    scenario(std::string(R"({"apps": [{"name": "Browser", "text": "Price: 12 EUR", "editable": false}],
        "engine": {"installed": ["parakeet-tdt-0.6b"], "hears": ["um hello world"]}, )") + kOneTake + "}");
    Velmot agent(home_.path(), "agent", { "run", "--skip-doctor" });
    EXPECT_EQ(quitOnce(agent, [] { return clipboard() == "Hello world"; }), 0) << agent.err();
    EXPECT_EQ(typed(), "Price: 12 EUR") << agent.err();
    EXPECT_THAT(agent.err(), HasSubstr("no text field has focus — nothing typed; the transcript is on the clipboard"));
    EXPECT_EQ(clipboard(), "Hello world");
}

TEST_F(DictationProcessTest, withoutMicrophoneAccessTheTakeHearsSilenceAndNothingIsTyped)
{
    scenario(std::string(R"({"permissions": {"microphone": "denied"},
        "engine": {"installed": ["parakeet-tdt-0.6b"], "hears": ["um hello world"]}, )") + kOneTake + "}");
    Velmot agent(home_.path(), "agent", { "run", "--skip-doctor" });
    EXPECT_EQ(quitOnceLogged(agent, "  \u2717 "), 0) << agent.err();
    EXPECT_EQ(typed(), "") << agent.err();
    EXPECT_EQ(lastTranscript(), "<none>") << agent.err();
    EXPECT_THAT(agent.err(), Not(HasSubstr("Hello world")));
}

TEST_F(DictationProcessTest, copyLastTranscriptFromTheMenuPutsTheTakeOnTheClipboard)
{
    scenario(R"({"engine": {"installed": ["parakeet-tdt-0.6b"], "hears": ["um hello world"]},
        "person": [
            {"at": 0.3, "press": "fn"}, {"at": 0.3, "speak": "speech.wav"}, {"at": 2.0, "release": "fn"},
            {"at": 6, "menu": "Copy Last Transcript"}]})");
    // The typed take leaves nothing on the clipboard: the copy is the menu's.
    Velmot agent(home_.path(), "agent", { "run", "--skip-doctor", "--no-clipboard" });
    EXPECT_EQ(quitOnce(agent, [&] { return typed() == "Hello world" && clipboard() == "Hello world"; }), 0) << agent.err();
    EXPECT_EQ(typed(), "Hello world") << agent.err();
    EXPECT_EQ(clipboard(), "Hello world") << agent.err();
    EXPECT_THAT(agent.err(), Not(HasSubstr("no row to click")));
}

TEST_F(DictationProcessTest, sleepingMidTakeInterruptsItAndTheTakeIsCopiedNotTyped)
{
    scenario(R"({"engine": {"installed": ["parakeet-tdt-0.6b"], "hears": ["um hello world"]},
        "person": [
            {"at": 0.3, "press": "fn"}, {"at": 0.3, "speak": "speech.wav"}, {"at": 1.9, "sleep": true},
            {"at": 2.5, "wake": true}, {"at": 3.0, "release": "fn"}]})");
    Velmot agent(home_.path(), "agent", { "run", "--skip-doctor" });
    EXPECT_EQ(quitOnce(agent, [] { return clipboard() == "Hello world"; }), 0) << agent.err();
    EXPECT_THAT(agent.err(), HasSubstr("sleep: the take in flight is interrupted"));
    EXPECT_EQ(typed(), "") << agent.err();
    EXPECT_EQ(clipboard(), "Hello world") << agent.err();
}

TEST_F(DictationProcessTest, transcribeEndsWithWhatATakeWouldHaveTypedWithOrWithoutItsPreview)
{
    speech("long.wav", 3);
    struct Case {
        const char* hears;
        bool live;
    };
    const Case cases[] = {
        { R"(["um hello world"])", false },
        { R"(["um hello world"])", true },
        { R"(["um hello world", "second take"])", false },
        { R"(["um hello world", "second take"])", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}{}", c.hears, c.live ? " live" : ""));
        scenario(std::string(R"({"engine": {"installed": ["parakeet-tdt-0.6b"], "hears": )") + c.hears + "}}");
        std::vector<std::string> args { "transcribe", (simdir_ / "long.wav").string(), "--model", "parakeet-tdt-0.6b" };
        if (c.live)
            args.emplace_back("--live");
        Velmot command(home_.path(), "transcribe", args);
        EXPECT_EQ(command.wait(), 0) << command.err();
        EXPECT_EQ(command.out(), "Hello world\n") << command.err();
        if (c.live) {
            EXPECT_THAT(command.err(), HasSubstr("\npreview \u2192 um hello world\n"));
            EXPECT_THAT(command.err(), Not(HasSubstr("second take")));
        }
    }
}

// Without "hears" the on-device engines hear nothing: the empty transcript says why.
TEST_F(DictationProcessTest, transcribeWithNothingScriptedToHearSaysSo)
{
    speech("long.wav", 1);
    scenario(R"({"engine": {"installed": ["parakeet-tdt-0.6b"]}})");
    Velmot command(home_.path(), "transcribe", { "transcribe", (simdir_ / "long.wav").string(), "--model", "parakeet-tdt-0.6b" });
    EXPECT_EQ(command.wait(), 0) << command.err();
    EXPECT_EQ(command.out(), "\n");
    EXPECT_THAT(command.err(),
        HasSubstr("\nthe scenario scripts nothing for the on-device engines to hear (its \"engine\" has no \"hears\")\n"));
}

// The first thing in `text` that would steer a terminal or turn text around (a control character
// other than the line feed, DEL, a C1 control, a bidirectional control, a byte-order mark), or nothing.
std::optional<std::string> steering(std::string_view text)
{
    static constexpr std::string_view kMarks[] = { "\u061c", "\u200e", "\u200f", "\u202a", "\u202b", "\u202c",
        "\u202d", "\u202e", "\u2066", "\u2067", "\u2068", "\u2069", "\ufeff" };
    for (size_t at = 0; at < text.size(); ++at) {
        auto byte = static_cast<unsigned char>(text[at]);
        if ((byte < 0x20 && byte != '\n') || byte == 0x7f)
            return fmt::format("byte {:#04x} at {}", byte, at);
        if (byte == 0xc2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) < 0xa0)
            return fmt::format("a C1 control at {}", at);
        for (auto mark : kMarks)
            if (text.substr(at).starts_with(mark))
                return fmt::format("a bidirectional control or byte-order mark at {}", at);
    }
    return std::nullopt;
}

// One hostile oMLX stand-in: its texts carry a window title, a bell, a screen clear, a colour, a
// backspace, a right-to-left override and line breaks.
class HostileReplyTest : public DictationProcessTest {
protected:
    static constexpr std::string_view kHostile
        = R"(um hello \u001b]0;title\u0007the \u001b[2Jworld\u202e\nis \u001b[31mready\u0008)";

    HostileReplyTest()
    {
        speech("long.wav", 3);
        Config::set("model", "omlx:whisper-large-v3");
        Config::set("omlx_host", server_.url());
    }
    std::string wav(std::string_view name) const { return (simdir_ / name).string(); }

    FakeOMLX omlx_;
    LoopbackServer server_ { [this](const SeenRequest& request) { return omlx_.answer(request); } };
};

TEST_F(HostileReplyTest, transcribeAndItsLivePreviewPrintTheServersTextWithoutWhatWouldSteerTheTerminal)
{
    omlx_.transcription = Answer(200, R"({"text":")" + std::string(kHostile) + R"("})");
    for (bool live : { false, true }) {
        SCOPED_TRACE(live ? "live" : "once");
        std::vector<std::string> args { "transcribe", wav("long.wav"), "--model", "omlx:whisper-large-v3" };
        if (live)
            args.emplace_back("--live");
        Velmot command(home_.path(), "transcribe", args);
        EXPECT_EQ(command.wait(), 0) << command.err();
        EXPECT_THAT(command.out(), HasSubstr("world")) << command.err();
        EXPECT_EQ(steering(command.out()), std::nullopt) << command.out();
        EXPECT_EQ(steering(command.err()), std::nullopt) << command.err();
        if (live) {
            EXPECT_THAT(command.err(), HasSubstr("\npreview \u2192 um hello ]0;titlethe [2Jworld is [31mready\n"));
        }
    }
}

TEST_F(HostileReplyTest, aServersErrorIsOneLineWithoutWhatWouldSteerTheTerminalWhereverItIsTold)
{
    omlx_.transcription = Answer(500, R"({"error":{"message":"bad \u001b[31mthing\nsecond \u001b]0;title\u0007line"}})");
    constexpr std::string_view kTold = "bad [31mthing second ]0;titleline";

    Velmot command(home_.path(), "transcribe", { "transcribe", wav("speech.wav"), "--model", "omlx:whisper-large-v3" });
    EXPECT_EQ(command.wait(), 1) << command.err();
    EXPECT_THAT(command.err(), HasSubstr(fmt::format("\nError: {}\n", kTold)));
    EXPECT_EQ(steering(command.err()), std::nullopt) << command.err();

    scenario(std::string("{") + kOneTake + "}");
    Velmot agent(home_.path(), "agent", { "run", "--skip-doctor", "--no-preview" });
    EXPECT_EQ(quitOnce(agent, [&] {
        auto err = agent.err();
        return err.find("transcription failed: ") != std::string::npos && err.find("transcriptionFailed(") != std::string::npos;
    }), 0) << agent.err();
    EXPECT_THAT(agent.err(), HasSubstr(fmt::format("transcription failed: {}\n", kTold)));
    EXPECT_THAT(agent.err(), HasSubstr(fmt::format("transcriptionFailed(\"{}\")", kTold)));
    EXPECT_EQ(steering(agent.err()), std::nullopt) << agent.err();
}

TEST_F(HostileReplyTest, aTakeTypesKeepsAndRecallsTheServersTextWithoutWhatWouldSteerTheTerminal)
{
    omlx_.transcription = Answer(200, R"({"text":")" + std::string(kHostile) + R"("})");
    scenario(std::string("{") + kOneTake + "}");
    Velmot agent(home_.path(), "agent", { "run", "--skip-doctor" });
    EXPECT_EQ(quitOnce(agent, [&] { return typed().find("ready") != std::string::npos; }), 0) << agent.err();
    EXPECT_THAT(typed(), HasSubstr("world")) << agent.err();
    EXPECT_EQ(steering(typed()), std::nullopt) << typed();
    EXPECT_EQ(lastTranscript(), typed()) << "what is kept is what was typed";
    EXPECT_EQ(steering(agent.err()), std::nullopt) << agent.err();

    Velmot last(home_.path(), "last", { "last" });
    EXPECT_EQ(last.wait(), 0) << last.err();
    EXPECT_EQ(last.out(), typed() + "\n");
    Velmot copy(home_.path(), "copy", { "last", "--copy" });
    EXPECT_EQ(copy.wait(), 0) << copy.err();
    EXPECT_EQ(clipboard(), typed());
}

TEST_F(HostileReplyTest, aServedNameThatWouldClimbOutOfTheModelsPathIsRefusedOutLoudBeforeAnyRequest)
{
    omlx_.status = R"({"models":[{"id":"a/../../admin","model_type":"audio_stt"}]})";
    constexpr std::string_view kRefusal = "oMLX's model name a/../../admin cannot be used in a request path";

    Velmot command(home_.path(), "transcribe", { "transcribe", wav("speech.wav"), "--model", "omlx:a/../../admin" });
    EXPECT_EQ(command.wait(), 1) << command.err();
    EXPECT_THAT(command.err(), HasSubstr(fmt::format("\nError: {}\n", kRefusal)));
    EXPECT_THAT(command.err(), Not(HasSubstr("ready")));
    EXPECT_EQ(command.out(), "");
    EXPECT_TRUE(server_.seen().empty()) << "the server was asked";

    // The agent's model: its load says why it failed, and the take asks nothing either.
    Config::set("model", "omlx:a/../../admin");
    scenario(std::string("{") + kOneTake + "}");
    Velmot agent(home_.path(), "agent", { "run", "--skip-doctor", "--no-preview" });
    EXPECT_EQ(quitOnceLogged(agent, "transcription failed: "), 0) << agent.err();
    EXPECT_THAT(agent.err(), HasSubstr(fmt::format("model omlx:a/../../admin failed to load: {}\n", kRefusal)));
    EXPECT_THAT(agent.err(), HasSubstr(fmt::format("transcription failed: {}\n", kRefusal)));
    EXPECT_THAT(agent.err(), Not(HasSubstr("omlx:a/../../admin ready")));
    EXPECT_TRUE(server_.seen().empty()) << "the server was asked";
}

TEST_F(DictationProcessTest, anUnknownTopLevelKeyIsNamedInOneWarningLine)
{
    scenario(R"({"permissons": {}, "person": [{"at": 0.2, "quit": true}]})");
    Velmot agent(home_.path(), "agent", { "run", "--skip-doctor" });
    EXPECT_EQ(agent.wait(), 0) << agent.err();
    EXPECT_THAT(agent.err(), HasSubstr("scenario.json: warning: unknown key \"permissons\" left alone (known: "));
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
