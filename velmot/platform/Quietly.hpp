#pragma once

#include "velmot/platform/Log.hpp"

#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace velmot {

// Runs a step whose failure leaves things as they are for the next try (a tidy-up, a record kept
// for later): what it throws goes no further than one stamped log line, "<what> failed: <error>".
// Any thread.
template <class Step> void quietly(std::string_view what, Step&& step)
{
    try {
        std::forward<Step>(step)();
    } catch (const std::exception& error) {
        logStamped(std::string(what) + " failed: " + error.what());
    }
}

} // namespace velmot
