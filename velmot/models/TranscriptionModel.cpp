/*
 * Works out where a model's files belong and judges from the disk how much of them has arrived.
 * ModelStore builds the base paths, hubFolders() and weightsURL() turn them into a model's own
 * folders, and arriving() sums what lies there into one Arrival. The static isWhole() and
 * downloadedFraction() then decide from that sum and the catalogue size alone, without touching
 * the disk. removeWeights() deletes the weights first and updates the downloaded-models record
 * after.
 */
#include "velmot/models/TranscriptionModel.hpp"

#include "velmot/models/DownloadedModels.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/Error.hpp"
#include "velmot/platform/FileFaults.hpp"
#include "velmot/platform/FileSystem.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/SpeechEngines.hpp"
#include "velmot/platform/Unicode.hpp"

#include <array>
#include <sys/stat.h>

namespace velmot {

namespace fs = std::filesystem;
using platform::FileFaults;
using platform::FileOp;

namespace {

// Shared by isWhole() and downloadedFraction(), so both draw the line at the same point: a model
// of 1000 MB counts as whole from 900,000,000 bytes on.
constexpr double kWholeShare = 0.9;
constexpr double kFractionCap = 0.99;

// Recursion adds to the one arrival passed in, so a flag set in a subfolder stays set for the
// whole walk. An error while stepping through a folder ends that folder's loop, but what was
// counted before it remains.
void walk(const fs::path& folder, const TranscriptionModel::IsLocal& isLocal, TranscriptionModel::Arrival& arrival)
{
    if (FileFaults::check(folder, FileOp::list))
        return;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    for (fs::directory_iterator end; !error && it != end; it.increment(error)) {
        const fs::path& entry = it->path();
        std::error_code statusError;
        // Reads the status of the entry itself, not of a link's target. A link to a folder is
        // therefore never entered, which rules out endless recursion through a link that points
        // back up.
        auto status = it->symlink_status(statusError);
        if (statusError)
            continue;
        if (fs::is_directory(status)) {
            walk(entry, isLocal, arrival);
            continue;
        }
        if (!fs::is_regular_file(status))
            continue; // links and special files
        std::error_code sizeError;
        auto size = fs::file_size(entry, sizeError);
        // A file whose size cannot be read adds nothing to the total, yet is still checked below
        // for transit and eviction.
        arrival.bytes += sizeError ? 0 : static_cast<int64_t>(size);
        // extension() gives the last suffix only, so "weights.bin.incomplete" matches.
        auto extension = entry.extension();
        if (extension == ".partial" || extension == ".incomplete")
            arrival.inFlight = true;
        if (!isLocal(entry))
            arrival.evicted = true;
    }
}

} // namespace

std::string errorDomain(Engine engine) { return std::string(ErrorDomain::velmot) + "." + std::string(rawValue(engine)); }

std::string_view rawValue(Engine engine)
{
    switch (engine) {
    case Engine::whisper:
        return "whisper";
    case Engine::parakeet:
        return "parakeet";
    case Engine::omlx:
        return "omlx";
    }
    return "";
}

std::optional<Engine> engineNamed(std::string_view raw)
{
    // Compares through rawValue(), so the two directions cannot disagree. A new engine has to be
    // added to this list by hand, or its name is not recognised.
    for (auto engine : { Engine::whisper, Engine::parakeet, Engine::omlx })
        if (rawValue(engine) == raw)
            return engine;
    return std::nullopt;
}

std::optional<TranscriptionModel::HubFolders> TranscriptionModel::hubFolders(const fs::path& base) const
{
    if (engine != Engine::whisper || !whisperModelID)
        return std::nullopt;
    auto repository = ModelStore::whisperRepository(base);
    // A model id without the "openai_" prefix has no tokenizer name, so its tokenizer folder takes
    // the whole id.
    return HubFolders {
        repository / *whisperModelID,
        repository / ".cache/huggingface/download" / *whisperModelID,
        base / "models/openai" / tokenizerName().value_or(*whisperModelID),
    };
}

std::optional<std::string> TranscriptionModel::tokenizerName() const
{
    constexpr std::string_view prefix = "openai_";
    if (!whisperModelID || !whisperModelID->starts_with(prefix))
        return std::nullopt;
    // Cuts from the date to the end of the name: "openai_base-v12345678_x" becomes "base", while a
    // short version such as "-v3" stays because eight digits must follow.
    static const unicode::Pattern dateSuffix("-v\\d{8}.*$");
    auto rest = unicode::fromUtf8(std::string_view(*whisperModelID).substr(prefix.size()));
    return unicode::toUtf8(dateSuffix.replaceAll(rest, icu::UnicodeString()));
}

std::optional<fs::path> TranscriptionModel::weightsURL() const
{
    auto home = platform::Environment::home();
    switch (engine) {
    case Engine::whisper: {
        auto folders = hubFolders(ModelStore::modelsHome(home));
        if (!folders)
            return std::nullopt;
        return folders->weights;
    }
    case Engine::parakeet:
        // An id that does not end in "-v2" gets the v3 folder.
        return ModelStore::parakeetModels(ModelStore::applicationSupport(home))
            / platform::ParakeetEngine::folderName(
                id.ends_with("-v2") ? platform::ParakeetVersion::v2 : platform::ParakeetVersion::v3);
    case Engine::omlx:
        return std::nullopt;
    }
    return std::nullopt;
}

std::vector<fs::path> TranscriptionModel::downloadFolders() const
{
    if (engine == Engine::whisper) {
        auto folders = hubFolders(ModelStore::modelsHome(platform::Environment::home()));
        if (!folders)
            return {};
        // The tokenizer folder is left out, so its bytes count neither towards a whole model nor
        // towards the fraction.
        return { folders->weights, folders->cache };
    }
    auto weights = weightsURL();
    if (!weights)
        return {};
    return { *weights };
}

bool TranscriptionModel::isDownloaded() const
{
    auto weights = weightsURL();
    std::error_code error;
    // With the error code passed in, exists() answers false on a file-system error instead of
    // throwing.
    return weights && fs::exists(*weights, error);
}

TranscriptionModel::Arrival TranscriptionModel::arriving(std::span<const fs::path> folders, const IsLocal& isLocal)
{
    Arrival arrival;
    for (const auto& folder : folders)
        walk(folder, isLocal, arrival);
    return arrival;
}

bool TranscriptionModel::isLocal(const fs::path& file, const platform::FileSystem& files)
{
    struct stat info {};
    // stat() follows links, so a link whose target is gone is not local.
    if (::stat(file.c_str(), &info) != 0)
        return false;
    if (files.isDataless(file))
        return false;
    auto status = files.ubiquitousStatus(file);
    return status != platform::UbiquitousStatus::notDownloaded;
}

bool TranscriptionModel::isWhole(const platform::FileSystem& files) const
{
    // More than a shortcut past the walk: with a sizeMB of 0 the size rule below accepts zero
    // bytes, so a missing model would otherwise pass as whole.
    if (!isDownloaded())
        return false;
    return isWhole(sizeMB, arriving(downloadFolders(), [&](const fs::path& file) { return isLocal(file, files); }));
}

bool TranscriptionModel::isWhole(int64_t sizeMB, const Arrival& arrival)
{
    if (arrival.inFlight || arrival.evicted)
        return false;
    return static_cast<double>(sizeMB) * kWholeShare * static_cast<double>(kBytesPerMB) <= static_cast<double>(arrival.bytes);
}

std::optional<double> TranscriptionModel::downloadedFraction(const platform::FileSystem& files) const
{
    if (sizeMB < 1)
        return std::nullopt;
    return downloadedFraction(sizeMB, arriving(downloadFolders(), [&](const fs::path& file) { return isLocal(file, files); }));
}

std::optional<double> TranscriptionModel::downloadedFraction(int64_t sizeMB, const Arrival& arrival)
{
    // Keeps the division below away from a zero or negative size.
    if (sizeMB < 1 || arrival.bytes < 1)
        return std::nullopt;
    double fraction = static_cast<double>(arrival.bytes) / (static_cast<double>(sizeMB) * static_cast<double>(kBytesPerMB));
    // For 500 MB, 100,000,000 bytes give 0.2, even with no file in transit. 498,000,000 bytes with
    // a ".partial" file give 0.996, cut to 0.99; 460,000,000 bytes with nothing in transit are
    // past 90 % and give no fraction.
    if (arrival.inFlight || fraction < kWholeShare)
        return std::min(fraction, kFractionCap);
    return std::nullopt;
}

void TranscriptionModel::removeWeights() const
{
    auto weights = weightsURL();
    if (!weights || !isDownloaded())
        return;
    if (auto code = FileFaults::check(*weights, FileOp::remove))
        throw PosixError("remove " + weights->string(), *code);
    fs::remove_all(*weights); // throws the deletion error
    // Reached only when the deletion did not throw, so a failed one leaves the id on record. The
    // lock spans reading, erasing and writing, so that a change made by another holder of it is
    // not overwritten.
    std::lock_guard lock(DownloadedModels::lock());
    auto record = DownloadedModels::url();
    auto ids = DownloadedModels::recorded(record);
    // An id that was not on record leaves the file unwritten.
    if (ids.erase(id) > 0)
        DownloadedModels::write(ids, record);
}

namespace ModelStore {

    fs::path applicationSupport(const fs::path& home) { return home / "Library/Application Support"; }

    fs::path modelsHome(const fs::path& home) { return applicationSupport(home) / "Velmot/Models"; }

    fs::path legacyWhisper(const fs::path& home) { return home / "Documents/huggingface"; }

    fs::path whisperRepository(const fs::path& base)
    {
        return base / "models" / platform::SpeechEngineFolders::whisperRepositoryOwner
            / platform::SpeechEngineFolders::whisperRepositoryName;
    }

    fs::path parakeetModels(const fs::path& support) { return support / platform::SpeechEngineFolders::parakeetModels; }

    // Can be called before every load: an existing folder is accepted, and the backup exclusion is
    // set again each time. When only the exclusion fails, the call throws but the new folder
    // stays.
    fs::path prepare(const fs::path& home, platform::FileSystem& files)
    {
        auto folder = modelsHome(home);
        if (!PrivateFile::somethingAt(folder))
            if (auto code = FileFaults::check(folder, FileOp::create))
                throw PosixError("mkdir " + folder.string(), *code);
        fs::create_directories(folder); // throws the file-system error
        if (int code = files.setExcludedFromBackup(folder, true); code != 0)
            throw PosixError("exclude from backup " + folder.string(), code);
        return folder;
    }

} // namespace ModelStore

} // namespace velmot
