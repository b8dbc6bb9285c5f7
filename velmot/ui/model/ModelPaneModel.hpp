#pragma once

#include "velmot/models/OMLXKey.hpp"
#include "velmot/models/TranscriptionModel.hpp"
#include "velmot/platform/Http.hpp"
#include "velmot/platform/Keychain.hpp"
#include "velmot/platform/RunLoop.hpp"
#include "velmot/platform/Sequences.hpp"
#include "velmot/platform/Workspace.hpp"
#include "velmot/ui/model/ViewModel.hpp"
#include "velmot/ui/model/ViewTasks.hpp"

#include <optional>
#include <string>
#include <vector>

namespace velmot {

class MenuBarController;

namespace platform {
struct Platform;
}

namespace ui {

// The Model pane: the rows of the built-in models and of the speech models an oMLX server serves,
// read from the menu bar's ModelStatus; the server address and its API key. The pane is rebuilt
// on every opening. Main sequence only, except the server queries.
class ModelPaneModel : public ViewModel {
public:
    enum class RowState { loading, downloading, active, failed, idle };
    // A row's buttons, in order.
    enum class Action { use, downloadAndUse, remove, tryAgain };

    // Where "Get oMLX" leads: a name that never resolves until a packager puts the real address here.
    static constexpr std::string_view kGetOMLX = "https://omlx.invalid/download";
    static constexpr std::string_view kNeedsKey = "oMLX wants an API key. Paste the one from its dashboard below, or "
                                                  "switch off its key check there.";
    static constexpr std::string_view kKeyHasLineBreak = "The key holds a line break, so it could never be sent. Paste it "
                                                         "again without one.";
    static constexpr std::string_view kAddressHasLineBreak = "The address holds a line break, so oMLX could never be "
                                                             "reached there. Paste it again without one.";
    static constexpr std::string_view kNoSpeechModel = "oMLX is running but serving no speech model. Add one from its "
                                                       "dashboard.";

    // What the pane needs of the system.
    struct Facilities {
        Facilities(platform::Platform& platform);
        Facilities(platform::HttpSessionFactory& http, platform::Keychain& keychain, platform::Workspace& workspace,
            platform::TaskPool& pool, platform::RunLoop& runLoop)
            : http(http)
            , keychain(keychain)
            , workspace(workspace)
            , pool(pool)
            , runLoop(runLoop)
        {
        }
        platform::HttpSessionFactory& http;
        platform::Keychain& keychain;
        platform::Workspace& workspace;
        platform::TaskPool& pool;
        platform::RunLoop& runLoop;
    };

    // No menu bar: this process is not the agent, and the pane only says so.
    ModelPaneModel(Facilities platform, MenuBarController* menuBar);

    bool hasMenuBar() const { return menuBar_ != nullptr; }
    // The menu bar's sentence on the model that did not load, shown above the rows.
    std::optional<std::string> statusFailure() const;
    RowState state(const std::string& id) const;
    // The words beside a row's name: the badge or the spinner's text; "" when idle.
    std::string stateText(const std::string& id) const;
    // "Parakeet English" · "1.6 GB" · "on this Mac"
    std::string detail(const TranscriptionModel& model) const;
    std::vector<Action> actions(const TranscriptionModel& model) const;
    std::vector<Action> servedActions(const std::string& name) const;
    static std::string title(Action action);
    // The label a screen reader says for a row's button.
    static std::string accessibilityLabel(Action action, const std::string& modelName);

    void choose(const std::string& id);
    // "Use" on the active row whose settings-file model the catalogue lacks.
    void useActive(const std::string& id);
    void remove(const TranscriptionModel& model);

    // The oMLX section.
    const std::vector<std::string>& served() const { return served_; }
    bool omlxLoaded() const { return omlxLoaded_; }
    bool omlxAnswered() const { return omlxAnswered_; }
    bool omlxNeedsKey() const { return omlxNeedsKey_; }
    // The text of the served area once loaded: "" while rows show.
    std::string servedText() const;
    const std::string& typedHost() const { return typedHost_; }
    void setTypedHost(std::string text) { update(typedHost_, std::move(text)); }
    const std::string& typedKey() const { return typedKey_; }
    void setTypedKey(std::string text) { update(typedKey_, std::move(text)); }
    OMLXKey::Source keySource() const { return keySource_; }
    const std::optional<std::string>& failure() const { return failure_; }

    static std::string savedHost();
    bool onThisMac() const;
    std::string sectionNote() const;
    bool canConnect() const { return typedHost_ != savedHost(); }
    bool offersThisMac() const;
    std::optional<std::string> hostWarning() const;
    bool showsKeyRow() const;
    // Said beside the key field when passwords cannot be kept past this run.
    std::optional<std::string> keyStorageNote() const;

    void saveHost();
    void useThisMac();
    void saveKey();
    void clearKey();
    void openDashboard();
    void getOMLX();
    // Reads the saved address and the key source again and asks the server for its speech
    // models; a later refresh overtakes an earlier one still under way.
    void refresh();

protected:
    void appeared() override { refresh(); }
    void disappeared() override { tasks_.cancel(); }

private:
    struct Outcome {
        std::vector<std::string> served;
        std::optional<std::string> trouble;
        bool answered = true;
        bool needsKey = false;
    };
    // What the server's answer to refresh() says, shown.
    void show(Outcome outcome);
    void settle(const std::function<void()>& act);

    Facilities platform_;
    MenuBarController* menuBar_;
    std::vector<std::string> served_;
    std::optional<std::string> omlxTrouble_;
    bool omlxLoaded_ = false;
    bool omlxAnswered_ = false;
    bool omlxNeedsKey_ = false;
    std::string typedHost_;
    std::string typedKey_;
    OMLXKey::Source keySource_;
    std::optional<std::string> failure_;
    platform::Subscription status_;
    ViewTasks tasks_;
};

} // namespace ui

} // namespace velmot
