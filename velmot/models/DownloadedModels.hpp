#pragma once

#include "velmot/models/TranscriptionModel.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace velmot {

// The record of the models that are Velmot's own ("downloaded-models.json": a JSON array of
// model ids), so that shared model folders are never claimed for another application's copies.
// A record that does not read is set aside and rebuilt from the models on disk. Nothing here
// throws. Any thread; lock() serialises the record's read-modify-writes within the process.
namespace DownloadedModels {
    // <home>/Library/Application Support/Velmot/downloaded-models.json.
    std::filesystem::path url(const std::filesystem::path& home);
    // The same for the home of the moment.
    std::filesystem::path url();
    // Held around every read-modify-write of the record. Not re-entrant.
    std::mutex& lock();

    // The recorded ids; empty when there is no record (nothing is written then). A record that
    // does not read is rebuilt: Velmot's own Whisper folders and, in the Parakeet engine's shared
    // folder, only the model in use; the bad file is set aside (three copies kept), the rebuilt
    // set written back and the event logged. The caller holds lock().
    std::set<std::string> recorded(const std::filesystem::path& record);
    // Writes the ids sorted, compact, atomically, with the default mode of a new file; failures
    // are dropped. Writes nothing once the uninstaller has begun. The caller holds lock().
    void write(const std::set<std::string>& ids, const std::filesystem::path& record);
    // Records `id` (under the lock), writing only when it was not recorded yet.
    void add(const std::string& id, const std::filesystem::path& record);
    // For a model that may be whole on disk from a version that kept no record: records it now
    // when one of its folder groups is whole, and says whether it did.
    bool backfill(const TranscriptionModel& model, const std::filesystem::path& home,
        const TranscriptionModel::IsLocal& isLocal);
    // The model's weights folder under an Application Support folder; nothing for oMLX models.
    std::optional<std::filesystem::path> weights(const TranscriptionModel& model, const std::filesystem::path& support);
}

} // namespace velmot
