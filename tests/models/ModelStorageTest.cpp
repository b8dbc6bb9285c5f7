/*
 * Checks how a model's state is judged from the files on disk, and how weights are removed and the
 * models home is prepared. A shared fixture provides the simulated environment and the paths, and
 * tests write sparse files of chosen sizes, so large models cost little room. The bytes found,
 * together with signs of a download in transit or a file evicted to cloud storage, decide whether
 * a model is whole and what fraction to show. Injected file faults show what remains after a step
 * fails.
 */
#include "models/ModelFixtures.hpp"
#include "velmot/models/DownloadedModels.hpp"
#include "velmot/models/ModelRegistry.hpp"
#include "velmot/platform/Error.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <gtest/gtest.h>

namespace velmot {
namespace {

namespace fs = std::filesystem;
using platform::FileOp;
using platform::UbiquitousStatus;
using test::kMB;

// The members are public because the case functions reach them through a ModelStorageTest
// reference from within a derived test class, where protected access would not compile. Their
// order matters too: the environment comes first, as the paths after it depend on its home, and
// `weights` needs `base`.
class ModelStorageTest : public ::testing::Test {
public:
    platform::sim::SimEnvironment env;
    fs::path modelsHome = ModelStore::modelsHome(env.home());
    TranscriptionModel base = *ModelRegistry::find("whisper-base.en");
    TranscriptionModel parakeet = *ModelRegistry::find("parakeet-tdt-0.6b");
    fs::path weights = *base.weightsURL();
};

TEST_F(ModelStorageTest, wholenessAndFractionOverTheFilesOnDisk)
{
    // A fraction is expected while a download is part way. It is absent when nothing has arrived,
    // when the model is whole, and when a file is evicted.
    struct Case {
        const char* name;
        std::function<void(ModelStorageTest&)> arrange;
        bool whole;
        std::optional<double> fraction;
    };
    // Must stay a constant expression, since the case functions below read it without capturing
    // it. In the half case the fixture writes four bytes more than half, hence the 4 / size added
    // there.
    const int64_t size = 145 * kMB;
    const Case cases[] = {
        { "nothing yet", [](ModelStorageTest&) { }, false, std::nullopt },
        { "empty weights folder", [](ModelStorageTest& t) { fs::create_directories(t.weights); }, false, std::nullopt },
        { "every file at full size", [](ModelStorageTest& t) { test::writeWhisper(t.modelsHome, t.base); }, true,
            std::nullopt },
        { "exactly 90 %",
            [](ModelStorageTest& t) { test::writeSparse(t.weights / "weights.bin", 145 * kMB * 9 / 10); }, true,
            std::nullopt },
        { "half of it", [](ModelStorageTest& t) { test::writeWhisper(t.modelsHome, t.base, 0.5); }, false,
            0.5 + 4.0 / static_cast<double>(size) },
        { "a partial file in transit",
            [](ModelStorageTest& t) {
                test::writeSparse(t.weights / "weights.bin", size / 2);
                // The bytes add up to one and a half times the size, yet the model is not whole
                // while a ".partial" file is there, and the fraction stops at 0.99.
                test::writeSparse(t.weights / "more.bin.partial", size);
            },
            false, 0.99 },
        { "an incomplete download record counts in the cache",
            [](ModelStorageTest& t) {
                test::writeSparse(t.weights / "weights.bin", size / 10);
                // A tenth in the weights and a tenth in the cache make 0.2, so both folders are
                // counted.
                test::writeSparse(t.base.hubFolders(t.modelsHome)->cache / "blob.incomplete", size / 10);
            },
            false, 0.2 },
        { "a capital extension is no transit",
            [](ModelStorageTest& t) { test::writeSparse(t.weights / "weights.PARTIAL", size); }, true,
            std::nullopt },
        { "evicted to cloud storage (dataless)",
            [](ModelStorageTest& t) {
                test::writeWhisper(t.modelsHome, t.base);
                t.env.files().setDataless(t.weights / "config.json");
            },
            false, std::nullopt },
        { "evicted to cloud storage (not downloaded)",
            [](ModelStorageTest& t) {
                test::writeWhisper(t.modelsHome, t.base);
                t.env.files().setUbiquitousStatus(t.weights / "config.json", UbiquitousStatus::notDownloaded);
            },
            false, std::nullopt },
        { "a current cloud file is local",
            [](ModelStorageTest& t) {
                test::writeWhisper(t.modelsHome, t.base);
                t.env.files().setUbiquitousStatus(t.weights / "config.json", UbiquitousStatus::current);
            },
            true, std::nullopt },
        { "the tokenizer folder is not counted",
            [](ModelStorageTest& t) {
                test::writeSparse(t.weights / "weights.bin", size / 2);
                // A whole model's worth of bytes in the tokenizer folder changes nothing: the
                // fraction stays at the half that the weights hold.
                test::writeSparse(t.base.hubFolders(t.modelsHome)->tokenizer / "tokenizer.bin", size);
            },
            false, 0.5 },
        { "a link is not followed",
            [](ModelStorageTest& t) {
                test::writeSparse(t.env.home() / "elsewhere.bin", size);
                fs::create_directories(t.weights);
                // Followed, the link would make the model whole. Left alone, the folder counts as
                // empty and gives no fraction.
                fs::create_symlink(t.env.home() / "elsewhere.bin", t.weights / "weights.bin");
            },
            false, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one environment, so the files of the case before are cleared first; the
        // link's target lies outside Library and needs its own removal.
        fs::remove_all(env.home() / "Library");
        fs::remove(env.home() / "elsewhere.bin");
        c.arrange(*this);
        EXPECT_EQ(base.isWhole(env.files()), c.whole);
        auto fraction = base.downloadedFraction(env.files());
        ASSERT_EQ(fraction.has_value(), c.fraction.has_value());
        if (fraction) {
            EXPECT_NEAR(*fraction, *c.fraction, 1e-9);
        }
        // The cloud marks were set through the simulated file system, and deleting the files
        // directly does not go through it, so they are taken back by hand before the next case.
        env.files().setDataless(weights / "config.json", false);
        env.files().setUbiquitousStatus(weights / "config.json", std::nullopt);
    }
}

// The rule the record's backfill and a model move apply to what they measured.
TEST(ModelWholeness, anArrivalIsWholeFromNinetyPercentWithNothingInTransitOrEvicted)
{
    struct Case {
        const char* name;
        TranscriptionModel::Arrival arrival;
        bool whole;
    };
    // For a model of 100 MB the limit is 90 MB, and it is inclusive. The two flags are, in order,
    // a file in transit and a file evicted; either one overrules the byte count.
    const Case cases[] = {
        { "exactly 90 %", { 90 * kMB }, true },
        { "a byte short of 90 %", { 90 * kMB - 1 }, false },
        { "more than the size", { 120 * kMB }, true },
        { "all of it but a file in transit", { 100 * kMB, true, false }, false },
        { "all of it but a file evicted", { 100 * kMB, false, true }, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TranscriptionModel::isWhole(100, c.arrival), c.whole);
    }
}

TEST_F(ModelStorageTest, aParakeetModelIsMeasuredInTheEnginesFolder)
{
    fs::path folder = *parakeet.weightsURL();
    // The path must be the one the speech engine uses by default, or a model would be looked for
    // where the engine does not keep it.
    EXPECT_EQ(folder, env.speech().defaultModelsDirectory(platform::ParakeetVersion::v3));
    EXPECT_FALSE(parakeet.isDownloaded());
    test::writeParakeet(folder, platform::ParakeetVersion::v3, 483);
    EXPECT_TRUE(parakeet.isDownloaded());
    EXPECT_TRUE(parakeet.isWhole(env.files()));
    // Empty because the model is whole, whereas the last check below is empty because the engine
    // has no files to measure.
    EXPECT_FALSE(parakeet.downloadedFraction(env.files()));
    auto omlx = *ModelRegistry::find("omlx:qwen");
    EXPECT_FALSE(omlx.isDownloaded());
    EXPECT_FALSE(omlx.isWhole(env.files()));
    EXPECT_FALSE(omlx.downloadedFraction(env.files()));
}

TEST_F(ModelStorageTest, arrivingSkipsWhatItCannotRead)
{
    test::writeSparse(weights / ".hidden", 10);
    test::writeSparse(weights / "sub/deeper/file.bin", 20);
    test::writeSparse(weights / "locked/file.bin", 40);
    fs::create_symlink(weights / "sub", weights / "linked");
    // The folder cannot be listed, so its 40 bytes are passed over and the rest is still counted.
    env.files().faults().fail(weights / "locked", FileOp::list, EACCES);
    const fs::path folders[] = { weights, env.home() / "missing" };
    auto arrival = TranscriptionModel::arriving(folders, [](const fs::path&) { return true; });
    // 10 hidden bytes and 20 nested ones make 30. Following the link would count the 20 twice and
    // give 50; the missing folder adds nothing.
    EXPECT_EQ(arrival, (TranscriptionModel::Arrival { 30, false, false }));
    // The second argument answers whether a file is local. One file for which it says no marks the
    // whole arrival as evicted.
    arrival = TranscriptionModel::arriving(folders, [](const fs::path& file) { return file.filename() != ".hidden"; });
    EXPECT_TRUE(arrival.evicted);
}

TEST_F(ModelStorageTest, isLocal)
{
    auto file = env.home() / "file.bin";
    EXPECT_FALSE(TranscriptionModel::isLocal(file, env.files())); // cannot be stat'ed
    test::writeSparse(file, 1'000'000);
    EXPECT_TRUE(TranscriptionModel::isLocal(file, env.files())); // sparse is local
    env.files().setUbiquitousStatus(file, UbiquitousStatus::downloaded);
    EXPECT_TRUE(TranscriptionModel::isLocal(file, env.files()));
    env.files().setUbiquitousStatus(file, UbiquitousStatus::notDownloaded);
    EXPECT_FALSE(TranscriptionModel::isLocal(file, env.files()));
    // The status is cleared first, so that the result below rests on the dataless mark alone.
    env.files().setUbiquitousStatus(file, std::nullopt);
    env.files().setDataless(file);
    EXPECT_FALSE(TranscriptionModel::isLocal(file, env.files()));
}

TEST_F(ModelStorageTest, removeWeightsTakesTheModelOutOfTheRecord)
{
    auto record = DownloadedModels::url();
    // A second model in the record shows at the end that removal takes out one entry and keeps the
    // others.
    DownloadedModels::add("whisper-small.en", record);
    DownloadedModels::add(base.id, record);
    auto before = test::readText(record);

    // Not on disk: nothing changes, not even the record.
    base.removeWeights();
    EXPECT_EQ(test::readText(record), before);

    test::writeWhisper(modelsHome, base);
    // Fails once. The entry must still be in the record afterwards: it goes after the folder is
    // gone, or weights left on disk would no longer be recorded as ours.
    env.files().faults().fail(weights, FileOp::remove, EACCES, 1);
    EXPECT_THROW(base.removeWeights(), PosixError);
    EXPECT_TRUE(fs::exists(weights));
    EXPECT_TRUE(DownloadedModels::recorded(record).contains(base.id));

    base.removeWeights();
    EXPECT_FALSE(fs::exists(weights));
    EXPECT_TRUE(fs::exists(base.hubFolders(modelsHome)->cache)); // the next download reuses them
    EXPECT_TRUE(fs::exists(base.hubFolders(modelsHome)->tokenizer));
    EXPECT_EQ(DownloadedModels::recorded(record), (std::set<std::string> { "whisper-small.en" }));
}

TEST_F(ModelStorageTest, prepareMakesTheModelsHomeAndExcludesItFromBackups)
{
    // The single fault makes the first call throw and leave no folder behind; the same call then
    // succeeds, so a failed preparation can simply be repeated.
    env.files().faults().fail(modelsHome, FileOp::create, EACCES, 1);
    EXPECT_THROW(ModelStore::prepare(env.home(), env.files()), PosixError);
    EXPECT_FALSE(fs::exists(modelsHome));
    EXPECT_EQ(ModelStore::prepare(env.home(), env.files()), modelsHome);
    EXPECT_TRUE(fs::is_directory(modelsHome));
    EXPECT_EQ(env.files().excludedFromBackup(modelsHome), true);
    EXPECT_EQ(ModelStore::prepare(env.home(), env.files()), modelsHome); // an existing folder is fine
}

} // namespace
} // namespace velmot
