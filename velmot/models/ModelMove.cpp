/*
 * Moves the Whisper models recorded as Velmot's own from the legacy tree to the folder Velmot uses
 * now. run picks the models and move handles one: it checks that the model is whole and on disk,
 * copies to a temporary what lies on another volume, then renames everything into place and
 * removes the copied originals. A small file in the new folder counts the cross-volume tries, so a
 * failing copy is not repeated for ever. AtLaunch runs this once on a task pool and lets threads
 * wait for the result; a mutex guards what they share.
 */
#include "velmot/models/ModelMove.hpp"

#include "velmot/models/DownloadedModels.hpp"
#include "velmot/models/ModelRegistry.hpp"
#include "velmot/models/StateJson.hpp"
#include "velmot/platform/Error.hpp"
#include "velmot/platform/FileFaults.hpp"
#include "velmot/platform/FileSystem.hpp"
#include "velmot/platform/Json.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/Sequences.hpp"
#include "velmot/platform/SparseCopy.hpp"
#include "velmot/platform/StateWrites.hpp"

namespace velmot {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::FileFaults;
using platform::FileOp;

namespace {

constexpr int64_t kRoomPerMB = 1'200'000; // the model's size and a fifth again

void injected(const fs::path& path, FileOp op, const char* name)
{
    if (auto code = FileFaults::check(path, op))
        throw PosixError(std::string(name) + " " + path.string(), *code);
}

using Tries = std::map<std::string, int64_t>;

// A missing or unreadable file, or one that is not an object of whole numbers, reads as empty.
Tries readTries(const fs::path& modelsHome)
{
    Tries tries;
    std::string bytes;
    try {
        bytes = PrivateFile::read(ModelMove::triesFile(modelsHome));
    } catch (const std::exception&) {
        return tries;
    }
    auto parsed = platform::parseJson(bytes);
    if (parsed.is_discarded() || !parsed.is_object())
        return tries;
    // One value that is not a whole number voids the whole file, and each model then counts as not
    // tried.
    for (const auto& [id, count] : parsed.items()) {
        if (count.is_number_integer())
            tries[id] = count.get<int64_t>();
        else
            return {};
    }
    return tries;
}

// Sets (or, with nothing, removes) one model's count. Failures are dropped; nothing is written
// once the uninstaller has begun.
void setTries(const fs::path& modelsHome, const std::string& id, std::optional<int64_t> count)
{
    if (platform::StateWrites::stopped.load())
        return;
    auto tries = readTries(modelsHome);
    if (count)
        tries[id] = *count;
    else
        tries.erase(id);
    try {
        PrivateFile::write(StateJson::compact(json(tries)), ModelMove::triesFile(modelsHome), PrivateFile::Access::processDefault);
    } catch (const std::exception& error) {
        logStamped(std::string("could not record the model move's tries: ") + error.what());
    }
}

void copyItem(const fs::path& from, const fs::path& to, std::stop_token stop)
{
    // An existing target is refused and not merged into; move clears its temporary before it calls
    // this.
    if (PrivateFile::somethingAt(to))
        throw fs::filesystem_error("cannot copy", from, to, std::make_error_code(std::errc::file_exists));
    injected(to, FileOp::create, "copy to");
    // Model weights are often sparse; a copy that wrote their holes out would take their full
    // length on the destination's disk.
    platform::copyKeepingHoles(from, to, stop);
}

// Records the regular files it finds under their paths relative to root, which makes two trees
// comparable. Symbolic links are neither followed nor listed, and empty folders leave no trace.
void walkSizes(const fs::path& root, const fs::path& folder, std::map<std::string, int64_t>& sizes)
{
    if (FileFaults::check(folder, FileOp::list))
        return;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    for (fs::directory_iterator end; !error && it != end; it.increment(error)) {
        std::error_code statusError;
        auto status = it->symlink_status(statusError);
        if (statusError)
            continue;
        if (fs::is_directory(status)) {
            walkSizes(root, it->path(), sizes);
        } else if (fs::is_regular_file(status)) {
            std::error_code sizeError;
            auto size = fs::file_size(it->path(), sizeError);
            sizes[it->path().lexically_relative(root).string()] = sizeError ? -1 : static_cast<int64_t>(size);
        }
    }
}

struct Pair {
    fs::path source;
    fs::path target;
};

} // namespace

// The callables hold files by reference, so it must outlive this object and its copies.
ModelMove::ModelMove(fs::path home, platform::FileSystem& files)
    : home(std::move(home))
    , isLocal([&files](const fs::path& file) { return TranscriptionModel::isLocal(file, files); })
    , sameVolume([&files](const fs::path& a, const fs::path& b) { return sameVolumeOf(a, b, files); })
    , freeSpace([&files](const fs::path& path) { return files.availableForImportantUsage(path); })
    , copy(copyItem)
    , files_(&files)
{
}

std::string_view ModelMove::name(Outcome outcome)
{
    switch (outcome) {
    case Outcome::moved:
        return "moved";
    case Outcome::evicted:
        return "evicted";
    case Outcome::partial:
        return "partial";
    case Outcome::shared:
        return "shared";
    case Outcome::noRoom:
        return "noRoom";
    case Outcome::failed:
        return "failed";
    }
    return "";
}

std::map<std::string, int64_t> ModelMove::sizes(const fs::path& folder)
{
    std::map<std::string, int64_t> sizes;
    walkSizes(folder, folder, sizes);
    return sizes;
}

std::vector<fs::path> ModelMove::files(const fs::path& folder)
{
    std::vector<fs::path> files;
    for (const auto& [relative, size] : sizes(folder))
        files.push_back(folder / relative);
    return files;
}

// A volume that cannot be identified counts as a different one, which leads move to copy and not
// to rename.
bool ModelMove::sameVolumeOf(const fs::path& a, const fs::path& b, const platform::FileSystem& files)
{
    auto first = files.volumeId(a);
    auto second = files.volumeId(b);
    return first && second && *first == *second;
}

fs::path ModelMove::triesFile(const fs::path& modelsHome) { return modelsHome / ".copies-tried.json"; }

std::map<std::string, int64_t> ModelMove::tries(const fs::path& modelsHome) { return readTries(modelsHome); }

ModelMove::Outcomes ModelMove::run(std::stop_token stop) const
{
    auto legacy = ModelStore::legacyWhisper(home);
    auto modelsHome = ModelStore::modelsHome(home);
    auto record = DownloadedModels::url(home);
    std::set<std::string> ids;
    {
        // The lock is held only to read the ids: a move can copy for a long time, and other
        // threads may need the record meanwhile.
        std::lock_guard hold(DownloadedModels::lock());
        ids = DownloadedModels::recorded(record);
    }
    auto tries = readTries(modelsHome);

    Outcomes outcomes;
    for (const auto& model : ModelRegistry::shared()) {
        auto counted = tries.find(model.id);
        if (!ids.contains(model.id) || (counted != tries.end() && counted->second >= kMostTries))
            continue;
        auto from = model.hubFolders(legacy);
        auto to = model.hubFolders(modelsHome);
        if (!from || !to)
            continue;
        // With weights at the target there is nothing left to do, and without weights at the
        // source there is nothing to move. Neither case gets an outcome.
        if (PrivateFile::itemExists(to->weights) || !PrivateFile::itemExists(from->weights))
            continue;
        // Once stopped, no model is begun, and the one the stop cut short has no outcome.
        if (stop.stop_requested())
            break;
        if (auto outcome = move(model, *from, *to, stop))
            outcomes[model.id] = *outcome;
    }
    return outcomes;
}

std::optional<ModelMove::Outcome> ModelMove::move(const TranscriptionModel& model,
    const TranscriptionModel::HubFolders& from, const TranscriptionModel::HubFolders& to, std::stop_token stop) const
{
    // Another variant in the legacy tree that loads the same tokenizer folder keeps it there.
    if (auto tokenizer = model.tokenizerName()) {
        auto repository = from.weights.parent_path();
        if (!FileFaults::check(repository, FileOp::list)) {
            std::error_code error;
            fs::directory_iterator it(repository, error);
            for (fs::directory_iterator end; !error && it != end; it.increment(error)) {
                auto name = it->path().filename().string();
                // Matches by part of the name: with a tokenizer named base, a sibling folder named
                // x-base-y counts as sharing it. The model's own folder and hidden entries are
                // passed over.
                if (name != model.whisperModelID && !name.starts_with(".") && name.find(*tokenizer) != std::string::npos)
                    return Outcome::shared;
            }
        }
    }

    std::vector<Pair> pairs;
    // Weights come last, and the renames keep this order. run takes weights at the target as the
    // sign of a finished move, so a move cut off between renames still looks unmoved to the next
    // run. Items already at the target are not replaced.
    for (const auto& pair : { Pair { from.tokenizer, to.tokenizer }, Pair { from.cache, to.cache },
             Pair { from.weights, to.weights } })
        if (PrivateFile::itemExists(pair.source) && !PrivateFile::itemExists(pair.target))
            pairs.push_back(pair);

    const fs::path measured[] = { from.weights, from.cache };
    auto arrival = TranscriptionModel::arriving(measured, isLocal);
    if (arrival.evicted)
        return Outcome::evicted;
    if (!TranscriptionModel::isWhole(model.sizeMB, arrival))
        return Outcome::partial;
    // The measure above left the tokenizer out. Here the files of each pair must be local, and one
    // that is not keeps the model where it is.
    for (const auto& pair : pairs)
        for (const auto& file : files(pair.source))
            if (!isLocal(file))
                return Outcome::evicted;

    auto modelsHome = ModelStore::modelsHome(home);
    std::vector<fs::path> temporaries;
    bool counted = false;
    try {
        ModelStore::prepare(home, *files_);
        bool same = sameVolume(from.weights, modelsHome);
        if (!same) {
            auto free = freeSpace(modelsHome);
            // An unknown amount of free space counts as too little. A model of 1000 MB needs
            // 1,200,000,000 bytes.
            if (!free || *free < model.sizeMB * kRoomPerMB)
                return Outcome::noRoom;
            // Counted before any copying, so that a copy cut off by a crash still counts.
            auto tries = readTries(modelsHome);
            setTries(modelsHome, model.id, (tries.contains(model.id) ? tries[model.id] : 0) + 1);
            counted = true;
        }

        // from and to are the closing rename. source is the original, which equals from unless the
        // pair was copied; only then is there an original left to remove.
        struct Rename {
            fs::path from;
            fs::path to;
            bool copied;
            fs::path source;
        };
        std::vector<Rename> renames;
        // No target appears until all copies are complete, so a stop or failure in this loop
        // leaves the originals and the targets as they were.
        for (const auto& pair : pairs) {
            auto parent = pair.target.parent_path();
            if (!PrivateFile::somethingAt(parent))
                injected(parent, FileOp::create, "mkdir");
            fs::create_directories(parent);
            if (sameVolume(pair.source, parent)) {
                renames.push_back({ pair.source, pair.target, false, pair.source });
                continue;
            }
            // A target named abc is copied to .abc.moving beside it, so that the closing rename
            // stays in one folder and needs no second copy.
            auto temporary = parent / ("." + pair.target.filename().string() + ".moving");
            std::error_code ignored;
            // A leftover from a run that was cut off would make the copy fail, as copyItem refuses
            // an existing target.
            fs::remove_all(temporary, ignored);
            // Listed before the copy begins, so that a half-written one is removed as well on
            // failure.
            temporaries.push_back(temporary);
            if (stop.stop_requested())
                throw CancellationError();
            copy(pair.source, temporary, stop);
            // Compares names and sizes, not contents. A difference is thrown and ends as failed.
            if (sizes(temporary) != sizes(pair.source))
                throw CocoaError(CocoaError::kFileWriteUnknown);
            renames.push_back({ temporary, pair.target, true, pair.source });
        }

        // Past here the move is only renames and removals, which end at once.
        if (stop.stop_requested())
            throw CancellationError();
        for (const auto& rename : renames) {
            injected(rename.to, FileOp::rename, "rename");
            fs::rename(rename.from, rename.to);
        }
        // Copied originals go only after the last rename has succeeded, so none is deleted while a
        // rename can still fail.
        for (const auto& rename : renames) {
            if (!rename.copied)
                continue;
            std::error_code error;
            if (FileFaults::check(rename.source, FileOp::remove))
                error = std::make_error_code(std::errc::permission_denied);
            else
                fs::remove_all(rename.source, error);
            // The new place is complete by now, so an original that stays behind is logged and the
            // model still counts as moved.
            if (error)
                logStamped(model.id + ": could not remove " + rename.source.string());
        }
        if (!same)
            setTries(modelsHome, model.id, std::nullopt);
        return Outcome::moved;
    } catch (const std::exception& error) {
        for (const auto& temporary : temporaries) {
            std::error_code ignored;
            fs::remove_all(temporary, ignored);
        }
        // A person quitting is no failed copy: the try is given back, nothing is said, and the
        // next launch moves the model.
        if (stop.stop_requested()) {
            if (counted) {
                auto tries = readTries(modelsHome);
                // A count of 1 gives 0 and the entry is removed; a count of 2 goes back to 1.
                auto left = tries.contains(model.id) ? tries[model.id] - 1 : 0;
                setTries(modelsHome, model.id, left > 0 ? std::optional<int64_t>(left) : std::nullopt);
            }
            return std::nullopt;
        }
        auto tries = readTries(modelsHome);
        bool givenUp = tries.contains(model.id) && tries[model.id] >= kMostTries;
        logStamped(model.id + " stays in ~/Documents and downloads again when used"
            + (givenUp ? ", and is not copied again" : "") + ": " + error.what());
        return Outcome::failed;
    }
}

ModelMove::Outcomes ModelMove::runLogged(std::stop_token stop) const
{
    auto outcomes = run(stop);
    if (!outcomes.empty()) {
        std::string entries;
        for (const auto& [id, outcome] : outcomes)
            entries += (entries.empty() ? "" : ", ") + id + " " + std::string(name(outcome));
        logStamped("models in ~/Documents: " + entries);
    }
    return outcomes;
}

ModelMove::AtLaunch::AtLaunch(ModelMove move, platform::TaskPool& pool, std::stop_token stop)
    : move_(std::move(move))
    , pool_(pool)
    , stop_(std::move(stop))
{
}

// The posted work uses this object, so destruction waits for finish once the work has begun. No
// stop is requested here; that is up to whoever holds the stop source.
ModelMove::AtLaunch::~AtLaunch()
{
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [this] { return !begun_ || outcomes_.has_value(); });
}

void ModelMove::AtLaunch::touch()
{
    {
        // Simultaneous calls agree under the lock on who posts, so the move runs once. The lock is
        // released before the post, because finish takes it too.
        std::lock_guard lock(mutex_);
        if (begun_)
            return;
        begun_ = true;
    }
    pool_.post([this] { finish(move_.runLogged(stop_)); });
}

void ModelMove::AtLaunch::wait()
{
    touch();
    auto* loop = platform::RunLoop::current();
    auto* tracker = loop ? loop->idleTracker() : nullptr;
    std::unique_lock lock(mutex_);
    // Checked under the lock that finish takes: a thread that parked after finish would not be
    // counted busy again.
    if (outcomes_)
        return;
    // A counted background thread parks while it waits, so virtual time can move for the work
    // the move itself may wait on; the move counts it busy again before it lets it go.
    if (tracker && tracker->countsCallingThread()) {
        ++parkedWaiters_;
        tracker->parked();
    }
    finished_.wait(lock, [this] { return outcomes_.has_value(); });
}

void ModelMove::AtLaunch::finish(Outcomes outcomes)
{
    auto* loop = platform::RunLoop::current();
    auto* tracker = loop ? loop->idleTracker() : nullptr;
    // Notified under the lock: a waiter in the destructor cannot go on (and destroy this) before
    // the notification is done.
    std::lock_guard lock(mutex_);
    outcomes_ = std::move(outcomes);
    // One busy call for each parked waiter, made before the lock is released: with two parked,
    // both count as busy before either can go on.
    for (; parkedWaiters_ > 0; --parkedWaiters_)
        if (tracker)
            tracker->busy();
    finished_.notify_all();
}

// Nothing until the move has ended; an empty map means that it ended with no outcome to report.
std::optional<ModelMove::Outcomes> ModelMove::AtLaunch::outcomes() const
{
    std::lock_guard lock(mutex_);
    return outcomes_;
}

} // namespace velmot
