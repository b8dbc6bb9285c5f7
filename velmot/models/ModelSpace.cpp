/*
 * Compares a model's padded download size with a free-space figure supplied by the caller.
 * shortfall returns a sentence to show, while requireRoom throws; both let a download go ahead
 * when the space exactly equals the need.
 */
#include "velmot/models/ModelSpace.hpp"

#include "velmot/models/ModelFailure.hpp"
#include "velmot/models/ModelStatus.hpp"
#include "velmot/models/ParakeetTranscriber.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/Error.hpp"
#include "velmot/platform/FileSystem.hpp"

namespace velmot {

// Counts a megabyte as 1,000,000 bytes: 145 MB needs 174,000,000.
int64_t ModelSpace::needed(const TranscriptionModel& model) { return model.sizeMB * 1'200'000; }

std::optional<int64_t> ModelSpace::freeSpace(const platform::FileSystem& files)
{
    return files.availableForImportantUsage(platform::Environment::home());
}

std::optional<std::string> ModelSpace::shortfall(const TranscriptionModel& model, const std::filesystem::path& quarvelin,
    std::optional<int64_t> available, const platform::ParakeetEngine& parakeet)
{
    if (!model.weightsURL() || model.isDownloaded())
        return std::nullopt;
    if (ParakeetTranscriber::quarvelinHas(model, quarvelin, parakeet))
        return std::nullopt;
    if (!available || *available >= needed(model))
        return std::nullopt;
    return ModelFailure::diskFull(ModelStatus::size(model));
}

void ModelSpace::requireRoom(const TranscriptionModel& model, std::optional<int64_t> available)
{
    // Unlike shortfall, this does not check whether the weights are already on disk, so call it
    // only when a download is really due.
    if (available && *available < needed(model))
        throw CocoaError(CocoaError::kFileWriteOutOfSpace);
}

} // namespace velmot
