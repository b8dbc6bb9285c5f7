/*
 * Runs ModelMove against a simulated home to check how recorded Whisper models get from the legacy
 * folder into the models home. A test arranges a Scene, may split the two places over two volumes
 * or replace the move's copy step, runs the move, and then compares its outcomes, the file sizes
 * on both sides, the tries file and the captured log. On one volume the folders are renamed.
 * Across volumes they are copied under temporary names, compared and then renamed into place, and
 * a copy that fails is counted in the tries file, which carries the count from one launch to the
 * next.
 */
#include "models/ModelFixtures.hpp"
#include "velmot/models/DownloadedModels.hpp"
#include "velmot/models/ModelMove.hpp"
#include "velmot/models/ModelRegistry.hpp"
#include "velmot/platform/Error.hpp"
#include "velmot/platform/StateWrites.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"

#include <condition_variable>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <limits>
#include <mutex>
#include <stop_token>
#include <sys/stat.h>

namespace velmot {
namespace {

namespace fs = std::filesystem;
using Outcome = ModelMove::Outcome;
using Outcomes = ModelMove::Outcomes;
using platform::FileOp;

// The ids must stay in the registry: the optionals are dereferenced during static initialization,
// before a test could report a missing model.
const TranscriptionModel kBase = *ModelRegistry::find("whisper-base.en");
const TranscriptionModel kSmall = *ModelRegistry::find("whisper-small.en");
const TranscriptionModel kLarge = *ModelRegistry::find("whisper-large-v3-turbo");

// A scratch home with a legacy Whisper folder and a models home.
struct Scene {
    // The stop flag is shared by the whole process. Resetting it here keeps a test that sets it
    // from holding back writes in later tests, even when an assertion returns early.
    ~Scene() { platform::StateWrites::stopped.store(false); }

    // The model recorded as Velmot's, with `share` of it in the legacy folder.
    void recordInLegacy(const TranscriptionModel& model, double share = 1.0)
    {
        test::writeWhisper(legacy, model, share);
        DownloadedModels::add(model.id, DownloadedModels::url());
    }

    // Gives a fresh move with the default copy, as a new launch would have. Tests that need
    // another copy replace the `copy` member of the result before they run it.
    ModelMove move() { return ModelMove(env.home(), env.files()); }

    // Runs the move with standard error captured into `log`.
    Outcomes run(const ModelMove& move)
    {
        ::testing::internal::CaptureStderr();
        // The log is replaced by each run, so checks after a second run see that run's output
        // alone. GoogleTest allows one capture of standard error at a time, so this cannot be
        // called while a test holds its own capture.
        auto outcomes = move.run();
        log = ::testing::internal::GetCapturedStderr();
        return outcomes;
    }
    Outcomes run() { return run(move()); }

    // The legacy folder and the models home on two volumes, the models home with `free` bytes.
    void twoVolumes(std::optional<int64_t> free)
    {
        // The models home lies inside the home, so the deeper setting has to win over the one for
        // the home. It is put on the parent folder because the models home itself need not exist
        // before the move makes it.
        env.files().setVolume(env.home(), 1);
        env.files().setVolume(modelsHome.parent_path(), 2);
        env.files().setAvailable(modelsHome.parent_path(), free);
    }

    std::string tries() const { return test::readText(ModelMove::triesFile(modelsHome)); }

    // Nothing of the model in the models home (temporary copies included), and the legacy tree
    // as it was.
    void expectUntouched(const TranscriptionModel& model, const std::map<std::string, int64_t>& legacyBefore)
    {
        // A model is three folders, and each has a temporary neighbour while it is copied:
        // "openai_whisper-base.en" is written as ".openai_whisper-base.en.moving" in the same
        // parent, which lets the last step be a rename within one volume.
        auto target = *model.hubFolders(modelsHome);
        for (const auto& folder : { target.weights, target.cache, target.tokenizer }) {
            EXPECT_FALSE(test::present(folder)) << folder;
            EXPECT_FALSE(test::present(folder.parent_path() / ("." + folder.filename().string() + ".moving")));
        }
        // Compares relative paths and sizes over the whole legacy tree, so a missing, added or
        // shortened file of a different model shows as well.
        EXPECT_EQ(test::fileSizes(legacy), legacyBefore);
    }

    // Must stay the first field: the two paths below are initialized from its home, and it has to
    // outlive them.
    platform::sim::SimEnvironment env;
    fs::path legacy = ModelStore::legacyWhisper(env.home());
    fs::path modelsHome = ModelStore::modelsHome(env.home());
    std::string log;
};

// Copies like the default, but the weights only part way: the volume goes away after one file.
void copyCutShort(const fs::path& from, const fs::path& to, std::stop_token)
{
    // The weights and the cache folder carry the same variant name, so the name alone cannot tell
    // them apart; the cache is the one whose parent is "download". Just the base model's name is
    // matched, so with this copy other models still come across whole.
    bool weights = from.filename() == kBase.whisperModelID && from.parent_path().filename() != "download";
    if (!weights) {
        fs::copy(from, to, fs::copy_options::recursive);
        return;
    }
    // One file is left at the destination before the throw, so a caller that does not clear its
    // temporary copy is found out by expectUntouched.
    fs::create_directories(to);
    fs::copy(from / "config.json", to / "config.json");
    throw PosixError("copy " + from.string(), EIO);
}

TEST(ModelMoveTest, aRecordedModelMovesWithItsFoldersOnOneVolume)
{
    Scene s;
    s.recordInLegacy(kBase);
    test::writeWhisper(s.legacy, kSmall); // another application's: not recorded
    auto source = *kBase.hubFolders(s.legacy);
    // Taken before the run, as the move empties the source.
    auto expected = test::fileSizes(source.weights);

    EXPECT_EQ(s.run(), (Outcomes { { "whisper-base.en", Outcome::moved } }));
    auto target = *kBase.hubFolders(s.modelsHome);
    EXPECT_EQ(test::fileSizes(target.weights), expected);
    EXPECT_TRUE(test::present(target.cache / "config.json.metadata"));
    EXPECT_TRUE(test::present(target.tokenizer / "tokenizer.json"));
    EXPECT_FALSE(test::present(source.weights));
    EXPECT_FALSE(test::present(source.cache));
    EXPECT_FALSE(test::present(source.tokenizer));
    EXPECT_TRUE(test::present(kSmall.hubFolders(s.legacy)->weights));
    EXPECT_EQ(s.env.files().excludedFromBackup(s.modelsHome), true);
    // A rename within one volume counts no try, so the file is not even made. After a successful
    // copy across volumes it exists and holds "{}".
    EXPECT_FALSE(test::present(ModelMove::triesFile(s.modelsHome)));
    EXPECT_EQ(s.log, "");

    // The next launch finds the target and does nothing.
    EXPECT_TRUE(s.run().empty());
}

TEST(ModelMoveTest, whatIsNotWholeNotOursOrDoesNotFitStays)
{
    // Empty outcomes mean the move passes over the model without a word, as for one that is not
    // recorded or not there. A model that is there but has to stay is listed with its reason.
    struct Case {
        const char* name;
        std::function<void(Scene&)> arrange;
        Outcomes outcomes;
    };
    const Case cases[] = {
        { "not recorded", [](Scene& s) { test::writeWhisper(s.legacy, kBase); }, {} },
        { "recorded, not on this Mac", [](Scene&) { DownloadedModels::add(kBase.id, DownloadedModels::url()); }, {} },
        { "a file only in cloud storage",
            [](Scene& s) {
                s.recordInLegacy(kBase);
                s.env.files().setDataless(kBase.hubFolders(s.legacy)->weights / "config.json");
            },
            { { kBase.id, Outcome::evicted } } },
        { "the tokenizer only in cloud storage",
            [](Scene& s) {
                s.recordInLegacy(kBase);
                s.env.files().setUbiquitousStatus(
                    kBase.hubFolders(s.legacy)->tokenizer / "tokenizer.json", platform::UbiquitousStatus::notDownloaded);
            },
            { { kBase.id, Outcome::evicted } } },
        { "weights folder empty",
            [](Scene& s) {
                // The folder exists but holds nothing, which makes the model partial and not
                // absent.
                fs::create_directories(kBase.hubFolders(s.legacy)->weights);
                DownloadedModels::add(kBase.id, DownloadedModels::url());
            },
            { { kBase.id, Outcome::partial } } },
        { "half there", [](Scene& s) { s.recordInLegacy(kBase, 0.5); }, { { kBase.id, Outcome::partial } } },
        { "a download in transit",
            [](Scene& s) {
                s.recordInLegacy(kBase);
                // The weights are all there, yet one ".incomplete" file in the cache is enough to
                // call the model partial, because a download may still be writing.
                test::writeSparse(kBase.hubFolders(s.legacy)->cache / "blob.incomplete", 10);
            },
            { { kBase.id, Outcome::partial } } },
        { "another variant loads the same tokenizer",
            [](Scene& s) {
                s.recordInLegacy(kLarge);
                // The turbo variant takes its tokenizer from "whisper-large-v3", and so does this
                // neighbour. Moving the tokenizer folder would take it away from the neighbour, so
                // the whole model stays.
                test::writeSparse(ModelStore::whisperRepository(s.legacy) / "openai_whisper-large-v3/weights.bin", 1000);
            },
            { { kLarge.id, Outcome::shared } } },
        { "across volumes with room for the model but not a fifth again",
            [](Scene& s) {
                s.recordInLegacy(kBase);
                // The move asks for the model's size and a fifth more: 145 MB * 6 / 5 is 174 MB,
                // and this is one byte less. The test of the compared copy gives exactly 174 MB
                // and succeeds.
                s.twoVolumes(145 * test::kMB * 6 / 5 - 1);
            },
            { { kBase.id, Outcome::noRoom } } },
        { "across volumes with no free-space figure",
            [](Scene& s) {
                s.recordInLegacy(kBase);
                // An unknown amount of free space is handled like too little, so no copy is begun
                // on a guess.
                s.twoVolumes(std::nullopt);
            },
            { { kBase.id, Outcome::noRoom } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new scene for each case keeps files, marks and volumes of one case out of the next.
        Scene s;
        c.arrange(s);
        auto before = test::fileSizes(s.legacy);
        EXPECT_EQ(s.run(), c.outcomes);
        // Both models that the cases use are checked each time; for the one a case did not
        // arrange, this shows that nothing was made up in the models home.
        s.expectUntouched(kBase, before);
        s.expectUntouched(kLarge, before);
        EXPECT_FALSE(test::present(ModelMove::triesFile(s.modelsHome))); // no try counted
        EXPECT_EQ(s.log, "");
    }
}

TEST(ModelMoveTest, aHiddenNeighbourIsNoVariantAndAWholeModelNeedsOnlyNinetyPercent)
{
    Scene s;
    s.recordInLegacy(kLarge, 0.9);
    // Differs from the neighbour that blocks the move in the table above by its leading dot alone.
    // Hidden folders are not taken for variants, so the tokenizer counts as unshared and moves
    // along.
    fs::create_directories(ModelStore::whisperRepository(s.legacy) / ".openai_whisper-large-v3");
    EXPECT_EQ(s.run(), (Outcomes { { kLarge.id, Outcome::moved } }));
    EXPECT_TRUE(test::present(kLarge.hubFolders(s.modelsHome)->tokenizer));
}

TEST(ModelMoveTest, acrossVolumesTheCopyIsComparedBeforeItIsMovedIntoPlace)
{
    Scene s;
    s.recordInLegacy(kBase);
    // Exactly the 174 MB that a model of 145 MB needs, so the limit itself is enough.
    s.twoVolumes(145 * test::kMB * 6 / 5);
    auto source = *kBase.hubFolders(s.legacy);
    auto expected = test::fileSizes(source.weights);
    std::vector<std::string> copied;
    auto move = s.move();
    move.copy = [&](const fs::path& from, const fs::path& to, std::stop_token) {
        // Records the destination names, which show both the temporary naming and the order: the
        // tokenizer, then the cache, then the weights, the last two under the same name. With the
        // weights last, their presence in the models home means the other folders came before
        // them.
        copied.push_back(to.filename().string());
        fs::copy(from, to, fs::copy_options::recursive);
    };
    EXPECT_EQ(s.run(move), (Outcomes { { kBase.id, Outcome::moved } }));
    EXPECT_EQ(copied,
        (std::vector<std::string> { ".whisper-base.en.moving", ".openai_whisper-base.en.moving", ".openai_whisper-base.en.moving" }));
    EXPECT_EQ(test::fileSizes(kBase.hubFolders(s.modelsHome)->weights), expected);
    EXPECT_FALSE(test::present(source.weights));
    EXPECT_FALSE(test::present(source.tokenizer));
    EXPECT_EQ(s.tries(), "{}"); // the count went with the success
    EXPECT_EQ(s.log, "");
}

// The default copy across volumes keeps a sparse model sparse, as a clone would: only the bytes
// that hold data take room at the destination, and every byte reads as before.
TEST(ModelMoveTest, acrossVolumesTheDefaultCopyKeepsTheHolesOfASparseModel)
{
    Scene s;
    s.recordInLegacy(kBase);
    auto source = *kBase.hubFolders(s.legacy);
    const auto weight = source.weights / "AudioEncoder.mlmodelc/weights/weight.bin";
    const std::string data = "weights in the middle of nothing";
    const std::streamoff at = 64 * test::kMB;
    {
        // Opening for both reading and writing keeps the existing content and length; output alone
        // would truncate the file and lose its holes. The block closes the stream, so the bytes
        // are flushed before the move reads them.
        std::fstream file(weight, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(at);
        file.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    const auto size = fs::file_size(weight);
    // Ample room keeps the free-space check out of the way, so the run reaches the default copy.
    s.twoVolumes(std::numeric_limits<int64_t>::max());
    EXPECT_EQ(s.run(), (Outcomes { { kBase.id, Outcome::moved } })) << s.log;

    const auto moved = kBase.hubFolders(s.modelsHome)->weights / "AudioEncoder.mlmodelc/weights/weight.bin";
    struct stat info {};
    ASSERT_EQ(::stat(moved.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, static_cast<off_t>(size));
    // POSIX systems commonly count st_blocks in units of 512 bytes, whatever the block size of the
    // file system. The file is longer than 64 MB, as data was written at that offset, so taking
    // less than 1 MB proves that the holes were kept.
    EXPECT_LT(info.st_blocks * 512, 1 * test::kMB) << "bytes taken of " << info.st_size;
    std::ifstream file(moved, std::ios::binary);
    // Reads one byte more on either side: 32 bytes of data make a buffer of 34, read from one byte
    // before the data. The 'x' filling makes a read that fails or falls short differ from the
    // expected zeros.
    std::string around(data.size() + 2, 'x');
    file.seekg(at - 1);
    file.read(around.data(), static_cast<std::streamsize>(around.size()));
    EXPECT_EQ(around, std::string(1, '\0') + data + std::string(1, '\0'));
}

TEST(ModelMoveTest, aCopyThatFailsLeavesTheModelWholeWhereItWasAndCountsItsTry)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path&, const fs::path&, std::stop_token)> copy;
        std::string error;
    };
    const Case cases[] = {
        { "cut short part way through the weights", copyCutShort, "Input/output error" },
        { "sizes that differ",
            [](const fs::path& from, const fs::path& to, std::stop_token) {
                // This copy returns normally with one file cut or stretched to 999 bytes, so
                // nothing but the comparison of sizes can reject it.
                fs::copy(from, to, fs::copy_options::recursive);
                if (fs::exists(to / "config.json"))
                    fs::resize_file(to / "config.json", 999);
            },
            "The file couldn't be saved." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        s.recordInLegacy(kBase);
        s.twoVolumes(1'000'000'000);
        auto before = test::fileSizes(s.legacy);
        auto move = s.move();
        move.copy = c.copy;
        EXPECT_EQ(s.run(move), (Outcomes { { kBase.id, Outcome::failed } }));
        s.expectUntouched(kBase, before);
        EXPECT_EQ(s.tries(), R"({"whisper-base.en":1})");
        EXPECT_NE(s.log.find(" whisper-base.en stays in ~/Documents and downloads again when used: "), std::string::npos)
            << s.log;
        // The reason ends the log line: the system's text for a copy that threw EIO, a general one
        // for sizes that differ.
        EXPECT_NE(s.log.find(c.error + "\n"), std::string::npos) << s.log;
    }
}

TEST(ModelMoveTest, threeFailedCopiesAndTheModelIsLeftWhereItIs)
{
    Scene s;
    s.recordInLegacy(kBase);
    s.twoVolumes(1'000'000'000);
    int copies = 0;
    // One move object serves all launches here; what tells them apart is the count on disk, which
    // each run reads and raises.
    auto failing = s.move();
    failing.copy = [&](const fs::path& from, const fs::path& to, std::stop_token stop) {
        ++copies;
        copyCutShort(from, to, stop);
    };
    for (int launch = 1; launch <= 3; ++launch) {
        SCOPED_TRACE(launch);
        EXPECT_EQ(s.run(failing), (Outcomes { { kBase.id, Outcome::failed } }));
        EXPECT_EQ(s.tries(), R"({"whisper-base.en":)" + std::to_string(launch) + "}");
        bool last = launch == 3;
        // The first two failures promise another attempt by leaving this phrase out; the third,
        // which uses up the tries, has to say it.
        EXPECT_EQ(s.log.find("when used, and is not copied again: ") != std::string::npos, last) << s.log;
    }
    int copiesBefore = copies;
    // A model that has used its tries is left out of the outcomes altogether, and is not reported
    // as failed again.
    EXPECT_TRUE(s.run(failing).empty()); // the fourth launch begins no copy
    EXPECT_EQ(copies, copiesBefore);
    // The default copy would succeed here, so the empty result shows that the count decides and
    // not the way of copying.
    EXPECT_TRUE(s.run().empty());
    EXPECT_TRUE(test::present(kBase.hubFolders(s.legacy)->weights));
}

TEST(ModelMoveTest, aLaterLaunchThatSucceedsRemovesTheCount)
{
    Scene s;
    s.recordInLegacy(kBase);
    s.recordInLegacy(kSmall);
    s.twoVolumes(2'000'000'000);
    auto failing = s.move();
    // This copy fails for the base model alone. The small one coming after it still moves, which
    // shows that one failure does not end the run.
    failing.copy = copyCutShort;
    EXPECT_EQ(s.run(failing), (Outcomes { { kBase.id, Outcome::failed }, { kSmall.id, Outcome::moved } }));
    EXPECT_EQ(s.tries(), R"({"whisper-base.en":1})");
    // The small model is not listed again, since it is already in the models home.
    EXPECT_EQ(s.run(), (Outcomes { { kBase.id, Outcome::moved } }));
    EXPECT_EQ(s.tries(), "{}");
    EXPECT_TRUE(s.run().empty());
}

TEST(ModelMoveTest, aBrokenTriesFileReadsAsEmpty)
{
    // Each of these must read as no tries at all, so that the failure below writes 1. Reading "3"
    // as a number would give the model up without a copy, and cutting 2.5 down to 2 would write 3.
    const char* broken[] = { "not json", "[1]", R"({"whisper-base.en":"3"})", R"({"whisper-base.en":2.5})" };
    for (const char* bytes : broken) {
        SCOPED_TRACE(bytes);
        Scene s;
        s.recordInLegacy(kBase);
        s.twoVolumes(1'000'000'000);
        test::writeText(ModelMove::triesFile(s.modelsHome), bytes);
        auto failing = s.move();
        failing.copy = copyCutShort;
        EXPECT_EQ(s.run(failing), (Outcomes { { kBase.id, Outcome::failed } }));
        EXPECT_EQ(s.tries(), R"({"whisper-base.en":1})");
    }
}

TEST(ModelMoveTest, theTriesFileIsNotWrittenOnceTheUninstallerHasBegun)
{
    Scene s;
    s.recordInLegacy(kBase);
    s.twoVolumes(1'000'000'000);
    // Set after the model is recorded, so it bears on the run alone. The move still tries and
    // fails as usual; what the flag holds back is the write of the count. The scene's destructor
    // clears it.
    platform::StateWrites::stopped.store(true);
    auto failing = s.move();
    failing.copy = copyCutShort;
    EXPECT_EQ(s.run(failing), (Outcomes { { kBase.id, Outcome::failed } }));
    EXPECT_FALSE(test::present(ModelMove::triesFile(s.modelsHome)));
}

TEST(ModelMoveTest, aSourceThatCannotBeRemovedStaysAndTheMoveCounts)
{
    Scene s;
    s.recordInLegacy(kBase);
    s.twoVolumes(1'000'000'000);
    auto source = kBase.hubFolders(s.legacy)->weights;
    // The source is removed after the copy is in place, so a failure here leaves the model in two
    // places and loses nothing. That is why the outcome is still moved, with a line in the log.
    s.env.files().faults().fail(source, FileOp::remove, EACCES);
    EXPECT_EQ(s.run(), (Outcomes { { kBase.id, Outcome::moved } }));
    EXPECT_NE(s.log.find(" whisper-base.en: could not remove " + source.string() + "\n"), std::string::npos) << s.log;
    EXPECT_TRUE(test::present(source));
    EXPECT_TRUE(test::present(kBase.hubFolders(s.modelsHome)->weights));
}

TEST(ModelMoveTest, aRenameThatFailsKeepsTheRenamesAlreadyDone)
{
    Scene s;
    s.recordInLegacy(kBase);
    auto source = *kBase.hubFolders(s.legacy);
    auto target = *kBase.hubFolders(s.modelsHome);
    // The fault sits on the destination of the weights and strikes once, so the tokenizer and the
    // cache are renamed first and the second run can finish.
    s.env.files().faults().fail(target.weights, FileOp::rename, EIO, 1);
    EXPECT_EQ(s.run(), (Outcomes { { kBase.id, Outcome::failed } }));
    EXPECT_TRUE(test::present(target.tokenizer));
    EXPECT_TRUE(test::present(target.cache));
    EXPECT_FALSE(test::present(target.weights));
    // The weights in the legacy folder are what lets the next launch take the model up again,
    // although its tokenizer and cache are already gone from there.
    EXPECT_TRUE(test::present(source.weights));
    // The next launch moves the rest.
    EXPECT_EQ(s.run(), (Outcomes { { kBase.id, Outcome::moved } }));
    EXPECT_TRUE(test::present(target.weights));
}

TEST(ModelMoveTest, sizesAndFiles)
{
    Scene s;
    auto folder = s.env.home() / "tree";
    test::writeSparse(folder / ".hidden", 3);
    test::writeSparse(folder / "a/b.bin", 5);
    fs::create_directories(folder / "empty");
    fs::create_symlink(folder / "a/b.bin", folder / "link.bin");
    // Keys are paths relative to the folder. Hidden files count; the empty folder and the link
    // leave no entry, though the link leads to a file of 5 bytes.
    EXPECT_EQ(ModelMove::sizes(folder), (std::map<std::string, int64_t> { { ".hidden", 3 }, { "a/b.bin", 5 } }));
    auto files = ModelMove::files(folder);
    // Sorted because the order in which a directory lists its entries is not fixed.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<fs::path> { folder / ".hidden", folder / "a/b.bin" }));
    EXPECT_TRUE(ModelMove::sizes(s.env.home() / "missing").empty());

    s.env.files().setVolume(s.env.home() / "one", 1);
    s.env.files().setVolume(s.env.home() / "two", 2);
    s.env.files().setVolume(s.env.home() / "unknown", std::nullopt);
    EXPECT_TRUE(ModelMove::sameVolumeOf(s.env.home() / "one/x", s.env.home() / "one/y", s.env.files()));
    EXPECT_FALSE(ModelMove::sameVolumeOf(s.env.home() / "one", s.env.home() / "two", s.env.files()));
    // An unknown volume is not even the same as itself, so two unknown places are treated as
    // separate volumes.
    EXPECT_FALSE(ModelMove::sameVolumeOf(s.env.home() / "unknown", s.env.home() / "unknown", s.env.files()));
}

TEST(ModelMoveTest, theLaunchMoveRunsOnceInTheBackgroundAndLogsItsOutcomes)
{
    Scene s;
    s.recordInLegacy(kBase);
    s.recordInLegacy(kSmall, 0.5);
    ::testing::internal::CaptureStderr();
    {
        ModelMove::AtLaunch launch(s.move(), s.env.pool());
        EXPECT_FALSE(launch.outcomes());
        // Touching twice and waiting twice must run one move. A second run would find the base
        // model already moved and list the small one alone.
        launch.touch();
        launch.touch();
        launch.wait();
        EXPECT_EQ(launch.outcomes(), (Outcomes { { kBase.id, Outcome::moved }, { kSmall.id, Outcome::partial } }));
        launch.wait();
    }
    {
        // Waiting begins a move nobody touched; a move with nothing to do logs nothing.
        ModelMove::AtLaunch again(s.move(), s.env.pool());
        again.wait();
        EXPECT_EQ(again.outcomes(), (Outcomes { { kSmall.id, Outcome::partial } }));
    }
    // Ends the capture after both launches are gone, so nothing they write can fall outside it.
    auto log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(" models in ~/Documents: whisper-base.en moved, whisper-small.en partial\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" models in ~/Documents: whisper-small.en partial\n"), std::string::npos) << log;
}

// Quitting during the launch move ends it where it is: the copy under way gives up, no further model
// is begun, waiting for the move and its end return, and nothing is left half copied. A person
// quitting is no failed copy: the model's try is not counted, nothing is logged, and the next
// launch moves it.
TEST(ModelMoveTest, aStopEndsTheLaunchMoveWithoutAHalfCopyOrATry)
{
    struct Road {
        std::string name;
        bool stoppedBeforeLaunch;
        bool copyThrows; // a stopped copy throws, or returns having copied part
    };
    const Road roads[] = {
        { "stoppedWhileTheCopyThrows", false, true },
        { "stoppedWhileTheCopyReturns", false, false },
        { "stoppedBeforeTheMove", true, true },
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        Scene s;
        s.recordInLegacy(kBase);
        s.recordInLegacy(kSmall);
        s.twoVolumes(std::numeric_limits<int64_t>::max());
        // A count of 1 from before makes both mistakes visible: a stop counted as a failure would
        // write 2, and one taken for a success would drop the entry.
        test::writeText(ModelMove::triesFile(s.modelsHome), R"({"whisper-base.en":1})");
        const auto before = test::fileSizes(s.legacy);

        std::stop_source stop;
        std::mutex mutex;
        // The plain std::condition_variable has no wait that takes a stop token; this one has.
        std::condition_variable_any stopped;
        std::promise<void> copying;
        std::vector<std::string> copied;
        auto move = s.move();
        // The tokenizer and cache come across; the weights copy begins, leaves a part, and waits
        // for the stop.
        move.copy = [&](const fs::path& from, const fs::path& to, std::stop_token given) {
            copied.push_back(from.filename().string());
            // Copies come in the order tokenizer, cache, weights, so the third is the weights of
            // the base model.
            if (copied.size() != 3)
                return fs::copy(from, to, fs::copy_options::recursive);
            fs::create_directories(to);
            fs::copy(from / "config.json", to / "config.json");
            // Tells the test's thread that the copy is under way, so the stop falls in the middle
            // of it and not before. A promise can be set once, which holds because the count is 3
            // just once.
            copying.set_value();
            std::unique_lock lock(mutex);
            // The predicate stays false, so a stop request is the one thing that ends this wait.
            stopped.wait(lock, given, [] { return false; });
            // Without the throw the copy returns as if finished, with one file of the weights. The
            // move then has to notice the stop itself, or it would report sizes that differ and
            // count a try.
            if (road.copyThrows)
                throw CancellationError();
        };
        if (road.stoppedBeforeLaunch)
            stop.request_stop();

        ::testing::internal::CaptureStderr();
        std::optional<Outcomes> outcomes;
        {
            // The inner block ends the launch while the mutex, the promise and the list that the
            // copy refers to still exist.
            ModelMove::AtLaunch launch(move, s.env.pool(), stop.get_token());
            launch.touch();
            if (!road.stoppedBeforeLaunch) {
                copying.get_future().wait();
                stop.request_stop();
            }
            launch.wait();
            outcomes = launch.outcomes();
        }
        auto log = ::testing::internal::GetCapturedStderr();

        // The optional must hold an empty list: a move that was ended has outcomes, though none to
        // tell, while an empty optional would fail here.
        EXPECT_EQ(outcomes, Outcomes {});
        EXPECT_EQ(copied.size(), road.stoppedBeforeLaunch ? 0u : 3u) << "a model begun after the stop";
        // Covers the tokenizer and cache copies too: both were complete under their temporary
        // names when the stop came, and must be cleared with the partial weights.
        s.expectUntouched(kBase, before);
        s.expectUntouched(kSmall, before);
        EXPECT_EQ(s.tries(), R"({"whisper-base.en":1})");
        EXPECT_EQ(log, "");

        // The next launch moves both.
        EXPECT_EQ(s.run(), (Outcomes { { kBase.id, Outcome::moved }, { kSmall.id, Outcome::moved } })) << s.log;
    }
}

} // namespace
} // namespace velmot
