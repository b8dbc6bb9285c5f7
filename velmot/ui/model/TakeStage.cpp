/*
 * Turns a take's stage into text and back so it can travel in a notification, and holds the newest
 * outcome. Both directions search one table, so a stage that is sent reads back as itself.
 */
#include "velmot/ui/model/TakeStage.hpp"

#include <array>
#include <utility>

namespace velmot {

namespace {

// A stage without a row here would go out as an empty string and come back as nothing.
constexpr std::array<std::pair<TakeStage, std::string_view>, 6> kStages { {
    { TakeStage::listening, "listening" },
    { TakeStage::transcribing, "transcribing" },
    { TakeStage::waitingForModel, "waitingForModel" },
    { TakeStage::typed, "typed" },
    { TakeStage::copied, "copied" },
    { TakeStage::failed, "failed" },
} };

} // namespace

std::string_view rawValue(TakeStage stage)
{
    for (const auto& [value, name] : kStages)
        if (value == stage)
            return name;
    return {};
}

std::optional<TakeStage> takeStage(std::string_view raw)
{
    for (const auto& [value, name] : kStages)
        if (name == raw)
            return value;
    return std::nullopt;
}

platform::Notification takeStageNotification(TakeStage stage)
{
    return { std::string(takeStageChanged), nullptr, { { std::string(kTakeStageKey), std::string(rawValue(stage)) } } };
}

std::optional<TakeStage> takeStage(const platform::Notification& notification)
{
    auto found = notification.info.find(std::string(kTakeStageKey));
    if (found == notification.info.end())
        return std::nullopt;
    return takeStage(found->second);
}

std::optional<TakeOutcome>& LastTake::outcome()
{
    // Built on the first call and handed out by reference, so callers assign the outcome through
    // it.
    static std::optional<TakeOutcome> outcome;
    return outcome;
}

} // namespace velmot
