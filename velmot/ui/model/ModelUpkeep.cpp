#include "velmot/ui/model/ModelUpkeep.hpp"

#include "velmot/core/Config.hpp"
#include "velmot/core/SettingsKey.hpp"
#include "velmot/models/DownloadedModels.hpp"
#include "velmot/models/ModelRegistry.hpp"
#include "velmot/platform/Command.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/platform/Shortened.hpp"
#include "velmot/ui/model/MenuBarController.hpp"

#include <algorithm>
#include <ostream>

namespace velmot::ModelUpkeep {

namespace {

constexpr const char* kUnknownModel = "model.unknown";

} // namespace

ResolvedModel resolveModel(const std::optional<std::string>& id, bool typed, std::ostream& err)
{
    auto recommended = ModelRegistry::recommended();
    if (!recommended) {
        err << "no models registered\n" << std::flush;
        throw ExitCode(1);
    }
    if (!id)
        return { *recommended, std::nullopt };
    if (auto found = ModelRegistry::find(*id))
        return { *found, std::nullopt };

    err << "unknown model: " << shortened(*id) << "\n" << std::flush;
    if (typed) {
        err << "run `velmot models list` to see options.\n" << std::flush;
        throw ExitCode(1);
    }
    // The stored id stays in the file: a later version that knows it picks it up again.
    logStamped("the settings name model " + shortened(*id) + ", which this Velmot does not have — using " + recommended->id);
    return { *recommended, *id };
}

bool ranBefore(std::span<const std::filesystem::path> files, const platform::PropertyValue& lastCheck)
{
    if (!lastCheck.isAbsent())
        return true;
    return std::any_of(files.begin(), files.end(), [](const std::filesystem::path& file) {
        std::error_code error;
        return std::filesystem::exists(file, error);
    });
}

void reportUnknownModel(
    const std::optional<std::string>& unknown, const TranscriptionModel& inUse, HealthReports& health)
{
    if (!unknown)
        return;
    health.report(kUnknownModel, "Velmot doesn't know the model in its settings", std::nullopt,
        "\u201C" + *unknown + "\u201D isn't a model this version of Velmot has, so it's using " + inUse.displayName
            + ". Choose a model in Settings \u203A Model, or update Velmot.");
}

void clearUnknownModel(Health& health)
{
    auto stored = Config::stringValue(SettingsKey::model.key);
    if (stored && !ModelRegistry::find(*stored))
        return;
    health.clear(kUnknownModel, std::nullopt);
}

void recordModelOnce(const TranscriptionModel& model, bool onStandIn, bool ranBefore, const std::filesystem::path& home,
    const TranscriptionModel::IsLocal& isLocal)
{
    if (onStandIn || Config::isUnreadable() || Config::value(SettingsKey::modelRecorded))
        return;
    // On a fresh install a model another application left in a shared folder is not claimed.
    if (ranBefore)
        quietly("record the model already on disk", [&] { DownloadedModels::backfill(model, home, isLocal); });
    quietly("note that the model was recorded", [] { Config::set(SettingsKey::modelRecorded.key, true); });
}

void downloadAgain(MenuBarController* menuBar, const std::function<bool(const TranscriptionModel&)>& isDownloaded)
{
    if (!menuBar)
        return;
    auto& status = menuBar->model();
    if (status.active() || status.loading() || !status.failed())
        return;
    auto model = ModelRegistry::find(*status.failed());
    if (!model || isDownloaded(*model))
        return;
    logStamped("back online — downloading " + model->id + " again");
    // Saved unless the settings name a model this build lacks: that id is the person's, kept for
    // a later version. A known one may be the model in use, set back when this choice failed.
    auto stored = Config::stringValue(SettingsKey::model.key);
    bool persist = !stored || ModelRegistry::find(*stored).has_value();
    menuBar->chooseModel(model->id, persist);
}

} // namespace velmot::ModelUpkeep
