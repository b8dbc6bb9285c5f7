// Every writer of the program's own state, writing for real into a temporary home: each file it
// leaves is one the uninstall plan removes, as the plan asks each writer for its path.

#include "velmot/audio/BorrowedInput.hpp"
#include "velmot/core/Config.hpp"
#include "velmot/health/AlertLedger.hpp"
#include "velmot/health/Heartbeat.hpp"
#include "velmot/health/StateRecords.hpp"
#include "velmot/input/TranscriptLog.hpp"
#include "velmot/input/TranscriptRecall.hpp"
#include "velmot/lifecycle/LoginItem.hpp"
#include "velmot/lifecycle/UpdateAttempt.hpp"
#include "velmot/models/DownloadedModels.hpp"
#include "velmot/models/UninstallModels.hpp"
#include "velmot/platform/posix/PlistUserDefaults.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/text/VocabularyCorrector.hpp"
#include "velmot/text/VocabularyText.hpp"

#include <gtest/gtest.h>

#include <set>

namespace velmot {
namespace {

namespace fs = std::filesystem;

// Directories are left out, so an empty one is not counted as a record. Paths are normalised
// because the test compares them as plain strings.
std::set<std::string> filesUnder(const fs::path& root)
{
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory())
            files.insert(entry.path().lexically_normal().string());
    return files;
}

TEST(UninstallRecordsTest, everyFileAWriterLeavesIsOneThePlanRemoves)
{
    platform::sim::SimEnvironment env;
    const auto home = env.home();
    // Taken before the first writer runs, so files the simulated machine itself puts in the home
    // are not blamed on a writer.
    const auto before = filesUnder(home);

    // Several writers are given no home and find their own path. `env` has to exist first, and a
    // path that missed its home would not be seen by the search below.
    Config::set("theme", "dark");
    const auto vocabulary = VocabularyCorrector::defaultURL();
    VocabularyText::save("Velmot\n", VocabularyText::read(vocabulary), vocabulary);
    platform::posix::PlistUserDefaults().set("velmot.settings.pane", std::string("general"));
    TranscriptRecall::save("said once");
    Heartbeat::write({ env.clock().wallNow(), true }, Heartbeat::url(home));
    DownloadedModels::write({ "whisper-small.en" }, DownloadedModels::url());
    AlertLedger(AlertLedger::url(home)).record("take.failed", env.clock().wallNow());
    TranscriptLog::append("said once", 0.5, env.clock().wallNow(), TranscriptLog::url());
    UpdateAttempt { "2.0", "2", std::nullopt, env.clock().wallNow(), false }.write(UpdateAttempt::url(home));
    BorrowedInput { "BuiltInMicrophoneDevice", "AirPods" }.write(BorrowedInput::recordPath());
    LoginItem::write("/Applications/velmot.app/Contents/MacOS/velmot");

    auto plan = Uninstall::live(env.platform().process, Uninstall::records());
    const auto removed = plan.paths();
    // A path in the plan covers itself and what lies beneath it. The added slash keeps it from
    // covering a neighbour: "/a/log" covers "/a/log/x" but not "/a/log2".
    const auto covered = [&](const std::string& file) {
        for (const auto& path : removed)
            if (file == path || file.starts_with(path + "/"))
                return true;
        return false;
    };
    size_t written = 0;
    for (const auto& file : filesUnder(home)) {
        if (before.contains(file))
            continue;
        ++written;
        EXPECT_TRUE(covered(file)) << file << " is left behind";
    }
    // Eleven writers ran above. Fewer new files would mean that one left no file of its own in the
    // home, and the loop alone would pass without noticing.
    EXPECT_GE(written, 11u);
}

} // namespace
} // namespace velmot
