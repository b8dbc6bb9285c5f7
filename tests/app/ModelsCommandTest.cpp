/*
 * These tests drive the `models` commands at three depths: in-process with a warm-up supplied by
 * the test, in-process through the app's own engines, and as a separate process run by the shell.
 * They compare exit status and text, and where a download succeeds they also look at the simulated
 * speech engine's download counter, the model files and the record of downloaded models. A
 * simulated environment or temporary home is set up before the commands that touch files, since
 * the paths checked afterwards lie in it. Repeated runs show that a model already on disk is
 * loaded again without a second fetch.
 */
#include "BuildPaths.hpp"
#include "app/CommandOutcome.hpp"
#include "ProcessOutcome.hpp"
#include "models/ModelFixtures.hpp"
#include "velmot/audio/WAVWriter.hpp"
#include "velmot/app/ModelsCommand.hpp"
#include "velmot/app/sim/AppSpeech.hpp"
#include "velmot/models/DownloadedModels.hpp"
#include "velmot/models/ModelRegistry.hpp"
#include "velmot/models/Transcriber.hpp"
#include "velmot/models/TranscriptionModel.hpp"
#include "velmot/platform/Error.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <gtest/gtest.h>
#include <fstream>
#include <iostream>
#include <sstream>

namespace velmot {
namespace {

using test::invoke;

TEST(ModelsCommandTest, listPrintsTheCatalogueInColumns)
{
    auto result = invoke({ "models", "list" });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // The whole output is compared, so a change of column width, order or spacing fails here, as
    // does a changed size or title.
    EXPECT_EQ(result.out,
        "  whisper-base.en              145 MB  [en]       Whisper Base (English)\n"
        "  whisper-large-v3-turbo      1620 MB  [multi]    Whisper Large v3 Turbo\n"
        "  whisper-small.en             488 MB  [en]       Whisper Small (English)\n"
        "\u2605 parakeet-tdt-0.6b            483 MB  [multi]    Parakeet Multilingual\n"
        "  parakeet-tdt-0.6b-v2         464 MB  [en]       Parakeet English\n");
}

// Runs `download` in-process with a warm-up of the test's own.
test::CommandOutcome download(const std::string& id, ModelsDownloadCommand::WarmUp warmUp)
{
    // This table stands in for the program's own, so the command line is still parsed by
    // RootCommand::main but the command it builds gets the test's warm-up. The factory captures
    // the callable by value and can build a command more than once.
    std::vector<SubcommandInfo> table = {
        { "models", "Manage transcription models.", false, {},
            { { "download", "", false, [warmUp] { return std::make_unique<ModelsDownloadCommand>(warmUp); } } } },
    };
    std::ostringstream out, err;
    CommandContext context { out, err };
    int status = RootCommand::main({ "models", "download", id }, context, table);
    return { status, out.str(), err.str() };
}

TEST(ModelsCommandTest, downloadWarmsUpAFreshEngineForAKnownId)
{
    platform::sim::SimEnvironment env;
    std::vector<std::string> warmed;
    auto result = download("omlx:qwen", [&](const TranscriptionModel& model) { warmed.push_back(model.id); });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_EQ(warmed, std::vector<std::string> { "omlx:qwen" });

    // An exception from the warm-up must come back as status 1 and an "Error: " line, not escape
    // from main.
    result = download("whisper-base.en", [](const TranscriptionModel&) { throw UrlError(UrlError::kNotConnectedToInternet); });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: The Internet connection appears to be offline.\n");

    // A catalogue id with "-x" added shows that an id has to match in full. The refusal goes to
    // standard output, and the warm-up is not called.
    result = download("whisper-base.en-x", [&](const TranscriptionModel& model) { warmed.push_back(model.id); });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "unknown model: whisper-base.en-x\n");
    // The one entry is still "omlx:qwen" from the first call; the throwing warm-up records
    // nothing.
    EXPECT_EQ(warmed.size(), 1u);
    // Downloading does not select: no settings file is written.
    EXPECT_FALSE(std::filesystem::exists(env.home() / ".config/velmot/config.json"));
}

TEST(ModelsCommandTest, downloadWithoutAnIdIsAUsageError)
{
    auto missing = invoke({ "models", "download" });
    EXPECT_EQ(missing.status, 64);
    EXPECT_NE(missing.err.find("Usage: velmot models download <id>"), std::string::npos) << missing.err;
}

TEST(ModelsCommandTest, downloadOfAWhisperModelFetchesItOnce)
{
    platform::sim::SimEnvironment env;
    std::string lines;
    // The log callback adds a newline to each line, so `lines` can be compared as one text.
    TranscriberEngines engines { env.speech(), env.speech(), env.files(), env.clock(), {},
        [&](std::string_view line) { lines += std::string(line) + "\n"; }, {}, {} };
    // Each run makes a new transcriber, so the second run cannot lean on a model the first
    // transcriber holds in memory.
    auto warmUp = [&](const TranscriptionModel& model) { TranscriberFactory::make(model, engines)->warmUp(); };

    auto result = download("whisper-base.en", warmUp);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_EQ(lines, "loading whisper-base.en...\n\u2713 whisper-base.en ready\n");
    EXPECT_EQ(env.speech().downloads(), 1);
    EXPECT_TRUE(ModelRegistry::find("whisper-base.en")->isWhole(env.files()));
    EXPECT_NE(DownloadedModels::recorded(DownloadedModels::url()).count("whisper-base.en"), 0u);

    // Without this the second comparison would also see the first run's lines.
    lines.clear();
    result = download("whisper-base.en", warmUp);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(lines, "loading whisper-base.en...\n\u2713 whisper-base.en ready\n");
    // The load lines appear again, but the count stays at 1: "ready" tells of a load, not of a
    // fetch.
    EXPECT_EQ(env.speech().downloads(), 1);
}

// Standard error of the process (its file descriptor), collected while it lives.
class StandardError {
public:
    // GoogleTest allows one capture of standard error at a time, so two of these objects must not
    // be capturing together.
    StandardError() { ::testing::internal::CaptureStderr(); }
    ~StandardError()
    {
        // Ends a capture that take() never collected; left open, it would make the next one abort.
        if (!taken_)
            ::testing::internal::GetCapturedStderr();
    }
    // The unstamped lines; stamped log lines are another matter.
    std::string take()
    {
        // Call take() once only: fetching the text also ends the capture.
        taken_ = true;
        std::istringstream all(::testing::internal::GetCapturedStderr());
        std::string lines;
        // A line that starts with a digit counts as stamped and is dropped; empty lines stay. The
        // cast matters because the check mark's first UTF-8 byte, 0xE2, is negative in a signed
        // char, which isdigit must not be given.
        for (std::string line; std::getline(all, line);)
            if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0])))
                lines += line + '\n';
        return lines;
    }

private:
    bool taken_ = false;
};

TEST(ModelsCommandTest, downloadThroughTheAppsEnginesPrintsTheLoadLinesAndFetchesOnce)
{
    platform::sim::SimEnvironment env; // a scratch home
    auto& speech = platform::sim::appSpeech();
    // The app's engines run on the real clock: a rate that makes the download take no real time.
    speech.downloadRate(1'000'000'000'000);
    for (const char* id : { "whisper-base.en", "parakeet-tdt-0.6b-v2" }) {
        SCOPED_TRACE(id);
        const std::string lines = std::string("loading ") + id + "...\n\u2713 " + id + " ready\n";
        // The engine is shared by both ids, so the checks use the difference from this starting
        // count.
        int downloads = speech.downloads();
        {
            StandardError standardError;
            auto result = invoke({ "models", "download", id });
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.out + result.err, "");
            EXPECT_EQ(standardError.take(), lines);
        }
        EXPECT_EQ(speech.downloads(), downloads + 1);
        EXPECT_TRUE(ModelRegistry::find(id)->isWhole(env.files()));
        EXPECT_NE(DownloadedModels::recorded(DownloadedModels::url()).count(id), 0u);

        // Whole on disk: the second run loads it and fetches nothing.
        StandardError standardError;
        auto again = invoke({ "models", "download", id });
        EXPECT_EQ(again.status, 0);
        EXPECT_EQ(again.out + again.err, "");
        EXPECT_EQ(standardError.take(), lines);
        EXPECT_EQ(speech.downloads(), downloads + 1);
    }
    EXPECT_FALSE(std::filesystem::exists(env.home() / ".config/velmot/config.json"));
    // The engine outlives this test, so the changed rate would otherwise carry over to later tests
    // in the same process.
    speech.downloadRate(platform::sim::SimSpeech::kDefaultRate);
}

TEST(ModelsCommandTest, anUnknownIdAsAProcess)
{
    platform::sim::TemporaryHome home;
    // The id differs from the catalogue's only in its capitals, so the match is case-sensitive.
    // Standard error is discarded, leaving standard output alone to compare.
    std::string command = std::string("HOME='") + home.path().string() + "' " VELMOT_BINARY
        " models download 'Parakeet-TDT-0.6b' 2>/dev/null";
    auto [status, out] = test::runShell(command);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "unknown model: Parakeet-TDT-0.6b\n");
}

// `run` is not the only process that moves Velmot's models out of ~/Documents: every one says so.
TEST(ModelsCommandTest, downloadAndTranscribeSayWhatTheyMoveFromDocuments)
{
    const auto model = *ModelRegistry::find("whisper-base.en");
    // The trailing space separates the model id from the quoted audio path appended below.
    const std::string commands[] = { "models download whisper-base.en", "transcribe --model whisper-base.en " };
    for (const auto& command : commands) {
        SCOPED_TRACE(command);
        // A fresh home for each command, as the first one has already moved its model.
        platform::sim::SimEnvironment env;
        test::writeWhisper(ModelStore::legacyWhisper(env.home()), model);
        DownloadedModels::add(model.id, DownloadedModels::url());
        // One second of sound: 16000 samples at 16000 per second, all at 0.3.
        auto take = WAVWriter::data(std::vector<float>(16000, 0.3f), 16000);
        auto wav = env.home() / "take.wav";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the process reads it.
        std::ofstream(wav, std::ios::binary).write(reinterpret_cast<const char*>(take.data()), std::streamsize(take.size()));
        // The order of the redirections matters: standard error first takes over the pipe, then
        // standard output is discarded. The other way round, both would be lost.
        std::string line = std::string("HOME='") + env.home().string() + "' " VELMOT_BINARY " " + command
            + (command.starts_with("transcribe") ? "'" + wav.string() + "'" : "") + " 2>&1 >/dev/null";
        auto [status, err] = test::runShell(line);
        EXPECT_EQ(status, 0) << err;
        EXPECT_NE(err.find(" models in ~/Documents: whisper-base.en moved\n"), std::string::npos) << err;
        EXPECT_TRUE(model.isWhole(env.files()));
    }
}

} // namespace
} // namespace velmot
