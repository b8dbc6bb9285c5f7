#pragma once

#include "velmot/models/ModelStatus.hpp"
#include "velmot/models/TranscriptionModel.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace velmot {

// A failed model's back-off: the wait to add after the next attempt, and the earliest next one.
struct RetryBackoff {
    using Date = std::chrono::system_clock::time_point;
    static constexpr double kFirstDelay = 60;
    static constexpr double kLongestDelay = 1800;

    double delay = kFirstDelay;
    Date next = Date::min();
    bool operator==(const RetryBackoff&) const = default;

    // An attempt may be made at `now` (at `next` exactly, too).
    bool due(Date now) const { return now >= next; }
    // Books an attempt made at `now`: the next waits `delay`, and the one after twice as long, up
    // to half an hour.
    void attempt(Date now);
};

// Tries a model again that failed to load although its weights are on this machine, with a
// doubling back-off. One per agent. Main sequence.
class ModelRetry {
public:
    using Date = RetryBackoff::Date;
    static constexpr double kFirstDelay = RetryBackoff::kFirstDelay;
    static constexpr double kLongestDelay = RetryBackoff::kLongestDelay;

    // The model to warm up again now, with the attempt booked; nothing when no retry is due.
    std::optional<TranscriptionModel> due(const ModelStatus& status, const std::string& heldModelID, Date now,
        const std::function<bool(const TranscriptionModel&)>& isDownloaded);
    void succeeded() { backoff = {}; }

    RetryBackoff backoff;
};

} // namespace velmot
