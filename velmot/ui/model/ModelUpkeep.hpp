#pragma once

#include "velmot/health/Health.hpp"
#include "velmot/health/HealthReports.hpp"
#include "velmot/models/TranscriptionModel.hpp"

#include "velmot/platform/PropertyList.hpp"

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>

namespace velmot {

class MenuBarController;

// The agent's model bookkeeping as functions of what they read and touch, so the launch, the
// agent and the self-check run the same rules. Main sequence only.
namespace ModelUpkeep {

    struct ResolvedModel {
        TranscriptionModel model;
        std::optional<std::string> unknown; // the stored id the catalogue lacks
    };

    // The model a launch runs on: the one `id` names, else the recommended one. An id the
    // catalogue lacks is kept as `unknown` and the recommended model used, unless it was typed
    // just now (`typed`): then the launch ends. Lines for the person go to `err`. Throws
    // ExitCode(1) for an empty catalogue or a typed unknown id.
    ResolvedModel resolveModel(const std::optional<std::string>& id, bool typed, std::ostream& err);

    // Whether the agent ran here before: `lastCheck` holds a value or one of `files` exists.
    bool ranBefore(std::span<const std::filesystem::path> files, const platform::PropertyValue& lastCheck);

    // Raises "model.unknown" when the settings name an id this build lacks (`unknown`) and the
    // launch runs on `inUse` instead; nothing without one.
    void reportUnknownModel(
        const std::optional<std::string>& unknown, const TranscriptionModel& inUse, HealthReports& health);

    // Clears "model.unknown" once the settings name no model or a model this build has.
    void clearUnknownModel(Health& health);

    // The launch's one back-fill of the downloaded-models record for the model in use. A launch
    // on a stand-in, settings that do not read, or a back-fill already noted do nothing; a
    // launch that ran before records the model when its files are whole under `home`, and then
    // `model_recorded` is noted. Every failure is dropped.
    void recordModelOnce(const TranscriptionModel& model, bool onStandIn, bool ranBefore,
        const std::filesystem::path& home, const TranscriptionModel::IsLocal& isLocal);

    // The network came back: a model whose download failed is chosen again, which downloads it.
    // The settings are written unless they name a model this build lacks.
    void downloadAgain(MenuBarController* menuBar, const std::function<bool(const TranscriptionModel&)>& isDownloaded);

} // namespace ModelUpkeep

} // namespace velmot
