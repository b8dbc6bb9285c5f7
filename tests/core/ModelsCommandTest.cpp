/*
 * Checks `models list` and `models download` by three routes: through `invoke`, through a small
 * command table whose warm-up the test supplies, and as a real process behind a pipe. The table
 * route lets a test record which model the command asks for, make the warm-up throw, or run a
 * transcriber on the simulated machine. The command's own streams and the warm-up's progress lines
 * are gathered apart, so a test can tell which of the two wrote a line.
 */
#include "CommandOutcome.hpp"
#include "velmot/core/Error.hpp"
#include "velmot/core/ModelsCommand.hpp"
#include "velmot/models/DownloadedModels.hpp"
#include "velmot/models/ModelRegistry.hpp"
#include "velmot/models/Transcriber.hpp"
#include "velmot/models/TranscriptionModel.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <array>
#include <cstdio>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>

namespace velmot {
namespace {

using test::invoke;

TEST(ModelsCommandTest, listPrintsTheCatalogueInColumns)
{
    auto result = invoke({ "models", "list" });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // The star and its space stand where other rows have two spaces, so the ids stay in one column
    // although the star is three bytes long in UTF-8.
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
    // The factory holds a copy of `warmUp`, but whatever the warm-up itself captured by reference
    // must live until `main` returns.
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
    // This id is not among the rows `models list` prints, yet it is accepted and reaches the
    // warm-up unchanged.
    auto result = download("omlx:qwen", [&](const TranscriptionModel& model) { warmed.push_back(model.id); });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_EQ(warmed, std::vector<std::string> { "omlx:qwen" });

    // An exception from the warm-up becomes status 1, with its message after "Error: " on `err`.
    result = download("whisper-base.en", [](const TranscriptionModel&) { throw UrlError(UrlError::kNotConnectedToInternet); });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Error: The Internet connection appears to be offline.\n");

    // A known id with a suffix must not match by its beginning. The refusal goes to `out`, not
    // `err`, and the warm-up is not called, so `warmed` still holds just the first id.
    result = download("whisper-base.en-x", [&](const TranscriptionModel& model) { warmed.push_back(model.id); });
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "unknown model: whisper-base.en-x\n");
    EXPECT_EQ(warmed.size(), 1u);
    // Downloading does not select: no settings file is written.
    EXPECT_FALSE(std::filesystem::exists(env.home() / ".config/velmot/config.json"));
}

TEST(ModelsCommandTest, downloadWithoutAnIdIsAUsageError)
{
    // A missing id is a parsing failure with status 64, unlike the 1 for an id that parses but is
    // unknown.
    auto missing = invoke({ "models", "download" });
    EXPECT_EQ(missing.status, 64);
    EXPECT_NE(missing.err.find("Usage: velmot models download <id>"), std::string::npos) << missing.err;
}

TEST(ModelsCommandTest, downloadOfAWhisperModelFetchesItOnce)
{
    platform::sim::SimEnvironment env;
    std::string lines;
    TranscriberEngines engines { env.speech(), env.speech(), env.files(), env.clock(), {},
        [&](std::string_view line) { lines += std::string(line) + "\n"; }, {} };
    // A new transcriber is made at each call, so the second download can learn of the first only
    // from what the engines and the simulated machine kept.
    auto warmUp = [&](const TranscriptionModel& model) { TranscriberFactory::make(model, engines)->warmUp(); };

    auto result = download("whisper-base.en", warmUp);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_EQ(lines, "loading whisper-base.en...\n\u2713 whisper-base.en ready\n");
    EXPECT_EQ(env.speech().downloads(), 1);
    EXPECT_TRUE(ModelRegistry::find("whisper-base.en")->isWhole(env.files()));
    EXPECT_NE(DownloadedModels::recorded(DownloadedModels::url()).count("whisper-base.en"), 0u);

    // The second run prints the same two lines but leaves the download count at 1: a model already
    // whole is loaded, not fetched again.
    lines.clear();
    result = download("whisper-base.en", warmUp);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(lines, "loading whisper-base.en...\n\u2713 whisper-base.en ready\n");
    EXPECT_EQ(env.speech().downloads(), 1);
}

TEST(ModelsCommandTest, anUnknownIdAsAProcess)
{
    platform::sim::TemporaryHome home;
    std::string command = std::string("HOME='") + home.path().string() + "' " VELMOT_BINARY
        " models download 'Parakeet-TDT-0.6b' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    std::array<char, 256> buffer {};
    // The buffer is not null-terminated, so the count from `fread` says how much to append, and a
    // count of 0 ends the loop.
    while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        out.append(buffer.data(), n);
    // `pclose` answers a wait status, not an exit code, so the code may be unpacked only once
    // WIFEXITED holds.
    int status = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // The id differs from a listed one in case alone and is still unknown; the message repeats it
    // as typed.
    EXPECT_EQ(out, "unknown model: Parakeet-TDT-0.6b\n");
}

} // namespace
} // namespace velmot
