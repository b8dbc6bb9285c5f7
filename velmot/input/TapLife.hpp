#pragma once

#include <functional>

namespace velmot {

// The run wiring's record of the push-to-talk event tap: whether it runs, and whether it is to be
// made again at the next arming. Main sequence.
struct TapLife {
    bool live = false;
    bool deaf = false;
    bool operator==(const TapLife&) const = default;

    // What one tap upkeep did.
    enum class Upkeep { untouched, marked, rebuilt, back, stillLost };

    // Arms the tap: makes it when none runs, makes it again when a rebuild is due, and changes
    // nothing while it runs. `stop` takes the tap down; `start` makes it and answers whether it runs.
    bool arm(bool trusted, bool inputMonitoring, const std::function<void()>& stop, const std::function<bool()>& start);
    // The minute upkeep's part: while `quiet`, with both permissions, the tap is made again (through
    // `arm`); a missing permission or a quiet agent marks a running tap for that.
    Upkeep checked(bool quiet, bool permissionMissing, const std::function<bool()>& arm);
};

} // namespace velmot
