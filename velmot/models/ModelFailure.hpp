#pragma once

#include "velmot/platform/Error.hpp"

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace velmot {

// Sorts a failed download or load into five kinds by the real cause, however deeply the engines
// wrapped it, and words each kind as the end of "<model> could not load: ". Any thread.
namespace ModelFailure {
    enum class Kind { offline, unreachable, diskFull, notAllowed, other };

    // The error and the errors it carries, in pre-order: each error before those it wraps,
    // underlying errors before stored ones; four levels deep (the error and three below it).
    std::vector<ErrorCode> causes(const std::exception& error, int depth = 0);
    // The first cause whose domain and code is known decides; otherwise `other`.
    Kind kind(const std::exception& error);
    Kind kind(const std::exception_ptr& error);
    // The sentence for the kind; for `other` the error's own description.
    std::string text(const std::exception& error);
    std::string text(const std::exception_ptr& error);
    // "there is not enough free space on this Mac[ for its <size>]. Free some up, then try again."
    std::string diskFull(const std::optional<std::string>& size);
}

} // namespace velmot
