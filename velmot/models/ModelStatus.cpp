/*
 * Formats a model's size and its download progress as short texts for display.
 */
#include "velmot/models/ModelStatus.hpp"

#include "velmot/models/TranscriptionModel.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace velmot {

std::string ModelStatus::size(const TranscriptionModel& model)
{
    if (model.sizeMB < 1000)
        return fmt::format("{} MB", model.sizeMB);
    return fmt::format("{:.1f} GB", static_cast<double>(model.sizeMB) / 1000.0);
}

std::string ModelStatus::percent(double fraction)
{
    // NaN would pass through the clamp, and casting it to int is undefined, so it has to be caught
    // first.
    if (!std::isfinite(fraction))
        return "0%";
    return fmt::format("{}%", static_cast<int>(std::clamp(fraction, 0.0, 0.99) * 100));
}

} // namespace velmot
