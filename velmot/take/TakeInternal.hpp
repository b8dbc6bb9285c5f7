#pragma once

// What the two halves of a take share, for velmot/take/ only: the problems a take raises and
// clears, and a landing's context, made at the hand-over (TakeSession.cpp) and carried through
// the landing (TakeLanding.cpp).

#include "velmot/take/TakeSession.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmot {

constexpr std::string_view kTakeFailed = "take.failed";
constexpr std::string_view kTakeStandIn = "take.standIn";

struct TakeSession::Land {
    int take = 0;
    bool reportable = false;
    double seconds = 0;
    std::string device;
    std::optional<FocusTarget> focus;
    Live live;
    std::optional<RephraseRequest> rephrase;
    // Filled as the landing goes.
    std::string text;
    std::optional<RephraseStyle> style;
    std::optional<RephraseStyle> rewritten;
    std::string final;
    std::optional<RephraseFallback> fallback;
    Delivery delivery;
};

} // namespace velmot
