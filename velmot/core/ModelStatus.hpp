#pragma once

#include <string>

namespace velmot {

struct TranscriptionModel;

// Where the speech model stands, as the menu, overlay and panes show it.
class ModelStatus {
public:
    // A model's download size: "483 MB" below 1000 MB, else gigabytes with one decimal ("1.6 GB").
    static std::string size(const TranscriptionModel& model);
    // Download progress as a whole percentage, truncated and never 100 ("42%"); "0%" for a
    // fraction that is not finite.
    static std::string percent(double fraction);
};

} // namespace velmot
