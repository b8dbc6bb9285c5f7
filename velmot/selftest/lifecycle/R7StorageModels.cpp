/*
 * Checks the move of Whisper models from ~/Documents into Velmot's own folder, and how
 * uninstalling, the test for a whole model, the download record and the failure wording deal with
 * models. modelMove lays sample files in a scratch home, records some of them, and runs ModelMove
 * over the same tree again and again; a run starts from what the one before left, so its steps
 * can't be reordered. ModelMove's hooks for volumes, free space, local files and copying are
 * replaced to bring about an eviction, a second volume or a broken copy. The remaining checks each
 * use their own data.
 */
#include "velmot/lifecycle/Uninstall.hpp"
#include "velmot/health/StateRecords.hpp"
#include "velmot/models/DownloadedModels.hpp"
#include "velmot/models/ModelFailure.hpp"
#include "velmot/models/ModelMove.hpp"
#include "velmot/models/ModelRegistry.hpp"
#include "velmot/models/UninstallModels.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/Error.hpp"
#include "velmot/platform/FileSystem.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/ToolRunner.hpp"
#include "velmot/selftest/kit/PrintedTypes.hpp"
#include "velmot/selftest/kit/ScratchFiles.hpp"
#include "velmot/selftest/kit/ScratchScopes.hpp"
#include "velmot/selftest/kit/SelfTest.hpp"
#include "velmot/selftest/lifecycle/R7Storage.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <nlohmann/json.hpp>
#include <stop_token>

namespace velmot {

// Gives the outcomes of a move their printed names. An explicit specialization has to be declared
// before the first use that would instantiate the template, so it stands ahead of the checks.
template <> struct PrintedType<ModelMove::Outcome> {
    static constexpr std::string_view type = "ModelMove.Outcome";
    static std::string_view name(ModelMove::Outcome outcome) { return ModelMove::name(outcome); }
};

namespace r7 {

namespace fs = std::filesystem;

namespace {

using Outcome = ModelMove::Outcome;
using Outcomes = ModelMove::Outcomes;
using Sizes = std::vector<std::map<std::string, int64_t>>;

// The three play different parts in modelMove: base is moved by the first run, small is at first
// evicted and later copied across volumes, and large stays unrecorded until the check on shared
// tokenizers.
constexpr std::string_view kBase = "whisper-base.en";
constexpr std::string_view kSmall = "whisper-small.en";
constexpr std::string_view kLarge = "whisper-large-v3-turbo";

// `bytes` zero bytes at `file`, its folders made first.
void zeros(const fs::path& file, size_t bytes)
{
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    if (error)
        throw PosixError("can't make the folder " + file.parent_path().string(), error.value());
    ScratchFiles::write(file, std::string(bytes, '\0'));
}

// ModelMove is handed nothing but the home and the file system, so this has to be the path it
// looks in itself; otherwise the ids recorded here wouldn't count.
fs::path recordOf(const fs::path& home) { return home / "Library/Application Support/Velmot/downloaded-models.json"; }

// Takes the record's lock for this one read and lets it go on return. Code that reads the ids and
// writes them back must hold the lock over both, as the removal in modelMove does.
std::set<std::string> recordedAt(const fs::path& record)
{
    std::lock_guard lock(DownloadedModels::lock());
    return DownloadedModels::recorded(record);
}

// The three folders of a model below a base, in the order weights, cache, tokenizer.
std::vector<fs::path> folders(const TranscriptionModel& model, const fs::path& base)
{
    auto hub = model.hubFolders(base);
    // A model without hub folders gives an empty list. `there` is then empty as well, which
    // differs from kNone, so such a model can't pass for one whose three folders are gone.
    if (!hub)
        return {};
    return { hub->weights, hub->cache, hub->tokenizer };
}

Sizes sizes(const TranscriptionModel& model, const fs::path& base)
{
    // Keeps one map of file sizes per folder. Equal results mean the same files at the same
    // lengths; the contents aren't compared.
    Sizes found;
    for (const auto& folder : folders(model, base))
        found.push_back(ModelMove::sizes(folder));
    return found;
}

std::vector<bool> there(const TranscriptionModel& model, const fs::path& base)
{
    std::vector<bool> found;
    for (const auto& folder : folders(model, base))
        found.push_back(PrivateFile::somethingAt(folder));
    return found;
}

const std::vector<bool> kNone { false, false, false };

// The half-made copies ModelMove leaves while it works.
std::vector<std::string> staging(const fs::path& folder)
{
    // A folder that is missing or can't be read ends the walk through `error` without throwing,
    // and what was found up to then is returned. With no folder at all that is an empty list,
    // which the checks take as nothing left behind.
    std::vector<std::string> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->path().filename().string().ends_with(".moving"))
            found.push_back(it->path().string());
    return found;
}

// The sample files of a Whisper model in the legacy tree.
void layOut(const TranscriptionModel& model, const fs::path& legacy)
{
    // The result is used without a test, so the model must have hub folders; modelMove passes the
    // three Whisper models it looked up.
    auto hub = *model.hubFolders(legacy);
    // Sparse, so the weights have the model's full nominal length while taking up next to no disk
    // space. The length matters: ModelMove leaves a model in place when too few of its bytes are
    // there.
    SelfTest::sparseFile(hub.weights / "AudioEncoder.mlmodelc/weights/weight.bin", model.sizeMB * 1'000'000);
    zeros(hub.weights / "config.json", 1000);
    zeros(hub.cache / "AudioEncoder.mlmodelc/weights/weight.bin.metadata", 120);
    zeros(hub.tokenizer / "tokenizer.json", 2000);
    zeros(hub.tokenizer / ".cache/huggingface/download/tokenizer.json.metadata", 120);
}

std::string homeRelative(const fs::path& path, const fs::path& home)
{
    // Works on the text of the paths alone and resolves no links, so `home` has to be spelled as
    // it is in `path`. For a home of /h, /h/Documents/a becomes Documents/a.
    return path.lexically_normal().lexically_relative(home).string();
}

bool contains(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

// A move over `home` whose copies go across volumes (no rename), with room to spare.
ModelMove acrossVolumes(const fs::path& home, platform::FileSystem& files)
{
    // `copy` is left as ModelMove sets it, so that a caller can wrap the real one.
    ModelMove move(home, files);
    move.sameVolume = [](const fs::path&, const fs::path&) { return false; };
    move.freeSpace = [](const fs::path&) { return std::optional<int64_t>(std::numeric_limits<int64_t>::max()); };
    return move;
}

} // namespace

// The first run renames base in, the next ones try small through three copies, and then come a run
// with nothing to do and one that must leave large alone. After that the uninstall plan is made
// and carried out on the tree that results.
void modelMove(Checks& checks, Machine& machine)
{
    checks.heading("ModelMove");
    auto& files = machine.platform().fileSystem;
    const ScratchHome move("move");
    const auto& h = move.path();
    auto base = ModelRegistry::find(kBase);
    auto small = ModelRegistry::find(kSmall);
    auto large = ModelRegistry::find(kLarge);
    // What follows dereferences all three, so a missing one is recorded as a failed check and ends
    // the section here.
    if (!base || !small || !large) {
        checks.expect(false, true, "the registry's Whisper models");
        return;
    }

    // The turbo model loads the tokenizer named whisper-large-v3, without "turbo". The check on
    // shared tokenizers further down rests on this.
    std::vector<std::string> tokenizers;
    for (const auto& model : ModelRegistry::shared())
        if (auto name = model.tokenizerName())
            tokenizers.push_back(*name);
    checks.expect(tokenizers, { "whisper-base.en", "whisper-large-v3", "whisper-small.en" },
        "each Whisper model's tokenizer, as the Hub names its folder");

    // Stays empty when there is no weights URL, which fails the check and doesn't skip it. The
    // real home is used here, but just to compare paths: nothing is written there. The closing
    // slash of the prefix keeps out a sibling folder whose name merely begins the same way.
    std::optional<bool> lands;
    if (auto weights = base->weightsURL()) {
        auto prefix = ModelStore::modelsHome(platform::Environment::home()).string() + "/"
            + ModelStore::whisperRepository({}).string() + "/";
        lands = weights->string().starts_with(prefix);
    }
    checks.expect(lands, std::optional<bool>(true), "new downloads land in Velmot's own folder, not ~/Documents");

    const auto legacy = ModelStore::legacyWhisper(h);
    const auto modelsHome = ModelStore::modelsHome(h);
    const auto record = recordOf(h);
    const auto repository = base->hubFolders(legacy)->weights.parent_path();
    for (const auto* model : { &*base, &*small, &*large })
        layOut(*model, legacy);
    // Two files that no run may touch: a model in the same repository folder that isn't on record,
    // and a document that has nothing to do with models.
    const auto tiny = repository / "openai_whisper-tiny/weights.bin";
    const auto notes = h / "Documents/notes.txt";
    zeros(tiny, 1000);
    zeros(notes, 1000);
    DownloadedModels::add(base->id, record);
    DownloadedModels::add(small->id, record);
    // Taken before the first run, since the later comparisons need the original sizes once the
    // originals have gone.
    const auto Sb = sizes(*base, legacy), Ss = sizes(*small, legacy), Sl = sizes(*large, legacy);

    ModelMove first(h, files);
    // Reports small's weight.bin as being in iCloud only. Its config.json and the .metadata files
    // still count as local, so one evicted file has to be enough to hold the whole model back.
    first.isLocal = [](const fs::path& file) {
        return !(file.string().find("small.en") != std::string::npos && file.extension() == ".bin");
    };
    checks.expect(first.run(), Outcomes { { base->id, Outcome::moved }, { small->id, Outcome::evicted } },
        "recorded and on this Mac: moved; recorded with a file in iCloud only: stays; not recorded: not even looked "
        "at");
    checks.expect(std::vector<bool> { sizes(*base, modelsHome) == Sb, there(*base, legacy) == kNone }, { true, true },
        "weights, download records and tokenizer: every file in Velmot's folder, none left in ~/Documents");
    checks.expect(std::vector<bool> { sizes(*small, legacy) == Ss, there(*small, modelsHome) == kNone }, { true, true },
        "the evicted one untouched, nothing of it in Velmot's folder: it downloads fresh when used");
    checks.expect(std::vector<bool> { sizes(*large, legacy) == Sl, PrivateFile::somethingAt(tiny), PrivateFile::somethingAt(notes) }, { true, true, true },
        "the unrecorded one and other apps' files stay where they are");

    const std::set<std::string> both { base->id, small->id };
    auto ours = Uninstall::modelFolders(h, both).first;
    std::vector<bool> listed;
    for (const auto& folder : folders(*small, legacy))
        listed.push_back(contains(ours, homeRelative(folder, h)));
    // The list now holds small's weights, cache and tokenizer, in the order of folders(), and then
    // base's old weights. That gives true, true, false and false: the tokenizer isn't claimed, and
    // base has left ~/Documents although its id is still in `both`.
    listed.push_back(contains(ours, homeRelative(base->hubFolders(legacy)->weights, h)));
    checks.expect(listed, { true, true, false, false },
        "Uninstall then: a recorded model still in ~/Documents is Velmot's, its tokenizer not; a moved one, nothing "
        "there");
    checks.expect(files.excludedFromBackup(modelsHome), std::optional<bool>(true),
        "Velmot's models folder is left out of backups");

    auto cutShort = acrossVolumes(h, files);
    // The capture takes the real copy function before the assignment replaces it. Folders other
    // than small's weights are copied as usual; for the weights a 10-byte file is left in the
    // target before the error, so there is a half copy to clean up.
    cutShort.copy = [small = *small, copy = cutShort.copy](const fs::path& from, const fs::path& to, std::stop_token stop) {
        if (from.filename() != *small.whisperModelID)
            return copy(from, to, stop);
        zeros(to / "config.json", 10);
        throw CocoaError(CocoaError::kFileWriteOutOfSpace);
    };
    checks.expect(cutShort.run(), Outcomes { { small->id, Outcome::failed } },
        "a copy cut short partway through the weights fails the move");
    checks.expect(std::vector<bool> { sizes(*small, legacy) == Ss, there(*small, modelsHome) == kNone,
                      staging(modelsHome).empty() },
        { true, true, true }, "and leaves the model whole in ~/Documents, nothing of it in Velmot's folder, no half copy");

    auto damaging = acrossVolumes(h, files);
    // The real copy runs to its end, and then weight.bin is cut to 5 bytes. No error is thrown, so
    // nothing but comparing sizes can notice the damage.
    damaging.copy = [copy = damaging.copy](const fs::path& from, const fs::path& to, std::stop_token stop) {
        copy(from, to, stop);
        if (auto weights = to / "AudioEncoder.mlmodelc/weights/weight.bin"; PrivateFile::somethingAt(weights))
            zeros(weights, 5);
    };
    auto damaged = damaging.run();
    checks.expect(std::vector<bool> { damaged == Outcomes { { small->id, Outcome::failed } },
                      sizes(*small, legacy) == Ss, there(*small, modelsHome) == kNone },
        { true, true, true }, "a copy whose sizes do not match the original's is not put in place");
    // The cut-short copy and the damaged one make two. The first run found small evicted and began
    // no copy of it, so it adds nothing.
    checks.expect(ModelMove::tries(modelsHome), { { small->id, 2 } }, "each copy begun is counted");

    // The third try for small, with the real copy in place. It must still be allowed after two
    // failures, and its success has to clear the count.
    auto whole = acrossVolumes(h, files).run();
    checks.expect(std::vector<bool> { whole == Outcomes { { small->id, Outcome::moved } },
                      sizes(*small, modelsHome) == Ss, there(*small, legacy) == kNone, staging(modelsHome).empty(),
                      ModelMove::tries(modelsHome).empty() },
        { true, true, true, true, true },
        "the next launch copies it whole, renames it in, then removes the original, and the count goes");

    // Covers the whole scratch home, records included, so a run that added, removed or resized a
    // file anywhere in it would show.
    const auto everything = ModelMove::sizes(h);
    auto again = ModelMove(h, files).run();
    checks.expect(std::vector<bool> { again.empty(), ModelMove::sizes(h) == everything }, { true, true },
        "a second launch finds nothing to do and changes nothing");

    // Large is recorded now, and a folder for the plain large-v3 model appears beside it. Both
    // load the whisper-large-v3 tokenizer, so moving large with its tokenizer would take that away
    // from the other model.
    DownloadedModels::add(large->id, record);
    zeros(repository / "openai_whisper-large-v3/weights.bin", 1000);
    auto sharing = ModelMove(h, files).run();
    checks.expect(std::vector<bool> { sharing == Outcomes { { large->id, Outcome::shared } },
                      sizes(*large, legacy) == Sl },
        { true, true }, "a model whose tokenizer another model in that tree loads stays, with its tokenizer");

    {
        // A home of its own, so that the base model already moved above plays no part. The weights
        // folder is tried empty, then with half the nominal size, then with all of it: for a model
        // of 100 MB that is 0, 50,000,000 and 100,000,000 bytes.
        const ScratchHome gate("gate");
        const auto& g = gate.path();
        DownloadedModels::add(base->id, recordOf(g));
        const auto gateWeights = base->hubFolders(ModelStore::legacyWhisper(g))->weights;
        std::error_code error;
        fs::create_directories(gateWeights, error);
        if (error)
            throw PosixError("can't make the folder " + gateWeights.string(), error.value());
        auto r1 = ModelMove(g, files).run();
        SelfTest::sparseFile(gateWeights / "weight.bin", base->sizeMB * 500'000);
        auto r2 = ModelMove(g, files).run();
        const auto moved = base->hubFolders(ModelStore::modelsHome(g))->weights;
        // Looked up before the third run, which is expected to put the weights there.
        const bool n = PrivateFile::somethingAt(moved);
        SelfTest::sparseFile(gateWeights / "weight.bin", base->sizeMB * 1'000'000);
        auto r3 = ModelMove(g, files).run();
        checks.expect(std::vector<Outcomes> { r1, r2, r3 },
            { { { base->id, Outcome::partial } }, { { base->id, Outcome::partial } }, { { base->id, Outcome::moved } } },
            "a recorded model's folder empty, or half of it there: it stays; all of it: moved");
        checks.expect(std::vector<bool> { !n, PrivateFile::somethingAt(moved / "weight.bin") }, { true, true },
            "nothing of the first two in Velmot's folder");
    }

    {
        const ScratchHome triesHome("tries");
        const auto& t = triesHome.path();
        DownloadedModels::add(base->id, recordOf(t));
        SelfTest::sparseFile(
            base->hubFolders(ModelStore::legacyWhisper(t))->weights / "weight.bin", base->sizeMB * 1'000'000);
        // Counts copies over every launch below, which tells a launch that began a copy and failed
        // from one that never tried.
        int64_t copies = 0;
        auto launch = [&](int64_t free) {
            ModelMove failing(t, files);
            failing.sameVolume = [](const fs::path&, const fs::path&) { return false; };
            failing.freeSpace = [free](const fs::path&) { return std::optional<int64_t>(free); };
            failing.copy = [&copies](const fs::path&, const fs::path&, std::stop_token) {
                ++copies;
                throw CocoaError(CocoaError::kFileWriteUnknown);
            };
            return failing.run();
        };
        // A tenth more than the model's size, where a fifth more is wanted: a model of 100 MB
        // would find 110,000,000 bytes free and need 120,000,000.
        auto tight = launch(base->sizeMB * 1'100'000);
        checks.expect(std::vector<bool> { tight == Outcomes { { base->id, Outcome::noRoom } }, copies == 0 },
            { true, true }, "room on Velmot's volume for the model but not a fifth again: no copy begun, and none counted");
        std::vector<Outcomes> launches;
        for (int i = 0; i < 4; ++i)
            launches.push_back(launch(std::numeric_limits<int64_t>::max()));
        // The fourth launch has to return no outcome at all, not another failure. Three failures
        // also show that the launch without room used up no try; had it been counted, one of them
        // would be missing.
        const Outcomes failed { { base->id, Outcome::failed } };
        checks.expect(launches, { failed, failed, failed, {} },
            "a copy that fails: tried at three launches, then left where it is");
        checks.expect(copies, int64_t { 3 }, "and the fourth begins no copy");
    }

    checks.heading("Uninstall.plan, after the move");
    // Stands for a copy that another app downloads after the move. Base is still on record at this
    // point, so the record alone can't tell whose copy it is; that Velmot's folder already holds
    // the model has to decide it.
    const auto laterCopy = base->hubFolders(legacy)->weights / "config.json";
    zeros(laterCopy, 1000);
    auto [mine, others] = Uninstall::modelFolders(h, both);
    const auto plan = Uninstall::plan(h, 501, mine, others, Uninstall::records());
    // The models are expected in the second row of the plan. If that row is missing, the list
    // stays empty and the check fails without reading past the end.
    std::vector<std::string> modelRow;
    if (plan.items.size() > 1)
        for (const auto& path : plan.items[1].paths)
            modelRow.push_back(homeRelative(path, h));
    checks.expect(modelRow, { "Library/Application Support/Velmot/Models" },
        "Velmot's models folder, whole, and nothing in ~/Documents of the models it moved: what is there now is "
        "another app's");
    const bool tokenizerOffered
        = std::any_of(others.begin(), others.end(), [](const std::string& p) { return p.find("models/openai") != std::string::npos; });
    checks.expect(std::vector<bool> { contains(others, homeRelative(base->hubFolders(legacy)->weights, h)), tokenizerOffered },
        { true, false }, "that later copy is in the unticked row; no tokenizer is offered at all");

    fs::remove_all(base->hubFolders(modelsHome)->weights);
    {
        // One lock is held over both the read and the write, so that an id added in between can't
        // be lost. The record is rewritten just when the id was in it.
        std::lock_guard lock(DownloadedModels::lock());
        auto ids = DownloadedModels::recorded(record);
        if (ids.erase(base->id) > 0)
            DownloadedModels::write(ids, record);
    }
    // With base's weights gone from Velmot's folder, the later copy in ~/Documents would look like
    // a model waiting to be moved if the id were still on record.
    auto afterRemoval = ModelMove(h, files).run();
    checks.expect(std::vector<bool> { recordedAt(record).contains(base->id), !afterRemoval.contains(base->id),
                      PrivateFile::somethingAt(laterCopy) },
        { false, true, true },
        "a model's weights removed: no longer recorded, so the next launch never moves another app's copy in");
    checks.expect(contains(Uninstall::modelFolders(h, recordedAt(record)).first,
                      homeRelative(base->hubFolders(legacy)->weights, h)),
        false, "nor does Uninstall tick it");

    // A copy of the plan, so that ticking the optional row here leaves `plan` as it was. The
    // removal below is run with `plan`, whose optional row is unticked, and this is why the later
    // copy must survive it.
    auto everyPath = plan;
    everyPath.setOptedIn(true);
    std::vector<std::string> refused;
    for (const auto& path : everyPath.paths())
        if (!everyPath.allows(path))
            refused.push_back(path);
    checks.expect(refused, {}, "every path passes the plan's own checks");
    checks.expect(Uninstall::removeFiles(plan), {}, "carried out in the scratch home");
    checks.expect(std::vector<bool> { PrivateFile::somethingAt(modelsHome), PrivateFile::somethingAt(laterCopy), PrivateFile::somethingAt(tiny), PrivateFile::somethingAt(notes) },
        { false, true, true, true }, "Velmot's models are gone; other apps' files stay, the later copy too");
}

void modelOnDisk(Checks& checks, const platform::FileSystem& files, platform::ToolRunner& tools)
{
    checks.heading("TranscriptionModel.isWhole, isLocal");
    const ScratchHome whole("whole");
    const auto& w = whole.path();
    // Together 1,100,100 bytes, well over the 900,000 that whole1MB asks for, so size can't be
    // what fails the second check.
    zeros(w / "w/weight.bin", 1'100'000);
    zeros(w / "w/config.json", 100);
    const std::vector<fs::path> folder { w / "w" };
    // Whole for a model of 1 MB: nothing in transit or evicted, and at least 90 % of its bytes.
    auto whole1MB = [](const TranscriptionModel::Arrival& arrival) {
        return !arrival.inFlight && !arrival.evicted && arrival.bytes >= 900'000;
    };
    auto isLocal = [&files](const fs::path& file) { return TranscriptionModel::isLocal(file, files); };
    checks.expect(whole1MB(TranscriptionModel::arriving(folder, isLocal)), true,
        "every file here and the size reached: whole");
    // Reports weight.bin as evicted while it still has its full length, so a test that went by
    // bytes alone would call the model whole.
    auto evicted = [](const fs::path& file) { return file.filename() != "weight.bin"; };
    checks.expect(whole1MB(TranscriptionModel::arriving(folder, evicted)), false,
        "the weights evicted to iCloud, their size still on the file: not whole");

    // Long but with hardly any blocks allocated, as an evicted file may be too. A test that
    // compared allocated size with length would take it for evicted.
    const auto sparse = w / "sparse.bin";
    SelfTest::sparseFile(sparse, 10'000'000);
    // Text with long runs of nothing in it, which the copying tool's compression stores in far
    // less room than its length.
    const auto plain = w / "plain.txt";
    const auto compressed = w / "compressed.txt";
    ScratchFiles::write(plain, std::string(100'000, 'A') + std::string(1'900'000, '\0'));
    auto copied = tools.run("/usr/bin/ditto", { "--hfsCompression", plain.string(), compressed.string() },
        platform::Stdio::null, platform::Stdio::pipe);
    // A status of -1 means the tool couldn't be started, and that ends the section. A tool that
    // ran and failed isn't stopped here; it shows in the expectations below.
    if (copied.status == -1)
        throw Error("can't run /usr/bin/ditto: " + copied.err);
    auto stored = files.allocatedSize(compressed);
    // Shows that compression really took place: the file is 2,000,000 bytes long and must take up
    // less than half of that. Without this, the check on `compressed` would say nothing about
    // compressed files.
    const bool smaller = stored && *stored < 1'000'000;
    checks.expect(std::vector<bool> { isLocal(w / "w/weight.bin"), isLocal(sparse), smaller, isLocal(compressed),
                      isLocal(w / "gone.bin") },
        { true, true, true, true, false },
        "on disk: local, sparse or compressed to a fraction of its size too; only iCloud or the dataless flag say "
        "evicted");
}

void downloadRecord(Checks& checks)
{
    checks.heading("DownloadedModels.add");
    const ScratchHome home("record");
    const auto& r = home.path();
    // A settings file that does not exist, so the record's rebuild reads no real settings.
    const platform::ScopedEnv config("VELMOT_CONFIG", (r / "config.json").string());
    auto base = ModelRegistry::find(kBase);
    if (!base) {
        checks.expect(false, true, "the registry's Whisper models");
        return;
    }
    // Puts base in Velmot's own folder, where the rebuild has to find it.
    zeros(base->hubFolders(ModelStore::modelsHome(r))->weights / "config.json", 10);
    const auto record = recordOf(r);
    // Cut off after the comma, so it doesn't parse as JSON. Treating it as an empty record would
    // leave just the id added next and lose base.
    ScratchFiles::write(record, R"(["whisper-base.en",)");
    DownloadedModels::add("parakeet-tdt-0.6b", record);
    int64_t setAside = 0;
    for (const auto& name : ScratchFiles::names(record.parent_path()))
        if (name.starts_with("downloaded-models.json.bad-"))
            ++setAside;
    checks.expect(recordedAt(record), { "parakeet-tdt-0.6b", "whisper-base.en" },
        "a record that does not read is rebuilt from Velmot's own folder, not replaced by the one id");
    checks.expect(setAside, int64_t { 1 }, "and the bad one is set aside");
    {
        // Lives for this one call: while it exists, add must leave the record alone, and it is
        // gone again before the record is read.
        UninstallUnderway underway;
        DownloadedModels::add("whisper-small.en", record);
    }
    checks.expect(recordedAt(record).contains("whisper-small.en"), false,
        "after Uninstall, a download finishing writes nothing back");
}

void offlineOrUnreachable(Checks& checks)
{
    checks.heading("ModelFailure, offline or unreachable");
    auto name = [](ModelFailure::Kind kind) { return std::string(PrintedType<ModelFailure::Kind>::name(kind)); };
    std::vector<std::string> kinds;
    // The results are compared by position, so the order here goes with the expected list: the
    // first three codes are offline, the next four unreachable.
    for (int code : { UrlError::kNotConnectedToInternet, UrlError::kNetworkConnectionLost, UrlError::kDataNotAllowed,
             UrlError::kTimedOut, UrlError::kCannotConnectToHost, UrlError::kCannotFindHost,
             UrlError::kDNSLookupFailed })
        kinds.push_back(name(ModelFailure::kind(UrlError(code))));
    // An error from the socket layer and not from URL loading. It has to end up as unreachable,
    // the last entry of the expected list.
    kinds.push_back(name(ModelFailure::kind(PosixError("connect", ENETUNREACH))));
    checks.expect(kinds,
        { "offline", "offline", "offline", "unreachable", "unreachable", "unreachable", "unreachable", "unreachable" },
        "no internet, the connection lost, data not allowed: offline; a timeout or a host that does not answer: not");
    checks.expect(ModelFailure::text(UrlError(UrlError::kTimedOut)),
        std::string("couldn't reach Hugging Face. Try again in a moment."), "which says so, beside Try Again");
}

} // namespace r7

} // namespace velmot
