#pragma once

namespace velmot {

// The settings window's panes.
enum class HubPane { general, dictation, vocabulary, model, about };

} // namespace velmot
