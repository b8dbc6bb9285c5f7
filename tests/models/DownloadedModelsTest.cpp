/*
 * Exercises the JSON record of downloaded model ids against a simulated home folder and clock.
 * Reading a missing record gives an empty set, while one that does not parse is renamed aside and
 * rebuilt from the model folders found on disk and the model chosen in Config. Adding goes through
 * the same read, so it starts from the rebuilt ids. Backfill is stricter than a rebuild: it claims
 * a model only when its files are whole. A process-wide stop flag turns the writes off.
 */
#include "models/ModelFixtures.hpp"
#include "velmot/core/Config.hpp"
#include "velmot/models/DownloadedModels.hpp"
#include "velmot/models/ModelRegistry.hpp"
#include "velmot/platform/StateWrites.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace velmot {
namespace {

namespace fs = std::filesystem;
using platform::FileOp;

using Ids = std::set<std::string>;

class DownloadedModelsTest : public ::testing::Test {
protected:
    DownloadedModelsTest() { Config::useClock(&env.clock()); }
    ~DownloadedModelsTest() override
    {
        // Config holds a pointer to the clock inside env, so it is taken back here, before the
        // members are destroyed.
        Config::useClock(nullptr);
        // The flag is static and outlives the test. Left set, it would keep later tests in the
        // same process from writing their records.
        platform::StateWrites::stopped.store(false);
    }

    // Reads the record with standard error captured.
    Ids read(std::string* log = nullptr)
    {
        ::testing::internal::CaptureStderr();
        auto ids = DownloadedModels::recorded(record);
        auto err = ::testing::internal::GetCapturedStderr();
        if (log)
            *log = err;
        return ids;
    }

    // Needs the record's folder to exist, since the directory iterator throws otherwise. Directory
    // order is unspecified, hence the sort; the time stamps have a fixed width, so name order is
    // also time order.
    std::vector<std::string> setAside() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(record.parent_path()))
            if (entry.path().filename().string().starts_with("downloaded-models.json.bad-"))
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Velmot's own Whisper model and both Parakeet models in the engine's shared folder.
    void placeModels()
    {
        // Empty folders are enough here, because a rebuild goes by the presence of a weights
        // folder and not by the files in it.
        fs::create_directories(*ModelRegistry::find("whisper-small.en")->weightsURL());
        fs::create_directories(*ModelRegistry::find("parakeet-tdt-0.6b")->weightsURL());
        fs::create_directories(*ModelRegistry::find("parakeet-tdt-0.6b-v2")->weightsURL());
        // Another application's Whisper model in the legacy folder is not Velmot's.
        fs::create_directories(ModelRegistry::find("whisper-base.en")->hubFolders(ModelStore::legacyWhisper(env.home()))->weights);
    }

    platform::sim::SimEnvironment env;
    // Must stay below env: members are initialised in declaration order, and the path lies in the
    // home that env sets up.
    fs::path record = DownloadedModels::url();
};

TEST_F(DownloadedModelsTest, noRecordReadsEmptyAndWritesNothing)
{
    EXPECT_EQ(record, env.home() / "Library/Application Support/Velmot/downloaded-models.json");
    std::string log;
    EXPECT_TRUE(read(&log).empty());
    // A missing record is the normal first state, so it is neither reported nor rebuilt, and
    // reading it does not even create the folder.
    EXPECT_EQ(log, "");
    EXPECT_FALSE(test::present(record.parent_path()));
}

TEST_F(DownloadedModelsTest, addWritesTheSortedSetCompactWithTheDefaultMode)
{
    // Fixes the mask so that the expected mode, 0644, does not depend on the shell that runs the
    // tests.
    auto mask = ::umask(022);
    DownloadedModels::add("whisper-small.en", record);
    DownloadedModels::add("parakeet-tdt-0.6b", record);
    DownloadedModels::add("whisper-small.en", record);
    ::umask(mask);
    // Three adds leave two ids: the repeat is dropped, and the order is alphabetical and not that
    // of the calls.
    EXPECT_EQ(test::readText(record), R"(["parakeet-tdt-0.6b","whisper-small.en"])");
    EXPECT_EQ(fs::status(record).permissions() & fs::perms::all,
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    // Any array of texts reads, in any order and with repeats.
    test::writeText(record, R"([ "b", "a", "b" ])");
    EXPECT_EQ(read(), (Ids { "a", "b" }));
    // An id already there writes nothing.
    DownloadedModels::add("a", record);
    // The unsorted text with its repeat is still there byte for byte, which shows that the file
    // was not rewritten.
    EXPECT_EQ(test::readText(record), R"([ "b", "a", "b" ])");
}

TEST_F(DownloadedModelsTest, anUnreadableRecordIsSetAsideAndRebuiltFromTheModelsHere)
{
    placeModels();
    // Both Parakeet folders are on disk, so this setting alone decides which of them the rebuild
    // claims.
    Config::set("model", "parakeet-tdt-0.6b-v2");
    // Valid JSON is not enough: an object, a bare text and an array with a single number in it are
    // all refused as a whole. The "a" beside the 3 is not rescued.
    const char* bad[] = { "", "not json", R"({"ids":["a"]})", R"(["a", 3])", "\"whisper-small.en\"" };
    for (const char* bytes : bad) {
        SCOPED_TRACE(bytes);
        // The clock stands still between the cases, so the copies would share one name. Clearing
        // the last one proves that this case made its own.
        for (const auto& name : setAside())
            fs::remove(record.parent_path() / name);
        test::writeText(record, bytes);
        std::string log;
        // Only the Parakeet model in use is claimed in the engine's shared folder.
        EXPECT_EQ(read(&log), (Ids { "parakeet-tdt-0.6b-v2", "whisper-small.en" }));
        // An assertion that stops the test, because front() below must not be called on an empty
        // list.
        ASSERT_EQ(setAside(), std::vector<std::string> { "downloaded-models.json.bad-2026-03-02-090000" });
        EXPECT_EQ(test::readText(record.parent_path() / setAside().front()), bytes);
        EXPECT_EQ(test::readText(record), R"(["parakeet-tdt-0.6b-v2","whisper-small.en"])");
        EXPECT_NE(log.find(" downloaded-models.json did not read: kept as downloaded-models.json.bad-2026-03-02-090000, "
                           "rebuilt from the models here: parakeet-tdt-0.6b-v2, whisper-small.en\n"),
            std::string::npos)
            << log;
        std::string again;
        // The rebuilt record now parses, so the second read takes it as it is and logs nothing.
        EXPECT_EQ(read(&again), (Ids { "parakeet-tdt-0.6b-v2", "whisper-small.en" }));
        EXPECT_EQ(again, "");
    }
}

TEST_F(DownloadedModelsTest, rebuildKeepsThreeCopiesAndSaysNoneWhenNothingIsHere)
{
    for (int i = 0; i < 5; ++i) {
        // The copy's name is only as fine as a second, so each round needs a new one to get a name
        // of its own.
        env.advance(std::chrono::seconds(1));
        test::writeText(record, "broken " + std::to_string(i));
        std::string log;
        EXPECT_TRUE(read(&log).empty());
        EXPECT_NE(log.find("rebuilt from the models here: none\n"), std::string::npos) << log;
    }
    // Five rounds make copies stamped 090001 to 090005. The oldest two are removed, which leaves
    // 03, 04 and 05.
    EXPECT_EQ(setAside(),
        (std::vector<std::string> { "downloaded-models.json.bad-2026-03-02-090003",
            "downloaded-models.json.bad-2026-03-02-090004", "downloaded-models.json.bad-2026-03-02-090005" }));
    // An empty rebuild is still written, as a valid empty array, so the next read has nothing to
    // repair.
    EXPECT_EQ(test::readText(record), "[]");
}

TEST_F(DownloadedModelsTest, addingToAnUnreadableRecordKeepsTheRebuiltIds)
{
    placeModels();
    test::writeText(record, "{");
    ::testing::internal::CaptureStderr();
    // This model has no folder on disk, so its id can come only from the add, and the other two
    // only from the rebuild.
    DownloadedModels::add("whisper-large-v3-turbo", record);
    ::testing::internal::GetCapturedStderr();
    // The recommended Parakeet model is the one in use when the settings name none.
    EXPECT_EQ(test::readText(record), R"(["parakeet-tdt-0.6b","whisper-large-v3-turbo","whisper-small.en"])");
}

TEST_F(DownloadedModelsTest, aRecordThatCannotBeSetAsideIsRebuiltButNotWritten)
{
    placeModels();
    test::writeText(record, "[1]");
    // With the rename refused, the file in place is the sole copy of the old bytes, so the read
    // must return the rebuilt ids without writing over it.
    env.files().faults().fail(record, FileOp::rename, EACCES, 1);
    std::string log;
    EXPECT_EQ(read(&log), (Ids { "parakeet-tdt-0.6b", "whisper-small.en" }));
    EXPECT_EQ(log, "");
    EXPECT_EQ(test::readText(record), "[1]");
    EXPECT_TRUE(setAside().empty());
    // A later add writes the rebuilt set and its id over it.
    ::testing::internal::CaptureStderr();
    // Armed again because the add reads the record first and would otherwise manage to set it
    // aside.
    env.files().faults().fail(record, FileOp::rename, EACCES, 1);
    DownloadedModels::add("whisper-base.en", record);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(test::readText(record), R"(["parakeet-tdt-0.6b","whisper-base.en","whisper-small.en"])");
}

TEST_F(DownloadedModelsTest, nothingIsWrittenOnceTheUninstallerHasBegun)
{
    DownloadedModels::add("whisper-small.en", record);
    platform::StateWrites::stopped.store(true);
    DownloadedModels::add("whisper-base.en", record);
    EXPECT_EQ(test::readText(record), R"(["whisper-small.en"])");

    // The fixture writes the file directly, so the stop flag does not hold it back.
    test::writeText(record, "broken");
    std::string log;
    read(&log);
    // With writes stopped, a broken record is neither moved nor replaced, and no message claims
    // that it was.
    EXPECT_EQ(test::readText(record), "broken");
    EXPECT_TRUE(setAside().empty());
    EXPECT_EQ(log, "");
}

TEST_F(DownloadedModelsTest, backfill)
{
    auto small = *ModelRegistry::find("whisper-small.en");
    auto parakeet = *ModelRegistry::find("parakeet-tdt-0.6b");
    // Answers for each file whether its contents are really on this disk; here the answer is yes
    // throughout.
    auto local = [](const fs::path&) { return true; };
    struct Case {
        const char* name;
        std::function<void(const fs::path& home)> arrange;
        // A reference, so the models above must outlive the table.
        const TranscriptionModel& model;
        bool recorded;
    };
    const Case cases[] = {
        { "whole in the legacy Documents folder",
            [&](const fs::path& home) { test::writeWhisper(ModelStore::legacyWhisper(home), small); }, small, true },
        { "whole in the models home", [&](const fs::path& home) { test::writeWhisper(ModelStore::modelsHome(home), small); },
            small, true },
        { "stopped part way (too few bytes)",
            [&](const fs::path& home) { test::writeWhisper(ModelStore::modelsHome(home), small, 0.8); }, small, false },
        { "stopped part way (a partial file)",
            [&](const fs::path& home) {
                test::writeWhisper(ModelStore::legacyWhisper(home), small);
                // All the model's files are whole here; one byte in a partial file in the cache is
                // enough to refuse it.
                test::writeSparse(small.hubFolders(ModelStore::legacyWhisper(home))->cache / "x.partial", 1);
            },
            small, false },
        { "a half one in the models home, a whole one in Documents",
            [&](const fs::path& home) {
                // The half copy must not end the search, or the whole one in the other folder
                // would be missed.
                test::writeWhisper(ModelStore::modelsHome(home), small, 0.5);
                test::writeWhisper(ModelStore::legacyWhisper(home), small);
            },
            small, true },
        { "a whole Parakeet model in the engine's folder",
            [&](const fs::path&) { test::writeParakeet(*parakeet.weightsURL(), platform::ParakeetVersion::v3, 483); },
            parakeet, true },
        { "nothing on disk", [](const fs::path&) { }, small, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Library holds the record as well as models, so removing it also forgets what the
        // previous case recorded.
        fs::remove_all(env.home() / "Library");
        fs::remove_all(env.home() / "Documents");
        c.arrange(env.home());
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(DownloadedModels::backfill(c.model, env.home(), local), c.recorded);
        auto log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(DownloadedModels::recorded(record).contains(c.model.id), c.recorded);
        EXPECT_EQ(log.find(c.model.id + ": on disk from before Velmot kept a record of its downloads \u2014 recorded now\n")
                != std::string::npos,
            c.recorded)
            << log;
        if (!c.recorded)
            continue;
        // Already recorded: not again, nothing logged.
        ::testing::internal::CaptureStderr();
        // False means that nothing new was recorded, not that the model is missing.
        EXPECT_FALSE(DownloadedModels::backfill(c.model, env.home(), local));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }

    // An evicted file keeps a whole model from being claimed.
    fs::remove_all(env.home() / "Library");
    test::writeWhisper(ModelStore::modelsHome(env.home()), small);
    // Every byte count is right, yet one file reported as not local, the small config, is enough
    // to refuse the model.
    EXPECT_FALSE(DownloadedModels::backfill(small, env.home(), [](const fs::path& file) { return file.filename() != "config.json"; }));
    // This model has no weights folder, so there is nothing to claim even when each file counts as
    // local.
    EXPECT_FALSE(DownloadedModels::backfill(*ModelRegistry::find("omlx:qwen"), env.home(), local));
}

TEST_F(DownloadedModelsTest, weightsUnderAGivenSupportFolder)
{
    // The paths are worked out from this folder alone; it does not have to exist. Whisper models
    // go below the application's own folder in it, Parakeet models into the engine's.
    fs::path support = "/other/Application Support";
    EXPECT_EQ(DownloadedModels::weights(*ModelRegistry::find("whisper-base.en"), support),
        ModelStore::whisperRepository(support / "Velmot/Models") / "openai_whisper-base.en");
    EXPECT_EQ(DownloadedModels::weights(*ModelRegistry::find("parakeet-tdt-0.6b-v2"), support),
        ModelStore::parakeetModels(support) / "parakeet-tdt-0.6b-v2");
    EXPECT_FALSE(DownloadedModels::weights(*ModelRegistry::find("omlx:qwen"), support));
}

} // namespace
} // namespace velmot
