// The menu's model row: the model chosen, its loading and the watch over its download.
#include "velmot/ui/model/MenuBarController.hpp"

#include "velmot/core/Config.hpp"
#include "velmot/core/SettingsKey.hpp"
#include "velmot/models/ModelRegistry.hpp"
#include "velmot/models/TranscriptionModel.hpp"

namespace velmot {

using platform::MenuItem;

namespace {

// The registry's display name, else the id itself.
std::string displayName(const std::string& id)
{
    auto found = ModelRegistry::find(id);
    return found ? found->displayName : id;
}

} // namespace

// Fills two places that rank the same states differently: the header takes loading, then active,
// then failed, then the model in the settings, while the menu row puts a failure before the active
// model and hides when there is neither a load nor a failure.
void MenuBarController::refreshModelLabel()
{
    const auto& loading = model_.loading();
    const auto& fraction = model_.downloadFraction();
    if (loading) {
        header_.setModel(displayName(*loading));
        if (model_.downloading())
            header_.setModelNote(fraction ? ModelStatus::percent(*fraction) : "Downloading…");
        else
            header_.setModelNote("Loading…");
    } else if (model_.active()) {
        header_.setModel(displayName(*model_.active()));
        header_.setModelNote(std::nullopt);
    } else if (model_.failed()) {
        header_.setModel(displayName(*model_.failed()));
        header_.setModelNote("Did not load");
    } else {
        header_.setModel(displayName(settings_.modelID));
        header_.setModelNote(std::nullopt);
    }

    // The row needs the download flag and the fraction separately, because a download can be under
    // way before there is a fraction to show.
    if (loading) {
        auto found = ModelRegistry::find(*loading);
        std::string size = found ? ModelStatus::size(*found) : std::string();
        modelLabel_->setHidden(false);
        if (!model_.downloading()) {
            modelLabel_->setTitle("Model: loading " + displayName(*loading) + "…");
            modelLabel_->setSymbol("hourglass");
        } else if (fraction) {
            modelLabel_->setTitle("Model: downloading " + displayName(*loading) + " · " + ModelStatus::percent(*fraction) + " of " + size);
            modelLabel_->setSymbol("arrow.down.circle");
        } else {
            modelLabel_->setTitle("Model: downloading " + displayName(*loading) + " (" + size + ")…");
            modelLabel_->setSymbol("arrow.down.circle");
        }
        return;
    }
    if (model_.failed()) {
        modelLabel_->setHidden(false);
        // With A still active and B failed, the row reads "Model: A · B did not load", while the
        // header goes on showing A without a note.
        modelLabel_->setTitle(model_.active() ? "Model: " + displayName(*model_.active()) + " · " + displayName(*model_.failed()) + " did not load"
                                              : "Model: " + displayName(*model_.failed()) + " did not load");
        modelLabel_->setSymbol("exclamationmark.triangle.fill");
        return;
    }
    modelLabel_->setHidden(true);
}

// --- Model choice and loading --------------------------------------------------------------------

void MenuBarController::chooseModel(const std::string& modelID, bool write)
{
    // Picking the model already in use needs no load, but the stored key may still name another
    // one; it is then rewritten, and `onModelKept` runs only in that case.
    if (write && model_.active() == modelID && !model_.loading()) {
        if (Config::stringValue(SettingsKey::model.key) != modelID) {
            persist(SettingsKey::model.key, modelID);
            if (actions_.onModelKept)
                actions_.onModelKept();
        }
        return;
    }
    if (model_.active() == modelID || model_.loading() == modelID)
        return;
    auto found = ModelRegistry::find(modelID);
    if (!found)
        return;
    // Nothing is changed before this point, so an id the registry does not know leaves the
    // settings and the stored key as they were.
    settings_.modelID = modelID;
    if (write)
        persist(SettingsKey::model.key, modelID);
    rebuildSubmenus();
    // The loading state is set before the callback, so a `setModel` call made from within it is
    // not overwritten afterwards.
    setModelLoading(*found);
    if (actions_.onModelChange)
        actions_.onModelChange(*found);
}

void MenuBarController::setModelLoading(const TranscriptionModel& loading)
{
    model_.setLoading(loading.id);
    // A first answer from the model itself; it stands until a tick finds a changed fraction.
    model_.setDownloading(loading.weightsURL() && !loading.isDownloaded());
    watchDownload(loading);
    refreshModelLabel();
    refreshStateLabel();
    refreshGlyph();
}

void MenuBarController::setModel(const std::string& modelID, const std::optional<std::string>& failure)
{
    // Read before the loading state is cleared: on failure `modelID` is the model to go back to,
    // not the one that failed. With B loading, `setModel("A", "…")` marks B as failed and stores
    // A; the active model is left as it is.
    std::string loaded = model_.loading().value_or(modelID);
    settings_.modelID = modelID;
    model_.setLoading(std::nullopt);
    model_.setDownloading(false);
    watchDownload(std::nullopt);
    if (failure) {
        model_.setFailed(loaded);
        model_.setFailure(displayName(loaded) + " could not load: " + *failure);
        if (modelID != loaded)
            persist(SettingsKey::model.key, modelID);
    } else {
        model_.setActive(modelID);
        model_.setFailed(std::nullopt);
        model_.setFailure(std::nullopt);
    }
    rebuildSubmenus();
    refresh();
}

void MenuBarController::watchDownload(const std::optional<TranscriptionModel>& watched)
{
    if (downloadTimer_) {
        downloadTimer_->invalidate();
        downloadTimer_.reset();
    }
    // Clears the previous model's percentage, and gives the first tick below an empty value to
    // compare with.
    model_.setDownloadFraction(std::nullopt);
    if (!watched || !watched->weightsURL())
        return;
    // The timer outlives this call, so the task keeps its own copy of the model.
    downloadTimer_ = platform_.runLoop.repeating(platform::Seconds(1.0), platform::Seconds(0.1),
        weakly([watched = *watched](MenuBarController& self) { self.downloadTicked(watched); }));
    // Reads the progress at once instead of waiting a second for the timer.
    downloadTicked(*watched);
}

void MenuBarController::downloadTicked(const TranscriptionModel& watched)
{
    auto fraction = watched.downloadedFraction(platform_.fileSystem);
    // An unchanged reading skips the redraw and also leaves the flag from `setModelLoading` alone,
    // so "Downloading…" can show before the first fraction.
    if (fraction == model_.downloadFraction())
        return;
    model_.setDownloadFraction(fraction);
    // When a fraction of 0.4 gives way to none, the flag drops and the row turns from
    // "downloading" to "loading".
    model_.setDownloading(fraction.has_value());
    refreshModelLabel();
    refreshStateLabel();
}

} // namespace velmot
