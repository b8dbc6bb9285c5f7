#pragma once

#include "velmot/health/Banners.hpp"
#include "velmot/health/Health.hpp"
#include "velmot/input/Hotkey.hpp"
#include "velmot/lifecycle/UpdateAttempt.hpp"
#include "velmot/models/ModelStatus.hpp"
#include "velmot/platform/Menu.hpp"
#include "velmot/platform/Platform.hpp"
#include "velmot/platform/StatusBar.hpp"
#include "velmot/ui/model/HubPane.hpp"
#include "velmot/ui/model/MenuHeaderModel.hpp"
#include "velmot/ui/model/MenuProblem.hpp"
#include "velmot/ui/model/SoundCheckMeter.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmot {

struct TranscriptionModel;
class TranscriptRecall;

// The glyph's states, as the menu bar draws them.
enum class GlyphState { idle, listening, handsFree, transcribing, loading, attention };

// A transient state-line message; it shows while the time is before `until`.
struct MessageSlot {
    using Date = std::chrono::system_clock::time_point;
    std::optional<std::string> text;
    Date until = Date::min();
    bool operator==(const MessageSlot&) const = default;

    // Shows `message` from `at` for `seconds`, in place of any message before it.
    void show(std::string message, double seconds, Date at);
    // The message showing at `at`: nothing once its time is up.
    std::optional<std::string> current(Date at) const;
};

// The status item, its menu and the header at the top of that menu: the hub the take session,
// the model loader, Health and the updater report to. It reaches the rest of the agent only
// through the actions handed to it at construction. Qt-free: the Qt menu and the header widget
// only present it. Main sequence only.
// Its rooms: MenuBarSettingsRows.cpp, MenuBarModelChoice.cpp, MenuBarSoundCheck.cpp and
// MenuBarProblemRows.cpp; the rest (building, drawing, the actions) is in MenuBarController.cpp.
class MenuBarController {
public:
    // The settings snapshot handed to `onApply`.
    struct Settings {
        Hotkey hotkey;
        std::optional<std::string> deviceUID; // nothing: the system default input
        double idleSeconds = 0;
        bool alwaysOn = false;
        std::string modelID;
        bool operator==(const Settings&) const = default;
    };

    // What the controller asks of the windows it opens (the settings and welcome windows).
    struct Windows {
        std::function<void(std::optional<HubPane>)> openHub;
        std::function<bool()> welcomeVisible;
    };

    // What the controller asks of the rest of the agent, handed in once at construction; an
    // unset callback is skipped. Each holds its target weakly.
    struct Actions {
        std::function<void(const Settings&)> onApply;
        std::function<void(const TranscriptionModel&)> onModelChange;
        std::function<void()> onModelKept;
        std::function<void(bool start)> onDictation;
        std::function<bool()> stickyKeys;
        std::function<bool()> onRecheck;
        std::function<std::string()> onSoundCheckStart; // throws when the microphone cannot open
        std::function<void()> onSoundCheckStop;
        std::function<float()> soundCheckLevel;
        std::function<void(std::function<void(const HotkeyCaptured&)>)> onRecordHotkey;
        std::function<void()> onCancelRecordHotkey;
        std::function<void()> onFinishSetup;
        std::function<void(const std::string&)> onNotice;
        // The updater's user-initiated check.
        std::function<void()> onCheckForUpdates;
        // Adds the frontmost app's selected text to the vocabulary; the outcome sentence comes
        // back through `report` on the main sequence.
        std::function<void(std::function<void(const std::string&)> report)> onAddSelection;
        // Brings the visible welcome window to the front (with the settings window's main menu).
        std::function<void()> onShowWelcome;
        // Ends the application through its normal termination path.
        std::function<void()> onQuit;
        // Banners the menu posts wait here while a take holds the microphone; without it they
        // are posted at once.
        Banners* banners = nullptr;
        std::function<void(const BannerHold::Banner&)> postBanner;
        // The agent's clipboard helper; without it a copy goes straight to the general clipboard.
        TranscriptRecall* recall = nullptr;
        // Plain lines for standard error and stamped lines for the log, each without its line feed.
        std::function<void(std::string_view)> say;
        std::function<void(std::string_view)> stamp;
    };

    // The take as the state line and the glyph show it.
    struct TakeState {
        bool recording = false;
        bool transcribing = false;
        bool handsFree = false;
        bool operator==(const TakeState&) const = default;
    };

    // With a status bar that has a menu bar, the status item is made `glyphWidth` points wide;
    // without one everything but the status item exists.
    MenuBarController(Settings settings, platform::Platform& platform, platform::StatusBar* statusBar,
        double glyphWidth, Windows windows, Actions actions);
    // Without actions: every one is skipped.
    MenuBarController(Settings settings, platform::Platform& platform, platform::StatusBar* statusBar,
        double glyphWidth, Windows windows = {});
    ~MenuBarController();
    MenuBarController(const MenuBarController&) = delete;
    MenuBarController& operator=(const MenuBarController&) = delete;

    // The actions as handed in: the windows the menu bar opens act through them too.
    const Actions& actions() const { return actions_; }

    // --- What others tell the controller; each setter redraws what shows it --------------------
    // The state line and the glyph.
    void setTakeState(TakeState state);
    const TakeState& takeState() const { return take_; }
    // A permission that stops the key or the microphone; nothing once all are granted.
    void setBlocked(std::optional<Blocked> blocked);
    const std::optional<Blocked>& blocked() const { return blocked_; }
    void setHealthProblems(std::vector<Health::Problem> problems);
    // The update that did not install, offered again from its problem row.
    void setFailedUpdate(std::optional<UpdateAttempt> attempt);
    const std::optional<UpdateAttempt>& failedUpdate() const { return failedUpdate_; }
    // The settings the menu shows and hands to `onApply` as the person changes them.
    void setSettings(Settings settings);
    const Settings& settings() const { return settings_; }
    // The system's Fn-key usage as last read; the controller reads it again as its menu opens.
    void setFnUsage(std::optional<int64_t> usage);
    // The problem rows shown, in display order, as the last refresh made them.
    const std::vector<MenuProblem>& shownProblems() const { return shownProblems_; }
    // Whether the chosen input device was missing from the device list as it was last made.
    bool deviceMissing() const { return deviceMissing_; }

    // --- What the controller owns ----------------------------------------------------------
    ModelStatus& model() { return model_; }
    MenuHeaderModel& header() { return header_; }
    platform::StatusItem* statusItem() const { return statusItem_.get(); }
    platform::Menu& menu() { return *menu_; }
    platform::Menu& deviceMenu() { return *deviceMenu_; }
    platform::Menu& soundCheckMenu() { return *soundCheckMenu_; }
    platform::Menu* micCheckPopup() const { return micCheckPopup_.get(); }
    platform::MenuItem& headerItem() { return *headerItem_; }
    platform::MenuItem& dictationItem() { return *dictationItem_; }
    platform::MenuItem& lastTakeItem() { return *lastTakeItem_; }
    platform::MenuItem& copyLastItem() { return *copyLastItem_; }
    platform::MenuItem& modelLabel() { return *modelLabel_; }
    platform::MenuItem& updateItem() { return *updateItem_; }
    platform::MenuItem& setupItem() { return *setupItem_; }
    platform::MenuItem& stickyHint() { return *stickyHint_; }
    platform::MenuItem& previewItem() { return *previewItem_; }
    platform::MenuItem& fillersItem() { return *fillersItem_; }
    const std::optional<platform::RunningApp>& frontBeforeMenu() const { return frontBeforeMenu_; }
    const std::optional<int64_t>& fnUsage() const { return fnUsage_; }
    const std::optional<MenuHeaderRow>& pendingRow() const { return pendingRow_; }
    const MessageSlot& message() const { return message_; }
    bool recheckTimerSet() const { return recheckTimer_.has_value(); }
    bool downloadTimerSet() const { return downloadTimer_.has_value(); }
    bool soundCheckTimerSet() const { return soundCheckTimer_.has_value(); }
    SoundCheckMeter& meter() { return meter_; }
    // The glyph's spoken description as last drawn (also without a status item).
    const std::string& glyphText() const { return glyphText_; }
    // The header view's frame, kept at least 344 points wide.
    double headerWidth() const { return headerWidth_; }

    static constexpr double kHeaderWidth = 344;
    static constexpr platform::Seconds kRecheckDeadline { 60 };

    // --- Refreshing ------------------------------------------------------------------------
    // Problems, state line, model rows, glyph, header settings, in that order.
    void refresh();
    // The sticky hint, then the device list afresh.
    void rebuildSubmenus();
    void refreshStateLabel();
    void refreshGlyph();
    void refreshHeaderSettings();
    void refreshDictationItem();
    void refreshLastTake(const std::optional<std::string>& text);
    void refreshProblems();
    void refreshModelLabel();
    void refreshStickyHint();
    void refreshToggles();

    // Shows `text` in the state line for `seconds`, then the line returns by itself.
    void flash(std::string text, double seconds);

    HeaderLine::Model headerModel() const;
    GlyphState glyphState() const;
    static std::string glyphDescription(GlyphState state, const std::vector<std::string>& problems);
    static std::string_view glyphImageName(GlyphState state);
    // The name to show for the chosen input device, also while it is unplugged.
    std::optional<std::string> rememberedName() const;
    // The state line's text and attention flag, by the first rule that applies.
    std::pair<std::string, bool> stateLine() const;

    // --- Menu delegate -----------------------------------------------------------------------
    void menuWillOpen(platform::Menu& menu);
    void menuDidClose(platform::Menu& menu);

    // --- Actions -------------------------------------------------------------------------------
    void setupClicked();
    void dictationClicked();
    void modelClicked();
    void settingsClicked();
    void openHub(std::optional<HubPane> pane);
    // The stand-alone Mic Check menu under the status item, on the next turn.
    void openMicCheck();
    void copyLastClicked();
    void addSelectionClicked();
    void checkForUpdatesClicked();
    void quitClicked();
    // The reopen event and the reopen notification: the welcome window when it shows, else the
    // settings window.
    void reopen();
    // Downloads a failed update again (https only) or checks for updates; the record goes.
    void takeFailedUpdate();

    // --- Settings from the menu -----------------------------------------------------------
    static const std::vector<std::string>& micPresetTitles();
    // The titles of the rows the menu can show whatever the machine, hidden ones included: every
    // row but those named after an input device (a device's name, "System Default (name)"), the
    // model, a problem or the last transcript.
    static const std::vector<std::string>& fixedTitles();
    // The first idle preset row the settings match exactly; -1 for a custom idle time.
    static int micPresetRow(const Settings& settings);
    void choose(const Hotkey& hotkey);
    // Record a Key: a single key captured becomes the push-to-talk key (not Caps Lock); every
    // result is handed to `callback`.
    void recordHotkey(std::function<void(const HotkeyCaptured&)> callback);
    bool canRecordHotkey() const { return static_cast<bool>(actions_.onRecordHotkey); }
    // Stops a key recording under way; nothing without one.
    void cancelRecordHotkey();
    // Rows 0 to 3 of the idle presets; other rows are ignored.
    void chooseMicPreset(int row);
    void chooseLatch(bool enabled, const std::optional<std::string>& key);
    // The rows of the device list, made afresh; also sets `deviceMissing`.
    std::vector<std::shared_ptr<platform::MenuItem>> deviceItems();
    void devicePicked(const platform::MenuItem& item);
    void previewClicked();
    void fillersClicked();

    // --- Model choice and loading -----------------------------------------------------------
    void chooseModel(const std::string& modelID, bool persist);
    void setModelLoading(const TranscriptionModel& model);
    void setModel(const std::string& modelID, const std::optional<std::string>& failure);
    void watchDownload(const std::optional<TranscriptionModel>& model);
    void downloadTicked(const TranscriptionModel& model);

    // --- Problem rows ------------------------------------------------------------------------
    // The rows for the current state, ordered.
    std::vector<MenuProblem> problems() const;
    void problemClicked(const MenuProblem::Action& action);
    // True when nothing is blocked any more.
    bool recheckNow();
    void clearBlocked();

private:
    void build(double glyphWidth);
    void startDictation(std::optional<platform::RunningApp> app, int tries);
    void startSoundCheck();
    void stopSoundCheck();
    void startRecheckPolling();
    // Writes one settings key, or removes it for nothing; a failure is told, never thrown.
    void persist(std::string_view key, std::optional<nlohmann::json> value);
    // A message through the notice, else a flash and a banner.
    void report(const std::string& message);
    void sayLine(std::string_view line);
    void setHeaderFrame(bool exact);
    bool messageShows() const;
    std::optional<std::string> readLastTranscript() const;
    // A task that runs only while the controller lives.
    std::function<void()> weakly(std::function<void(MenuBarController&)> task);
    // A menu row titled `title` with the symbol named `symbol`.
    static std::shared_ptr<platform::MenuItem> item(std::string title, std::string symbol = {});

    platform::Platform& platform_;
    platform::StatusBar* statusBar_;
    Windows windows_;
    Actions actions_;
    Settings settings_;
    TakeState take_;
    std::optional<Blocked> blocked_;
    std::vector<Health::Problem> healthProblems_;
    std::vector<MenuProblem> shownProblems_;
    bool deviceMissing_ = false;
    std::optional<UpdateAttempt> failedUpdate_;

    ModelStatus model_;
    MenuHeaderModel header_;
    std::unique_ptr<platform::StatusItem> statusItem_;
    std::shared_ptr<platform::Menu> menu_;
    std::shared_ptr<platform::MenuItem> headerItem_;
    std::shared_ptr<platform::MenuItem> dictationItem_;
    std::optional<platform::RunningApp> frontBeforeMenu_;
    std::shared_ptr<platform::MenuItem> lastTakeItem_;
    std::shared_ptr<platform::MenuItem> copyLastItem_;
    std::shared_ptr<platform::MenuItem> modelLabel_;
    std::shared_ptr<platform::MenuItem> updateItem_;
    std::shared_ptr<platform::MenuItem> setupItem_;
    std::shared_ptr<platform::MenuItem> stickyHint_;
    std::shared_ptr<platform::MenuItem> previewItem_;
    std::shared_ptr<platform::MenuItem> fillersItem_;
    std::optional<int64_t> fnUsage_;
    std::optional<MenuHeaderRow> pendingRow_;
    std::optional<platform::RepeatingTimer> downloadTimer_;
    std::vector<std::shared_ptr<platform::MenuItem>> problemItems_;
    std::optional<platform::RepeatingTimer> recheckTimer_;
    MessageSlot message_;
    std::shared_ptr<platform::Menu> deviceMenu_;
    std::shared_ptr<platform::Menu> soundCheckMenu_;
    std::shared_ptr<platform::Menu> micCheckPopup_;
    std::optional<platform::RepeatingTimer> soundCheckTimer_;
    SoundCheckMeter meter_;
    std::string glyphText_;
    double headerWidth_ = kHeaderWidth;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace velmot
