/*
 * Keeps the set of model ids that count as Velmot's own in one JSON file. Reading goes through
 * recorded, which turns an unreadable file into a rebuilt set; add and backfill put new ids in,
 * and write replaces the whole file. The shared state is the file itself, guarded by one mutex:
 * add and backfill take it themselves, while recorded and write expect the caller to hold it
 * already. Write failures are not reported, so a caller does not learn whether its id reached the
 * disk.
 */
#include "velmot/models/DownloadedModels.hpp"

#include "velmot/core/Config.hpp"
#include "velmot/core/SettingsKey.hpp"
#include "velmot/models/ModelRegistry.hpp"
#include "velmot/models/StateJson.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/FileFaults.hpp"
#include "velmot/platform/Json.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/platform/PrivateFile.hpp"
#include "velmot/platform/StateWrites.hpp"

#include <nlohmann/json.hpp>

namespace velmot {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::FileFaults;
using platform::FileOp;

namespace {

// All or nothing: one element that is not a string rejects the whole array, so a damaged record is
// rebuilt and not read in part. An empty array is a valid, empty set.
std::optional<std::set<std::string>> decode(const std::string& bytes)
{
    auto parsed = platform::parseJson(bytes);
    if (parsed.is_discarded() || !parsed.is_array())
        return std::nullopt;
    std::set<std::string> ids;
    for (const auto& item : parsed) {
        if (!item.is_string())
            return std::nullopt;
        ids.insert(item.get<std::string>());
    }
    return ids;
}

std::string joined(const std::set<std::string>& ids)
{
    if (ids.empty())
        return "none";
    std::string text;
    for (const auto& id : ids)
        text += (text.empty() ? "" : ", ") + id;
    return text;
}

TranscriptionModel modelInUse()
{
    // A stored name that the registry does not know falls through to the recommended model, as
    // does a missing setting.
    if (auto stored = Config::stringValue(SettingsKey::model.key))
        if (auto model = ModelRegistry::find(*stored))
            return *model;
    return ModelRegistry::recommended().value_or(TranscriptionModel {});
}

// Velmot's own Whisper folders, and the Parakeet model in use, found under `support`.
std::set<std::string> rebuilt(const fs::path& support)
{
    auto inUse = modelInUse();
    std::set<std::string> ids;
    for (const auto& model : ModelRegistry::shared()) {
        if (model.engine == Engine::whisper) {
            auto folders = model.hubFolders(support / "Velmot/Models");
            // Existence is enough here; whether the folder is complete is not checked.
            if (folders && PrivateFile::itemExists(folders->weights))
                ids.insert(model.id);
        } else if (model.engine == Engine::parakeet && model.id == inUse.id) {
            auto folder = DownloadedModels::weights(model, support);
            if (folder && PrivateFile::itemExists(*folder))
                ids.insert(model.id);
        }
    }
    return ids;
}

// Moves a record that does not read to its dated name; false when it could not be moved.
std::optional<fs::path> setAside(const fs::path& record)
{
    if (platform::StateWrites::stopped.load())
        return std::nullopt;
    auto copy = Config::badCopy(record);
    if (FileFaults::check(record, FileOp::rename))
        return std::nullopt;
    std::error_code error;
    fs::rename(record, copy, error);
    if (error)
        return std::nullopt;
    return copy;
}

} // namespace

fs::path DownloadedModels::url(const fs::path& home)
{
    return home / "Library/Application Support/Velmot/downloaded-models.json";
}

fs::path DownloadedModels::url() { return url(platform::Environment::home()); }

std::mutex& DownloadedModels::lock()
{
    static std::mutex mutex;
    return mutex;
}

std::set<std::string> DownloadedModels::recorded(const fs::path& record)
{
    if (!PrivateFile::somethingAt(record))
        return {};
    try {
        if (auto ids = decode(PrivateFile::read(record)))
            return *ids;
    } catch (const std::exception&) {
        // unreadable: rebuilt below
    }
    // Two levels up from Application Support/Velmot/downloaded-models.json is the Application
    // Support folder that rebuilt expects.
    auto ids = rebuilt(record.parent_path().parent_path());
    // The bad file moves away first, because write would replace it. When it cannot be moved,
    // nothing is written and the rebuilt set serves this call only; the next call rebuilds again.
    if (auto copy = setAside(record)) {
        Config::pruneBadCopies(record);
        write(ids, record);
        logStamped(record.filename().string() + " did not read: kept as " + copy->filename().string()
            + ", rebuilt from the models here: " + joined(ids));
    }
    return ids;
}

void DownloadedModels::write(const std::set<std::string>& ids, const fs::path& record)
{
    if (platform::StateWrites::stopped.load())
        return;
    std::string bytes;
    try {
        bytes = StateJson::compact(json(ids));
    } catch (const json::exception&) {
        return; // an id that is not UTF-8
    }
    try {
        PrivateFile::write(bytes, record, PrivateFile::Access::processDefault);
    } catch (const std::exception&) {
        // dropped: the next add writes the whole set again
    }
}

void DownloadedModels::add(const std::string& id, const fs::path& record)
{
    std::lock_guard hold(lock());
    auto ids = recorded(record);
    // insert reports false for an id already present, which spares the write.
    if (ids.insert(id).second)
        write(ids, record);
}

std::optional<fs::path> DownloadedModels::weights(const TranscriptionModel& model, const fs::path& support)
{
    switch (model.engine) {
    case Engine::whisper: {
        auto folders = model.hubFolders(support / "Velmot/Models");
        if (!folders)
            return std::nullopt;
        return folders->weights;
    }
    case Engine::parakeet: {
        auto weights = model.weightsURL();
        if (!weights)
            return std::nullopt;
        // Only the last path component of the weights address is used, as the folder name inside
        // the shared Parakeet folder.
        return ModelStore::parakeetModels(support) / weights->filename();
    }
    case Engine::omlx:
        return std::nullopt;
    }
    return std::nullopt;
}

bool DownloadedModels::backfill(
    const TranscriptionModel& model, const fs::path& home, const TranscriptionModel::IsLocal& isLocal)
{
    auto record = url(home);
    {
        // The lock covers just this look and is released before add takes it again, since the
        // mutex is not re-entrant. The folders are measured without it; if another thread adds the
        // id meanwhile, add finds it present and writes nothing.
        std::lock_guard hold(lock());
        if (recorded(record).contains(model.id))
            return false;
    }
    // Each group holds the folders of one possible place for the model, weights first: Whisper has
    // up to two, Velmot's models folder and the legacy one, and Parakeet at most one.
    std::vector<std::vector<fs::path>> groups;
    if (model.engine == Engine::whisper) {
        for (const auto& base : { ModelStore::modelsHome(home), ModelStore::legacyWhisper(home) })
            if (auto folders = model.hubFolders(base))
                groups.push_back({ folders->weights, folders->cache });
    } else if (model.engine == Engine::parakeet) {
        if (auto folder = weights(model, ModelStore::applicationSupport(home)))
            groups.push_back({ *folder });
    }
    for (const auto& group : groups) {
        if (!PrivateFile::itemExists(group.front()))
            continue;
        // Weights and cache are judged together; a group that is not whole is passed over and the
        // next place is tried.
        if (!TranscriptionModel::isWhole(model.sizeMB, TranscriptionModel::arriving(group, isLocal)))
            continue;
        add(model.id, record);
        logStamped(model.id + ": on disk from before Velmot kept a record of its downloads \u2014 recorded now");
        return true;
    }
    return false;
}

} // namespace velmot
