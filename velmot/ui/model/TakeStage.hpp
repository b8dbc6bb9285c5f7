#pragma once

#include "velmot/platform/NotificationCenter.hpp"
#include "velmot/platform/NotificationNames.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velmot {

// How a take is going, as the welcome window and the updater hear it. The raw values are the
// case names.
enum class TakeStage { listening, transcribing, waitingForModel, typed, copied, failed };

std::string_view rawValue(TakeStage stage);
// Nothing for a string that names no stage.
std::optional<TakeStage> takeStage(std::string_view rawValue);

// Posted on the app centre, no object, info {"stage": raw value}.
using platform::names::takeStageChanged;
inline constexpr std::string_view kTakeStageKey = "stage";

platform::Notification takeStageNotification(TakeStage stage);
// The stage a received notification carries; nothing when the key is missing or unknown.
std::optional<TakeStage> takeStage(const platform::Notification& notification);

// How the newest landed take ended.
struct TakeOutcome {
    struct CopiedBlocked {
        std::string app; // held secure input; the text was copied
        bool operator==(const CopiedBlocked&) const = default;
    };
    struct Typed {
        bool operator==(const Typed&) const = default;
    };
    struct CopiedFocusMoved {
        bool operator==(const CopiedFocusMoved&) const = default;
    };
    struct CopiedFailed {
        bool operator==(const CopiedFailed&) const = default;
    };
    struct CopiedNotEditable {
        bool operator==(const CopiedNotEditable&) const = default;
    };
    using Kind = std::variant<CopiedBlocked, Typed, CopiedFocusMoved, CopiedFailed, CopiedNotEditable>;

    Kind kind;
    bool operator==(const TakeOutcome&) const = default;

    static TakeOutcome copiedBlocked(std::string app) { return { CopiedBlocked { std::move(app) } }; }
    static TakeOutcome typed() { return { Typed {} }; }
    static TakeOutcome copiedFocusMoved() { return { CopiedFocusMoved {} }; }
    static TakeOutcome copiedFailed() { return { CopiedFailed {} }; }
    static TakeOutcome copiedNotEditable() { return { CopiedNotEditable {} }; }
};

// The outcome of the newest landed take: nothing at launch; a landing sets it, a take that fails
// before delivery leaves it. Main sequence only.
namespace LastTake {
std::optional<TakeOutcome>& outcome();
}

} // namespace velmot
