/*
 * Runs the transcribe command in-process and checks its status, the text on stdout and the
 * progress on stderr. Each test writes an audio file into the simulated home, scripts either the
 * simulated engine or a loopback HTTP server, and calls transcribe(), which goes through the root
 * command's own argument parsing. The settings and the server have to be in place before that
 * call. With the engine the fixture also records when each transcription came and how many samples
 * it had, which is how the live tests tell previews from the final result.
 */
#include "velmot/app/TranscribeCommand.hpp"

#include "app/CommandOutcome.hpp"
#include "velmot/platform/kit/LoopbackServer.hpp"
#include "audio/AudioFileWriter.hpp"
#include "velmot/audio/WAVWriter.hpp"
#include "velmot/core/Config.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/text/VocabularyCorrector.hpp"

#include <algorithm>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <regex>

namespace velmot {
namespace {

namespace fs = std::filesystem;
using loopback::Answer;
using loopback::LoopbackServer;
using loopback::SeenRequest;
using ::testing::ElementsAre;

// What the simulated file system reports as available at the home folder.
constexpr int64_t kPlenty = 100'000'000'000;

// A final newline adds no empty entry, so "a\nb\n" gives two lines and the size can be compared
// with the lines printed. Empty text gives an empty vector, so front() and back() need some output
// first.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// `velmot transcribe` in-process on the simulated machine: virtual time, the simulated speech
// engines, and the real network for oMLX servers on 127.0.0.1.
class TranscribeCommandTest : public ::testing::Test {
protected:
    // Runs before each test, so the vocabulary is there unless a test removes it. Its one entry
    // turns the heard "multgraph" into "Moltgraph".
    TranscribeCommandTest()
    {
        env.files().setAvailable(env.home(), kPlenty);
        // Fillers to remove and a misheard term for the vocabulary.
        writeFile(VocabularyCorrector::defaultURL(), "# terms\nMoltgraph: multgraph\n");
    }

    static void writeFile(const fs::path& path, std::string_view text)
    {
        fs::create_directories(path.parent_path());
        // Binary mode keeps the WAV bytes as they are. The stream is a temporary, so the file is
        // flushed and closed when this statement ends.
        std::ofstream(path, std::ios::binary) << text;
    }
    // A 16 kHz mono WAV file of `count` samples of a steady level.
    fs::path wav(size_t count, float level = 0.3f)
    {
        auto bytes = WAVWriter::data(std::vector<float>(count, level), 16000);
        // The count is in the name, so files of different lengths can stand side by side. At 16000
        // samples a second, 52000 samples are 3.25 s.
        auto path = env.home() / ("take-" + std::to_string(count) + ".wav");
        writeFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        return path;
    }

    // Builds a table with this one subcommand and lets RootCommand::main parse the arguments, so
    // option errors and statuses take the same path as on a real command line.
    test::CommandOutcome transcribe(std::vector<std::string> args)
    {
        std::vector<SubcommandInfo> table = {
            { "transcribe", "Transcribe an audio file through a registered model (debug).", false,
                [this] {
                    return std::make_unique<TranscribeCommand>(
                        [this](const std::function<void(TranscribeCommand::System&)>& body) {
                            // Counts how often the command asks for the running system; 0 means
                            // that it ended before it needed one.
                            ++hosted;
                            // Filled by position, so the order has to follow System's members. The
                            // oMLX link is made by a function, only when called, and system lives
                            // as long as body runs.
                            TranscribeCommand::System system { env.runLoop(), env.clock(), env.pool(),
                                { env.speech(), env.speech(), env.files(), env.clock(), {}, {},
                                    [this] { return OMLX::link(env.http(), env.keychain()); }, {} } };
                            body(system);
                        });
                } },
        };
        args.insert(args.begin(), "transcribe");
        std::ostringstream out, err;
        CommandContext context { out, err };
        int status = RootCommand::main(args, context, table);
        return { status, out.str(), err.str() };
    }

    // What the simulated engine heard, and when, for each transcription.
    struct Heard {
        double at;
        size_t samples;
    };
    // Returns a copy made under the lock, so a test can walk it while the engine might still add
    // to calls.
    std::vector<Heard> heard()
    {
        std::lock_guard lock(mutex);
        return calls;
    }
    // The engine hears "um so the multgraph is uh ready" in the whole file and a partial
    // hypothesis in anything shorter.
    void script(size_t whole)
    {
        // Notes the virtual time and the sample count before it answers. The lock covers only the
        // note.
        env.speech().transcriber([this, whole](std::span<const float> samples) {
            {
                std::lock_guard lock(mutex);
                calls.push_back({ env.clock().uptime().count(), samples.size() });
            }
            // The length decides the answer, so script() has to be given the same count as wav().
            // A shorter piece of 16000 samples is heard as "so the 16000".
            if (samples.size() == whole)
                return std::vector<std::string> { "um so the multgraph is uh ready" };
            return std::vector<std::string> { "so the " + std::to_string(samples.size()) };
        });
    }

    platform::sim::SimEnvironment env;
    int hosted = 0;
    std::mutex mutex;
    std::vector<Heard> calls;
};

TEST_F(TranscribeCommandTest, theRecommendedModelPrintsTheLoadedLineAndTheCleanedText)
{
    // 52000 samples at 16 kHz give the 3.25s of the first line. The heard text loses "um" and
    // "uh", gets a capital and has its term corrected. The last line says 0.00s because virtual
    // time does not move while the simulated engine answers.
    script(52000);
    auto result = transcribe({ wav(52000).string() });
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "So the Moltgraph is ready\n");
    EXPECT_EQ(result.err,
        "loaded 3.25s of audio \u00b7 model: parakeet-tdt-0.6b\n"
        "loading parakeet-tdt-0.6b...\n"
        "\u2713 parakeet-tdt-0.6b ready\n"
        "\u2192 0.00s\n");
    // Without --live there are no previews, so the engine is called once.
    EXPECT_EQ(heard().size(), 1u);
}

TEST_F(TranscribeCommandTest, theKeepFillersSettingIsNotConsultedAndNoVocabularyLeavesTheText)
{
    // The setting would keep "um" and "uh", yet the expected text has neither. With the vocabulary
    // file gone "multgraph" stays as heard, which separates the two kinds of cleaning.
    Config::set("keep_fillers", true);
    fs::remove(VocabularyCorrector::defaultURL());
    script(20000);
    auto result = transcribe({ wav(20000).string(), "--model", "parakeet-tdt-0.6b-v2" });
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "So the multgraph is ready\n");
    EXPECT_THAT(linesOf(result.err).front(), "loaded 1.25s of audio \u00b7 model: parakeet-tdt-0.6b-v2");
}

TEST_F(TranscribeCommandTest, anOMLXModelRunsOnTheServer)
{
    // Answers by path: the model list, the transcription, and an empty object for the rest, which
    // here is the load request.
    LoopbackServer server([](const SeenRequest& request) {
        if (request.target == "/v1/models/status")
            return Answer { 200, R"({"models":[{"id":"whisper-large-v3","model_type":"audio_stt"}]})" };
        if (request.target == "/v1/audio/transcriptions")
            return Answer { 200, R"({"text":"um so the multgraph is uh ready"})" };
        return Answer { 200, "{}" };
    });
    Config::set("omlx_host", server.url());

    auto result = transcribe({ wav(24000).string(), "--model", "omlx:whisper-large-v3" });
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "So the Moltgraph is ready\n");
    EXPECT_EQ(result.err,
        "loaded 1.50s of audio \u00b7 model: omlx:whisper-large-v3\n"
        "loading omlx:whisper-large-v3...\n"
        "\u2713 omlx:whisper-large-v3 ready\n"
        "\u2192 0.00s\n");

    // The order is the rule here: the model is looked up, then loaded, and only then sent audio.
    auto seen = server.seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].target, "/v1/models/status");
    EXPECT_EQ(seen[1].target, "/v1/models/whisper-large-v3/load");
    EXPECT_EQ(seen[2].target, "/v1/audio/transcriptions");
    ASSERT_EQ(seen[2].parts.size(), 2u);
    // The two form parts may come in either order.
    const auto& file = seen[2].parts[0].name == "file" ? seen[2].parts[0] : seen[2].parts[1];
    // A 44-byte WAV header and two bytes per sample: 24000 samples make 48044 bytes.
    EXPECT_EQ(file.content.size(), 44u + 2 * 24000);
}

TEST_F(TranscribeCommandTest, aServersControlCharactersNeverReachTheTerminal)
{
    LoopbackServer server([](const SeenRequest& request) {
        if (request.target == "/v1/models/status")
            return Answer { 200, R"({"models":[{"id":"whisper-large-v3","model_type":"audio_stt"}]})" };
        if (request.target == "/v1/audio/transcriptions")
            return Answer { 200, R"({"text":"so the \u001b]0;owned\u0007multgraph\u001b[2J is ready\u0008"})" };
        return Answer { 200, "{}" };
    });
    Config::set("omlx_host", server.url());

    auto result = transcribe({ wav(16000).string(), "--model", "omlx:whisper-large-v3" });
    EXPECT_EQ(result.status, 0) << result.err;
    // The backspace came after "ready", so this ending already needs it gone. The assertion also
    // makes sure there is a last character to leave out below.
    ASSERT_TRUE(result.out.ends_with(" is ready\n")) << result.out;
    // The final newline is itself below 0x20 and is left out of the range. Where char is signed,
    // the bytes of non-ASCII text are negative, and c >= 0 keeps them from counting as control
    // characters.
    EXPECT_TRUE(std::none_of(result.out.begin(), result.out.end() - 1, [](char c) { return c >= 0 && c < 0x20; }))
        << result.out;
}

TEST_F(TranscribeCommandTest, anOMLXServerThatNoLongerServesTheModelEndsTheCommand)
{
    // Gives the same list for any request, and the wanted model is not in it.
    LoopbackServer server([](const SeenRequest&) {
        return Answer { 200, R"({"models":[{"id":"parakeet-tdt","model_type":"audio_stt"}]})" };
    });
    Config::set("omlx_host", server.url());
    auto result = transcribe({ wav(16000).string(), "--model", "omlx:whisper-large-v3" });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
        "loaded 1.00s of audio \u00b7 model: omlx:whisper-large-v3\n"
        "Error: oMLX is not serving whisper-large-v3 any more\n");
    // Only the lookup was made: neither a load nor audio was sent for a model that is not served.
    EXPECT_EQ(server.seen().size(), 1u);
}

TEST_F(TranscribeCommandTest, anUnknownModelIsRefusedBeforeTheFileIsRead)
{
    // Both the file and the model are wrong, so the message shows which is checked first.
    // "parakeet" is only the beginning of real names, which is not enough to select one.
    auto result = transcribe({ (env.home() / "no-such-file.wav").string(), "--model", "parakeet" });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "unknown model: parakeet\nrun `velmot models list` to see options.\n");
    EXPECT_EQ(hosted, 0);
}

TEST_F(TranscribeCommandTest, aFileThatDoesNotLoadEndsTheCommandBeforeAnythingIsPrinted)
{
    // The name says WAV but the content has no header, so it is the reading that fails, not the
    // search for the file.
    writeFile(env.home() / "notes.wav", "these are not samples");
    auto result = transcribe({ (env.home() / "notes.wav").string() });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, ::testing::StartsWith("Error: "));
    EXPECT_EQ(linesOf(result.err).size(), 1u) << result.err;
    // The audio is read before the model, so a bad file costs no model load.
    EXPECT_EQ(env.speech().loads(), 0);
}

TEST_F(TranscribeCommandTest, anM4AFileIsReadToo)
{
    auto path = env.home() / "memo.m4a";
    // Two channels of 44100 samples make one second, unlike the 16 kHz mono of the other tests.
    // AAC works in whole frames and may pad the end, so the pattern below accepts 1.00 to 1.09 s.
    test::writeAudioFile(path, test::Encoding::aac, 44100, 2, std::vector<float>(2 * 44100, 0.2f));
    env.speech().willHear("um, hello");
    auto result = transcribe({ path.string() });
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Hello\n");
    EXPECT_THAT(linesOf(result.err).front(), ::testing::MatchesRegex("loaded 1\\.0[0-9]s of audio \u00b7 model: parakeet-tdt-0\\.6b"));
}

TEST_F(TranscribeCommandTest, liveStreamsTheFileIntoThePreviewBeforeTheResult)
{
    // 80000 samples are 5 s of audio, or ten pieces of 8000.
    script(80000);
    auto result = transcribe({ wav(80000).string(), "--live" });
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "So the Moltgraph is ready\n");

    auto lines = linesOf(result.err);
    // Four opening lines, at least one preview and the closing time.
    ASSERT_GE(lines.size(), 6u) << result.err;
    EXPECT_EQ(lines[0], "loaded 5.00s of audio \u00b7 model: parakeet-tdt-0.6b");
    EXPECT_EQ(lines[1], "loading parakeet-tdt-0.6b...");
    EXPECT_EQ(lines[2], "\u2713 parakeet-tdt-0.6b ready");
    EXPECT_EQ(lines[3], "preview live");
    // Covers the lines between the opening four and the last. A preview shows the raw hypothesis,
    // fillers included; the full sentence is allowed because a look may come once all the samples
    // are fed.
    for (size_t i = 4; i + 1 < lines.size(); ++i)
        EXPECT_THAT(lines[i], ::testing::MatchesRegex("preview \u2192 (so the [0-9]+|um so the multgraph is uh ready)"))
            << i;
    EXPECT_EQ(lines.back(), "\u2192 0.00s");

    // The preview saw the file grow in pieces of 8000; the final transcription came 1.5 s after
    // the feeding's last wait, the file whole.
    auto calls = heard();
    ASSERT_GE(calls.size(), 2u);
    // Leaves out the last call, which is the final transcription. A preview needs at least 16000
    // samples, one second, and its length is a whole number of pieces.
    for (size_t i = 0; i + 1 < calls.size(); ++i) {
        EXPECT_GE(calls[i].samples, 16000u);
        EXPECT_EQ(calls[i].samples % 8000, 0u);
    }
    // One line for each preview: with five calls there are four previews, so 4 + 4 + 1 = 9 lines.
    EXPECT_EQ(lines.size(), 4 + (calls.size() - 1) + 1);
    EXPECT_EQ(calls.back().samples, 80000u);
    // The preview's first look is 0.6 s in; ten pieces are fed by 1.35 s, the feeding ends after
    // one more wait at 1.5 s and waits 1.5 s more.
    EXPECT_NEAR(calls.back().at - calls.front().at, 1.5 + 1.5 - 0.6, 1e-6);
    // Ten pieces by 1.35 s means one every 0.15 s from the start, so at 0.6 s at most five are in:
    // 5 × 8000 = 40000.
    EXPECT_LE(calls.front().samples, 40000u);
}

TEST_F(TranscribeCommandTest, liveWithAnEmptyFileFeedsNothingAndStillTranscribes)
{
    LoopbackServer server([](const SeenRequest& request) {
        if (request.target == "/v1/models/status")
            return Answer { 200, R"({"models":[{"id":"whisper-large-v3","model_type":"audio_stt"}]})" };
        if (request.target == "/v1/audio/transcriptions")
            return Answer { 200, R"({"text":""})" };
        return Answer { 200, "{}" };
    });
    Config::set("omlx_host", server.url());
    // Taken before the command, so the wait can be measured in virtual time.
    auto started = env.clock().uptime();
    auto result = transcribe({ wav(0).string(), "--live", "--model", "omlx:whisper-large-v3" });
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "\n");
    // There is no "preview live" line, since nothing was fed.
    EXPECT_EQ(result.err,
        "loaded 0.00s of audio \u00b7 model: omlx:whisper-large-v3\n"
        "loading omlx:whisper-large-v3...\n"
        "\u2713 omlx:whisper-large-v3 ready\n"
        "\u2192 0.00s\n");
    // One wait of 1.5 s, then one transcription of no samples.
    EXPECT_NEAR((env.clock().uptime() - started).count(), 1.5, 1e-6);
    auto seen = server.seen();
    ASSERT_EQ(seen.size(), 3u);
    ASSERT_EQ(seen[2].parts.size(), 2u);
    const auto& file = seen[2].parts[0].name == "file" ? seen[2].parts[0] : seen[2].parts[1];
    // The header alone: 44 + 2 × 0 bytes.
    EXPECT_EQ(file.content.size(), 44u);
}

TEST_F(TranscribeCommandTest, liveOverOMLXPrintsTheServersHypotheses)
{
    LoopbackServer server([](const SeenRequest& request) {
        if (request.target == "/v1/models/status")
            return Answer { 200, R"({"models":[{"id":"whisper-large-v3","model_type":"audio_stt"}]})" };
        if (request.target == "/v1/audio/transcriptions")
            return Answer { 200, R"({"text":"um, the multgraph"})" };
        return Answer { 200, "{}" };
    });
    Config::set("omlx_host", server.url());
    // 24000 samples are more than the one second that a preview needs, so at least one hypothesis
    // is printed before the result.
    auto result = transcribe({ wav(24000).string(), "--live", "--model", "omlx:whisper-large-v3" });
    EXPECT_EQ(result.status, 0) << result.err;
    // The final text is cleaned: "um" goes together with its comma, and the term is corrected.
    EXPECT_EQ(result.out, "The Moltgraph\n");
    auto lines = linesOf(result.err);
    ASSERT_GE(lines.size(), 6u) << result.err;
    EXPECT_EQ(lines[3], "preview live");
    // The hypotheses come as the engine gave them: not cleaned.
    EXPECT_EQ(lines[4], "preview \u2192 um, the multgraph");
    EXPECT_EQ(lines.back(), "\u2192 0.00s");
}

} // namespace
} // namespace velmot
