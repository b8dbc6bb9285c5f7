/*
 * Turns a model's megabyte count into display text, counting 1000 MB to the gigabyte.
 */
#include "velmot/core/ModelStatus.hpp"

#include "velmot/models/TranscriptionModel.hpp"

#include <fmt/format.h>

namespace velmot {

std::string ModelStatus::size(const TranscriptionModel& model)
{
    if (model.sizeMB < 1000)
        return fmt::format("{} MB", model.sizeMB);
    // 1550 MB or more, below 1650, reads "1.6 GB".
    return fmt::format("{:.1f} GB", static_cast<double>(model.sizeMB) / 1000.0);
}

} // namespace velmot
