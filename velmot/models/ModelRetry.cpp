/*
 * Decides whether a model whose load failed may be loaded again now, by checking the status, the
 * model's files and a doubling wait in turn.
 */
#include "velmot/models/ModelRetry.hpp"

#include "velmot/models/ModelRegistry.hpp"

#include <algorithm>

namespace velmot {

void RetryBackoff::attempt(Date now)
{
    next = now + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(delay));
    // Successive waits are 60, 120, 240, 480, 960 and then 1800 seconds, since 1920 is over the
    // cap.
    delay = std::min(delay * 2, kLongestDelay);
}

std::optional<TranscriptionModel> ModelRetry::due(const ModelStatus& status, const std::string& heldModelID, Date now,
    const std::function<bool(const TranscriptionModel&)>& isDownloaded)
{
    if (status.active() || status.loading() || !status.failed())
        return std::nullopt;
    auto model = ModelRegistry::find(heldModelID);
    if (!model || !isDownloaded(*model))
        return std::nullopt;
    if (!backoff.due(now))
        return std::nullopt;
    // Booked only once the other checks have passed, so a refused call does not lengthen the wait.
    backoff.attempt(now);
    return model;
}

} // namespace velmot
