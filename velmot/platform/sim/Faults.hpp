#pragma once

#include "velmot/platform/Types.hpp"

#include <map>
#include <mutex>
#include <optional>

namespace velmot::platform::sim {

// Failures a test plans for one simulated facility: the next call of an operation, or every
// call, fails with a code. `Op` is the facility's own enum of operations. Any thread.
template <class Op> class Faults {
public:
    static constexpr OSStatus kDefaultCode = -1;

    void failNext(Op op, OSStatus code = kDefaultCode)
    {
        std::lock_guard lock(mutex_);
        next_[op] = code;
    }
    void failAlways(Op op, OSStatus code = kDefaultCode)
    {
        std::lock_guard lock(mutex_);
        always_[op] = code;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        next_.clear();
        always_.clear();
    }

    // The facility asks before doing `op`: the code to fail with, if any (a planned next failure
    // is used up).
    std::optional<OSStatus> check(Op op)
    {
        std::lock_guard lock(mutex_);
        if (auto it = next_.find(op); it != next_.end()) {
            OSStatus code = it->second;
            next_.erase(it);
            return code;
        }
        if (auto it = always_.find(op); it != always_.end())
            return it->second;
        return std::nullopt;
    }

private:
    std::mutex mutex_;
    std::map<Op, OSStatus> next_;
    std::map<Op, OSStatus> always_;
};

} // namespace velmot::platform::sim
