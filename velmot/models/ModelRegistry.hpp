#pragma once

#include "velmot/models/TranscriptionModel.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmot {

// The fixed catalogue of speech models, and the rule by which a model id becomes a model.
// Touches no file and no network. Any thread.
namespace ModelRegistry {
    // The five built-in models, in the order every walk of the catalogue takes.
    const std::vector<TranscriptionModel>& shared();
    // "omlx:" + a served name gives an oMLX model; otherwise the built-in row whose id is exactly
    // `id`; otherwise nothing.
    std::optional<TranscriptionModel> find(std::string_view id);
    // The id of the model an oMLX server serves as `served`: "omlx:" + the name.
    std::string omlxID(std::string_view served);
    // What follows "omlx:" in an oMLX id; nothing for any other id, or "omlx:" alone.
    std::optional<std::string> servedName(std::string_view id);
    // The first built-in row marked recommended.
    std::optional<TranscriptionModel> recommended();
}

} // namespace velmot
