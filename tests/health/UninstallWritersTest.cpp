/*
 * Checks that one process-wide flag, StateWrites::stopped, silences the writers that keep state
 * under the home folder. The fixture supplies a simulated home, the tests picture it with
 * snapshot() and run the writers, and the first expects an identical picture while the second
 * expects new files. The flag outlives a test, so the fixture's destructor clears it.
 */
#include "velmot/core/Config.hpp"
#include "velmot/health/Heartbeat.hpp"
#include "velmot/input/TranscriptRecall.hpp"
#include "velmot/lifecycle/UpdateAttempt.hpp"
#include "velmot/models/DownloadedModels.hpp"
#include "velmot/platform/StateWrites.hpp"
#include "velmot/platform/posix/PlistUserDefaults.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/text/VocabularyText.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

namespace velmot {
namespace {

namespace fs = std::filesystem;

// Every path under `root` with the contents of its files.
std::map<std::string, std::string> snapshot(const fs::path& root)
{
    std::map<std::string, std::string> seen;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string text;
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            text.assign(std::istreambuf_iterator<char>(in), {});
        }
        // Folders go in with empty text, so a writer that merely creates a directory also makes
        // two snapshots differ.
        seen[entry.path().string()] = text;
    }
    return seen;
}

class UninstallWritersTest : public ::testing::Test {
protected:
    UninstallWritersTest()
    {
        // Gives the home folder some content, so that a lost file would show up as well as a new
        // one.
        std::ofstream(home / "config-was-here") << "x";
    }
    ~UninstallWritersTest() override
    {
        // The flag is static: left true, it would silence the writers in tests that run later in
        // this process.
        platform::StateWrites::stopped.store(false);
    }

    platform::sim::SimEnvironment env;
    fs::path home = env.home();
};

TEST_F(UninstallWritersTest, onceRemovalBeganNoWriterChangesTheHomeFolder)
{
    auto vocabulary = home / "Library/Application Support/Velmot/vocabulary.txt";
    fs::create_directories(vocabulary.parent_path());
    std::ofstream(vocabulary) << "Velmot\n";
    auto before = snapshot(home);
    platform::StateWrites::stopped.store(true);

    Config::set("theme", "dark");
    Config::remove({ "theme" });
    // The saved text is one line longer than the file, so a write that went through would change
    // the contents compared below.
    VocabularyText::save("Velmot\nParakit\n", VocabularyText::read(vocabulary), vocabulary);
    platform::posix::PlistUserDefaults().set("velmot.settings.pane", std::string("general"));
    UpdateAttempt { "2.0", "200", std::nullopt, env.clock().wallNow(), false }.write(UpdateAttempt::url(home));
    TranscriptRecall::save("said before the end");
    Heartbeat::write({ env.clock().wallNow(), true }, Heartbeat::url(home));
    DownloadedModels::write({ "whisper-small.en" }, DownloadedModels::url());

    EXPECT_EQ(snapshot(home), before);
}

TEST_F(UninstallWritersTest, theSameWritesGoAheadBeforeRemovalBegins)
{
    // Without this counterpart the first test would also pass if the writers wrote elsewhere or
    // not at all.
    auto before = snapshot(home);
    Config::set("theme", "dark");
    platform::posix::PlistUserDefaults().set("velmot.settings.pane", std::string("general"));
    UpdateAttempt { "2.0", "200", std::nullopt, env.clock().wallNow(), false }.write(UpdateAttempt::url(home));
    auto after = snapshot(home);
    EXPECT_TRUE(after.contains(Config::path().string()));
    EXPECT_TRUE(after.contains(platform::posix::PlistUserDefaults::standardPath().string()));
    EXPECT_TRUE(after.contains(UpdateAttempt::url(home).string()));
}

} // namespace
} // namespace velmot
