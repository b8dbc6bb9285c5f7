/*
 * Feeds a table of JSON readers the same four variants of a valid text and checks that two are
 * read and two refused. Each row pairs a text with a function that hands it to one reader, through
 * a file in the simulated home, a direct decode call or an HTTP reply, and reduces the result to
 * read or not read. The rows share the home, the settings file and the served reply, so they run
 * one after another and the loop clears the settings between them.
 */
#include "velmot/app/sim/Scenario.hpp"
#include "velmot/audio/BorrowedInput.hpp"
#include "velmot/core/Config.hpp"
#include "velmot/health/AlertLedger.hpp"
#include "velmot/health/Heartbeat.hpp"
#include "velmot/lifecycle/UpdateAttempt.hpp"
#include "velmot/models/DownloadedModels.hpp"
#include "velmot/models/ModelMove.hpp"
#include "velmot/models/OMLX.hpp"
#include "velmot/models/OMLXKey.hpp"
#include "velmot/models/ParakeetTranscriber.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/platform/sim/SimLaunchd.hpp"
#include "velmot/platform/kit/LoopbackServer.hpp"
#include "FileHelpers.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace velmot {
namespace {

namespace fs = std::filesystem;

// Every reader of a JSON file or reply reads the whole text: a value followed by anything but
// white space (a NUL byte and junk, as a careless writer or a hostile server leaves it) does not
// read, as a value followed by a blank and junk does not.
TEST(JsonReadersTest, bytesAfterTheValueMakeEveryFileAndReplyUnreadable)
{
    platform::sim::SimEnvironment env;
    auto home = env.home();
    // The server's handler holds this string by reference, so it is declared first and outlives
    // the server. A row changes the next reply by assigning to it.
    std::string served;
    loopback::LoopbackServer server([&](const loopback::SeenRequest&) { return loopback::Answer { 200, served }; });
    struct Case {
        const char* name;
        std::string text; // reads as it is
        // Returns true only when the reader took the value. Each row translates its reader's own
        // way of refusing, such as an empty optional, an empty collection or an exception.
        std::function<bool(const std::string&)> reads;
    };
    auto put = [](const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        testing::writeFile(file, text);
        return file;
    };
    const Case cases[] = {
        { "settings file", R"({"model":"whisper-base.en"})",
            [&](const std::string& text) {
                // Stderr is captured around the load to keep a refusal's message out of the test
                // output. The result is stored first because the capture has to end before the
                // next one can start.
                put(Config::path(), text);
                ::testing::internal::CaptureStderr();
                bool read = Config::load().has_value();
                ::testing::internal::GetCapturedStderr();
                return read;
            } },
        { "downloaded-models record", R"(["whisper-base.en"])",
            [&](const std::string& text) {
                auto file = put(DownloadedModels::url(), text);
                std::lock_guard hold(DownloadedModels::lock());
                ::testing::internal::CaptureStderr();
                auto ids = DownloadedModels::recorded(file);
                ::testing::internal::GetCapturedStderr();
                // Comparing the whole set means that an empty or partial result counts as not
                // read.
                return ids == std::set<std::string> { "whisper-base.en" };
            } },
        { "model move tries", R"({"whisper-base.en":2})",
            [&](const std::string& text) {
                put(ModelMove::triesFile(home / "models"), text);
                // A refusal shows here only as an empty result, so the sample text needs at least
                // one entry. The alert ledger and oMLX reply rows depend on the same thing.
                return !ModelMove::tries(home / "models").empty();
            } },
        { "update attempt", R"({"version":"1.2","build":"7","at":10,"announced":false})",
            [](const std::string& text) { return UpdateAttempt::decode(text).has_value(); } },
        { "borrowed input", R"({"restore":"a","set":"b"})",
            [](const std::string& text) { return BorrowedInput::decode(text).has_value(); } },
        { "launchd table", R"({"jobs":[]})",
            [](const std::string& text) { return platform::sim::SimLaunchd::decode(text).has_value(); } },
        { "import record", R"({"revision":"r","files":[{"path":"a","size":1}]})",
            [](const std::string& text) { return ParakeetTranscriber::decodeReceipt(text).has_value(); } },
        { "heartbeat", R"({"at":"2026-01-02T03:04:05Z","clean":true})",
            [&](const std::string& text) { return Heartbeat::read(put(home / "beat.json", text)).has_value(); } },
        { "alert ledger", R"({"mic":"2026-01-02T03:04:05Z"})",
            [&](const std::string& text) { return !AlertLedger(put(home / "ledger.json", text)).dates().empty(); } },
        { "oMLX settings", R"({"auth":{"api_key":"k"}})",
            [&](const std::string& text) {
                put(OMLXKey::settingsURL(), text);
                return OMLXKey::fromSettings().has_value();
            } },
        { "scenario", R"({"apps":[]})",
            [](const std::string& text) {
                // Only a refusal becomes false; another exception escapes and fails the test.
                try {
                    platform::sim::Scenario::parse(text, "/");
                    return true;
                } catch (const platform::sim::Scenario::Refused&) {
                    return false;
                }
            } },
        { "oMLX reply", R"({"models":[{"id":"whisper","model_type":"audio_stt"}]})",
            [&](const std::string& text) {
                // The reply is set before the request, and the host setting then points the client
                // at the loopback server.
                served = text;
                Config::set("omlx_host", server.url());
                try {
                    return !OMLX::speechModels(OMLX::link(env.http(), env.keychain())).empty();
                } catch (const OMLX::Trouble&) {
                    return false;
                }
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The unchanged text must read first, or the refusals below would prove nothing about the
        // trailing bytes.
        EXPECT_TRUE(c.reads(c.text));
        EXPECT_TRUE(c.reads(c.text + " \n"));
        // The NUL is built as a string of length one because a literal "\0junk" would end at its
        // first byte when appended, leaving the valid text unchanged.
        EXPECT_FALSE(c.reads(c.text + std::string(1, '\0') + "junk"));
        EXPECT_FALSE(c.reads(c.text + " junk"));
        // The settings row leaves its last, junk-ended text in this file, and the oMLX reply row
        // sets a host, so neither may carry over into the next row.
        fs::remove(Config::path());
    }
}

} // namespace
} // namespace velmot
