#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace velmot {

// The settings window's panes, in tab order.
enum class HubPane { general, dictation, vocabulary, model, about };

inline constexpr std::array<HubPane, 5> kHubPanes = {
    HubPane::general, HubPane::dictation, HubPane::vocabulary, HubPane::model, HubPane::about,
};

// The pane's name: its tab label, the window's title while it shows, and what is kept of it.
constexpr std::string_view hubPaneName(HubPane pane)
{
    switch (pane) {
    case HubPane::general:
        return "General";
    case HubPane::dictation:
        return "Dictation";
    case HubPane::vocabulary:
        return "Vocabulary";
    case HubPane::model:
        return "Model";
    case HubPane::about:
        return "About";
    }
    return "General";
}

// The pane of exactly this name (letter case counts); any other name gives none.
constexpr std::optional<HubPane> hubPaneNamed(std::string_view name)
{
    for (auto pane : kHubPanes)
        if (hubPaneName(pane) == name)
            return pane;
    return std::nullopt;
}

// The symbol of the pane's toolbar tab.
constexpr std::string_view hubPaneSymbol(HubPane pane)
{
    switch (pane) {
    case HubPane::general:
        return "gearshape";
    case HubPane::dictation:
        return "mic";
    case HubPane::vocabulary:
        return "character.book.closed";
    case HubPane::model:
        return "waveform";
    case HubPane::about:
        return "info.circle";
    }
    return "gearshape";
}

constexpr size_t hubPaneIndex(HubPane pane) { return static_cast<size_t>(pane); }

} // namespace velmot
