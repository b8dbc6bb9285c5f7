#include "velmot/ui/model/MenuBarController.hpp"

#include "velmot/audio/AudioDevices.hpp"
#include "velmot/core/Config.hpp"
#include "velmot/core/SettingsKey.hpp"
#include "velmot/health/DoctorReport.hpp"
#include "velmot/input/SecureInput.hpp"
#include "velmot/input/TranscriptRecall.hpp"
#include "velmot/models/ModelRegistry.hpp"
#include "velmot/models/TranscriptionModel.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/platform/Url.hpp"
#include "velmot/ui/model/OnboardingView.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace velmot {

namespace {

using platform::MenuItem;

constexpr platform::Seconds kFlashFollowUp { 0.05 };
constexpr double kGlyphHeight = 18;

std::optional<int64_t> readFnUsage(platform::Platform& platform)
{
    return DoctorReport(DoctorSystem { platform, {} }).fnUsage();
}

std::shared_ptr<MenuItem> item(std::string title, std::string symbol = {})
{
    auto made = std::make_shared<MenuItem>(std::move(title));
    made->setSymbol(std::move(symbol));
    return made;
}

struct MicPreset {
    std::string_view title;
    double seconds;
    bool alwaysOn;
};
constexpr MicPreset kMicPresets[] = {
    { "Only during a take", 0, false },
    { "30 seconds after", 30, false },
    { "2 minutes after", 120, false },
    { "Always on (indicator stays lit)", 0, true },
};

// The registry's display name, else the id itself.
std::string displayName(const std::string& id)
{
    auto found = ModelRegistry::find(id);
    return found ? found->displayName : id;
}

} // namespace

MenuBarController::MenuBarController(Settings initial, platform::Platform& platform, platform::StatusBar* statusBar,
    double glyphWidth, Windows windows, Actions actions)
    : platform_(platform)
    , statusBar_(statusBar)
    , windows_(std::move(windows))
    , actions_(std::move(actions))
    , settings_(std::move(initial))
    , menu_(std::make_shared<platform::Menu>())
    , headerItem_(item({}))
    , dictationItem_(item("Start Dictation"))
    , lastTakeItem_(item({}, "text.quote"))
    , copyLastItem_(item("Copy Last Transcript"))
    , modelLabel_(item({}))
    , updateItem_(item("Check for Updates…"))
    , setupItem_(item("Finish Setting Up Velmot…", "checklist"))
    , stickyHint_(item({}))
    , previewItem_(item("Live Preview"))
    , fillersItem_(item("Clean Up Fillers"))
    , deviceMenu_(std::make_shared<platform::Menu>())
    , soundCheckMenu_(std::make_shared<platform::Menu>())
{
    fnUsage_ = readFnUsage(platform_);
    build(glyphWidth);
}

MenuBarController::MenuBarController(
    Settings settings, platform::Platform& platform, platform::StatusBar* statusBar, double glyphWidth, Windows windows)
    : MenuBarController(std::move(settings), platform, statusBar, glyphWidth, std::move(windows), Actions {})
{
}

MenuBarController::~MenuBarController()
{
    // The menus may outlive the controller in a presenter's hands: they stop calling it now.
    menu_->setDelegate({});
    soundCheckMenu_->setDelegate({});
    if (micCheckPopup_)
        micCheckPopup_->setDelegate({});
    header_.onRow = nullptr;
    for (auto* menu : { menu_.get(), deviceMenu_.get(), soundCheckMenu_.get() })
        for (const auto& entry : menu->items())
            entry->setAction(nullptr);
}

std::function<void()> MenuBarController::weakly(std::function<void(MenuBarController&)> task)
{
    return [alive = std::weak_ptr<int>(alive_), self = this, task = std::move(task)] {
        if (alive.lock())
            task(*self);
    };
}

void MenuBarController::build(double glyphWidth)
{
    if (statusBar_ && statusBar_->statusBarAvailable())
        statusItem_ = statusBar_->statusItem(glyphWidth);
    menu_->setAutoenablesItems(false);
    deviceMenu_->setAutoenablesItems(false);
    soundCheckMenu_->setAutoenablesItems(false);

    headerItem_->setCustomView("header");
    std::weak_ptr<int> alive = alive_;
    header_.onRow = [alive, this](MenuHeaderRow row) {
        if (!alive.lock())
            return;
        pendingRow_ = row;
        menu_->cancelTracking();
    };

    auto act = [this](void (MenuBarController::*action)()) { return weakly([action](MenuBarController& self) { (self.*action)(); }); };
    setupItem_->setAction(act(&MenuBarController::setupClicked));
    setupItem_->setHidden(true);
    dictationItem_->setAction(act(&MenuBarController::dictationClicked));
    lastTakeItem_->setHidden(true);
    modelLabel_->setAction(act(&MenuBarController::modelClicked));
    stickyHint_->setEnabled(false);

    auto microphone = item("Microphone");
    microphone->setSubmenu(deviceMenu_);
    auto micCheck = item("Mic Check");
    micCheck->setSubmenu(soundCheckMenu_);
    auto addSelection = item("Add Selection to Vocabulary");
    addSelection->setAction(act(&MenuBarController::addSelectionClicked));
    lastTakeItem_->setAction(act(&MenuBarController::copyLastClicked));
    copyLastItem_->setAction(act(&MenuBarController::copyLastClicked));
    previewItem_->setAction(act(&MenuBarController::previewClicked));
    fillersItem_->setAction(act(&MenuBarController::fillersClicked));
    updateItem_->setAction(act(&MenuBarController::checkForUpdatesClicked));
    auto settingsItem = item("Settings…");
    settingsItem->setKeyEquivalent({ ",", MenuItem::KeyModifier::command });
    settingsItem->setAction(act(&MenuBarController::settingsClicked));
    auto quit = item("Quit Velmot");
    quit->setKeyEquivalent({ "q", MenuItem::KeyModifier::command });
    quit->setAction(act(&MenuBarController::quitClicked));

    for (auto entry : { headerItem_, setupItem_, dictationItem_, lastTakeItem_, modelLabel_, MenuItem::separator(),
             microphone, micCheck, previewItem_, fillersItem_, stickyHint_, MenuItem::separator(), copyLastItem_,
             addSelection, MenuItem::separator(), updateItem_, settingsItem, MenuItem::separator(), quit })
        menu_->add(entry);

    auto meter = item({});
    meter->setCustomView("soundCheck");
    soundCheckMenu_->add(meter);
    platform::Menu::Delegate delegate {
        [this](platform::Menu& menu) { menuWillOpen(menu); },
        [this](platform::Menu& menu) { menuDidClose(menu); },
    };
    soundCheckMenu_->setDelegate(delegate);
    if (statusItem_)
        statusItem_->setMenu(menu_);
    menu_->setDelegate(delegate);

    rebuildSubmenus();
    refresh();
    refreshToggles();
    setHeaderFrame(false);
}

// --- What others tell the controller ----------------------------------------------------------

void MenuBarController::setTakeState(TakeState state)
{
    take_ = state;
    refreshStateLabel();
    refreshGlyph();
}

void MenuBarController::setBlocked(std::optional<Blocked> blocked)
{
    blocked_ = blocked;
    refresh();
}

void MenuBarController::setHealthProblems(std::vector<Health::Problem> problems)
{
    healthProblems_ = std::move(problems);
    refresh();
}

void MenuBarController::setFailedUpdate(std::optional<UpdateAttempt> attempt)
{
    failedUpdate_ = std::move(attempt);
    refresh();
}

void MenuBarController::setFnUsage(std::optional<int64_t> usage)
{
    fnUsage_ = usage;
    refresh();
}

void MenuBarController::setSettings(Settings settings)
{
    settings_ = std::move(settings);
    refresh();
}

// --- Refreshing ------------------------------------------------------------------------------

void MenuBarController::refresh()
{
    refreshProblems();
    refreshStateLabel();
    refreshModelLabel();
    refreshGlyph();
    refreshHeaderSettings();
}

void MenuBarController::rebuildSubmenus()
{
    refreshStickyHint();
    deviceMenu_->removeAll();
    for (auto& row : deviceItems())
        deviceMenu_->add(std::move(row));
}

void MenuBarController::refreshStickyHint()
{
    bool show = !(actions_.stickyKeys && actions_.stickyKeys()) && Config::value(SettingsKey::stickyHold);
    if (show) {
        auto latch = LatchKey::resolve(Config::stringValue(SettingsKey::latchKey.key), settings_.hotkey);
        show = !latch.name.empty();
        if (show)
            stickyHint_->setTitle("Hands-free: hold " + settings_.hotkey.label() + ", tap " + sentenceCase(latch.name));
    }
    stickyHint_->setHidden(!show);
}

void MenuBarController::refreshToggles()
{
    bool overlay = Config::value(SettingsKey::overlay);
    previewItem_->setChecked(Config::value(SettingsKey::preview));
    previewItem_->setEnabled(overlay);
    previewItem_->setSubtitle(overlay ? std::nullopt : std::optional<std::string>("Shown in the recording overlay, which is off"));
    fillersItem_->setChecked(!Config::value(SettingsKey::keepFillers));
    fillersItem_->setEnabled(true);
}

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
        modelLabel_->setTitle(model_.active() ? "Model: " + displayName(*model_.active()) + " · " + displayName(*model_.failed()) + " did not load"
                                              : "Model: " + displayName(*model_.failed()) + " did not load");
        modelLabel_->setSymbol("exclamationmark.triangle.fill");
        return;
    }
    modelLabel_->setHidden(true);
}

// --- Problem rows ------------------------------------------------------------------------------

std::vector<MenuProblem> MenuBarController::problems() const
{
    std::vector<MenuProblem> rows;
    if (blocked_) {
        std::string name(label(*blocked_));
        if (auto wording = DoctorReport::appWording(name))
            rows.push_back({ "doctor." + name, sentenceCase(wording->title), wording->detail, MenuProblem::Action::permission(*blocked_) });
    }
    for (const auto& problem : healthProblems_)
        rows.push_back(MenuProblem::fromHealth(problem));
    if (deviceMissing_) {
        auto input = AudioDevices(platform_.audio).defaultInput();
        rows.push_back({ "mic.missing", sentenceCase(rememberedName().value_or("Your chosen microphone") + " is not connected"),
            "Recording through " + (input ? input->name : std::string("the system default")) + " until it is back.",
            MenuProblem::Action::micCheck() });
    }
    if (auto fn = MenuProblem::fnUsage(settings_.hotkey, fnUsage_))
        rows.push_back(*fn);
    if (failedUpdate_)
        rows.push_back(MenuProblem::failedUpdate(*failedUpdate_));
    return MenuProblem::ordered(rows);
}

void MenuBarController::refreshProblems()
{
    for (const auto& shown : problemItems_)
        if (auto index = menu_->indexOf(*shown))
            menu_->remove(*index);
    problemItems_.clear();
    shownProblems_ = problems();
    for (const auto& row : shownProblems_) {
        auto made = item(row.title, std::string(row.symbol()));
        made->setSubtitle(row.detail);
        made->setToolTip(row.detail);
        made->setSymbolDescription(row.isQuiet() ? "" : "Problem");
        made->setAction(weakly([action = row.action](MenuBarController& self) { self.problemClicked(action); }));
        problemItems_.push_back(std::move(made));
    }
    if (problemItems_.empty())
        return;
    problemItems_.push_back(MenuItem::separator());
    size_t at = 1;
    for (const auto& entry : problemItems_)
        menu_->insert(entry, at++);
}

void MenuBarController::problemClicked(const MenuProblem::Action& action)
{
    using A = MenuProblem::Action;
    auto& workspace = platform_.workspace;
    std::visit(
        [&](const auto& kind) {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, A::Permission>) {
                workspace.open(settingsURL(kind.blocked));
                if (blocked_ == kind.blocked)
                    startRecheckPolling();
            } else if constexpr (std::is_same_v<Kind, A::Hub>) {
                openHub(kind.pane);
            } else if constexpr (std::is_same_v<Kind, A::KeyboardSettings>) {
                workspace.open(MenuProblem::keyboardSettings);
            } else if constexpr (std::is_same_v<Kind, A::FailedUpdate>) {
                takeFailedUpdate();
            } else if constexpr (std::is_same_v<Kind, A::MicCheck>) {
                openMicCheck();
            } else if constexpr (std::is_same_v<Kind, A::SecureInput>) {
                auto holder = SecureInput::holderPID(platform_.session);
                if (holder && workspace.app(*holder))
                    workspace.activate(*holder);
            }
        },
        action.kind);
}

void MenuBarController::startRecheckPolling()
{
    if (recheckTimer_)
        recheckTimer_->invalidate();
    auto deadline = platform_.clock.uptime() + kRecheckDeadline;
    recheckTimer_ = platform_.runLoop.repeating(platform::Seconds(1.0), platform::Seconds(0.1),
        weakly([deadline](MenuBarController& self) {
            bool done = self.recheckNow() || self.platform_.clock.uptime() > deadline;
            if (!done)
                return;
            if (self.recheckTimer_) {
                self.recheckTimer_->invalidate();
                self.recheckTimer_.reset();
            }
            self.refreshStateLabel();
        }));
    refreshStateLabel();
}

bool MenuBarController::recheckNow()
{
    if (!blocked_)
        return true;
    auto& permissions = platform_.permissions;
    switch (*blocked_) {
    case Blocked::microphone:
        if (permissions.microphone() != platform::MicAuth::authorized)
            return false;
        break;
    case Blocked::accessibility:
        if (!permissions.accessibilityTrusted(false) || !(actions_.onRecheck && actions_.onRecheck()))
            return false;
        break;
    case Blocked::inputMonitoring:
        if (permissions.inputMonitoring() != platform::HidAccess::granted || !(actions_.onRecheck && actions_.onRecheck()))
            return false;
        break;
    }
    clearBlocked();
    return true;
}

void MenuBarController::clearBlocked()
{
    if (!blocked_)
        return;
    blocked_.reset();
    if (recheckTimer_) {
        recheckTimer_->invalidate();
        recheckTimer_.reset();
    }
    refresh();
}

// --- Settings from the menu --------------------------------------------------------------------

void MenuBarController::sayLine(std::string_view line)
{
    if (actions_.say)
        actions_.say(line);
    else
        logLine(line);
}

void MenuBarController::report(const std::string& message)
{
    if (actions_.onNotice) {
        actions_.onNotice(message);
        return;
    }
    flash(message, 4);
    BannerHold::Banner banner { "Velmot", message, std::nullopt, std::nullopt };
    if (actions_.banners && actions_.banners->wait(banner)) {
        std::string line = "notification held until the take's microphone closes: " + banner.title;
        if (actions_.stamp)
            actions_.stamp(line);
        else
            logStamped(line);
        return;
    }
    if (actions_.postBanner)
        actions_.postBanner(banner);
}

void MenuBarController::persist(std::string_view key, std::optional<nlohmann::json> value)
{
    try {
        if (value)
            Config::set(key, std::move(*value));
        else
            Config::remove({ key });
    } catch (const std::exception& error) {
        sayLine("could not save " + std::string(key) + ": " + error.what());
        report(error.what());
    }
}

const std::vector<std::string>& MenuBarController::fixedTitles()
{
    static const std::vector<std::string> titles { "Start Dictation", "Stop Dictation", "Finish Setting Up Velmot…",
        "Microphone", "Mic Check", "Live Preview", "Clean Up Fillers", "Copy Last Transcript",
        "Add Selection to Vocabulary", "Check for Updates…", "Settings…", "Quit Velmot", "System Default",
        "Forget It and Use System Default" };
    return titles;
}

const std::vector<std::string>& MenuBarController::micPresetTitles()
{
    static const std::vector<std::string> titles = [] {
        std::vector<std::string> made;
        for (const auto& preset : kMicPresets)
            made.emplace_back(preset.title);
        return made;
    }();
    return titles;
}

void MenuBarController::choose(const Hotkey& hotkey)
{
    if (hotkey == settings_.hotkey)
        return;
    settings_.hotkey = hotkey;
    persist(SettingsKey::hotkey.key, hotkey.stored());
    rebuildSubmenus();
    refresh();
    if (actions_.onApply)
        actions_.onApply(settings_);
}

void MenuBarController::recordHotkey(std::function<void(const HotkeyCaptured&)> callback)
{
    if (!actions_.onRecordHotkey)
        return;
    actions_.onRecordHotkey([alive = std::weak_ptr<int>(alive_), this, callback = std::move(callback)](const HotkeyCaptured& captured) {
        auto key = std::get_if<Hotkey>(&captured);
        // Caps Lock and chords are shown to the person but never become the key.
        if (key && key->flag != ModifierFlag::capsLock && alive.lock())
            choose(*key);
        if (callback)
            callback(captured);
    });
}

void MenuBarController::cancelRecordHotkey()
{
    if (actions_.onCancelRecordHotkey)
        actions_.onCancelRecordHotkey();
}

int MenuBarController::micPresetRow(const Settings& settings)
{
    for (int row = 0; row < static_cast<int>(std::size(kMicPresets)); ++row) {
        const auto& preset = kMicPresets[row];
        if (preset.alwaysOn ? settings.alwaysOn : !settings.alwaysOn && preset.seconds == settings.idleSeconds)
            return row;
    }
    return -1;
}

void MenuBarController::chooseMicPreset(int row)
{
    if (row < 0 || row >= static_cast<int>(std::size(kMicPresets)))
        return;
    const auto& preset = kMicPresets[row];
    settings_.alwaysOn = preset.alwaysOn;
    if (preset.alwaysOn) {
        persist(SettingsKey::micAlwaysOn.key, true);
    } else {
        settings_.idleSeconds = preset.seconds;
        persist(SettingsKey::micAlwaysOn.key, false);
        persist(SettingsKey::micIdle.key, preset.seconds);
    }
    rebuildSubmenus();
    refresh();
    if (actions_.onApply)
        actions_.onApply(settings_);
}

void MenuBarController::chooseLatch(bool enabled, const std::optional<std::string>& key)
{
    persist(SettingsKey::stickyHold.key, enabled);
    if (key)
        persist(SettingsKey::latchKey.key, *key);
    rebuildSubmenus();
    refresh();
    if (actions_.onApply)
        actions_.onApply(settings_);
}

std::vector<std::shared_ptr<MenuItem>> MenuBarController::deviceItems()
{
    AudioDevices devices(platform_.audio);
    std::vector<std::shared_ptr<MenuItem>> rows;
    auto pickable = [this](std::shared_ptr<MenuItem> row, std::string uid) {
        row->setRepresentedValue(std::move(uid));
        std::weak_ptr<MenuItem> weak = row;
        row->setAction(weakly([weak](MenuBarController& self) {
            if (auto picked = weak.lock())
                self.devicePicked(*picked);
        }));
        return row;
    };
    auto input = devices.defaultInput();
    auto system = pickable(item(input ? "System Default (" + input->name + ")" : "System Default"), "");
    system->setChecked(!settings_.deviceUID);
    rows.push_back(system);
    rows.push_back(MenuItem::separator());
    bool found = false;
    for (const auto& device : devices.inputs()) {
        auto row = pickable(item(device.name), device.uid);
        bool chosen = settings_.deviceUID && device.uid == *settings_.deviceUID;
        row->setChecked(chosen);
        found = found || chosen;
        rows.push_back(row);
    }
    deviceMissing_ = settings_.deviceUID && !found;
    if (!deviceMissing_)
        return rows;
    rows.push_back(MenuItem::separator());
    auto missing = item(rememberedName().value_or("Your chosen microphone") + " is not connected", "mic.slash");
    missing->setEnabled(false);
    rows.push_back(missing);
    rows.push_back(pickable(item("Forget It and Use System Default", "arrow.uturn.backward"), ""));
    return rows;
}

void MenuBarController::devicePicked(const MenuItem& picked)
{
    const auto& uid = picked.representedValue();
    if (!uid)
        return;
    if (!uid->empty()) {
        AudioDevices devices(platform_.audio);
        auto inputs = devices.inputs();
        auto device = std::find_if(inputs.begin(), inputs.end(), [&](const auto& d) { return d.uid == *uid; });
        if (device == inputs.end())
            return;
        settings_.deviceUID = device->uid;
        persist(SettingsKey::inputDevice.key, device->uid);
        persist(SettingsKey::inputDeviceName.key, device->name);
    } else {
        settings_.deviceUID.reset();
        persist(SettingsKey::inputDevice.key, std::nullopt);
        persist(SettingsKey::inputDeviceName.key, std::nullopt);
    }
    rebuildSubmenus();
    refresh();
    if (actions_.onApply)
        actions_.onApply(settings_);
}

void MenuBarController::previewClicked()
{
    persist(SettingsKey::preview.key, !Config::value(SettingsKey::preview));
    refreshToggles();
}

void MenuBarController::fillersClicked()
{
    persist(SettingsKey::keepFillers.key, !Config::value(SettingsKey::keepFillers));
    refreshToggles();
}

// --- Model choice and loading --------------------------------------------------------------------

void MenuBarController::chooseModel(const std::string& modelID, bool write)
{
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
    settings_.modelID = modelID;
    if (write)
        persist(SettingsKey::model.key, modelID);
    rebuildSubmenus();
    setModelLoading(*found);
    if (actions_.onModelChange)
        actions_.onModelChange(*found);
}

void MenuBarController::setModelLoading(const TranscriptionModel& loading)
{
    model_.setLoading(loading.id);
    model_.setDownloading(loading.weightsURL() && !loading.isDownloaded());
    watchDownload(loading);
    refreshModelLabel();
    refreshStateLabel();
    refreshGlyph();
}

void MenuBarController::setModel(const std::string& modelID, const std::optional<std::string>& failure)
{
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
    model_.setDownloadFraction(std::nullopt);
    if (!watched || !watched->weightsURL())
        return;
    downloadTimer_ = platform_.runLoop.repeating(platform::Seconds(1.0), platform::Seconds(0.1),
        weakly([watched = *watched](MenuBarController& self) { self.downloadTicked(watched); }));
    downloadTicked(*watched);
}

void MenuBarController::downloadTicked(const TranscriptionModel& watched)
{
    auto fraction = watched.downloadedFraction(platform_.fileSystem);
    if (fraction == model_.downloadFraction())
        return;
    model_.setDownloadFraction(fraction);
    model_.setDownloading(fraction.has_value());
    refreshModelLabel();
    refreshStateLabel();
}

void MessageSlot::show(std::string message, double seconds, Date at)
{
    text = std::move(message);
    until = at + std::chrono::duration_cast<Date::duration>(platform::Seconds(seconds));
}

std::optional<std::string> MessageSlot::current(Date at) const
{
    if (at < until)
        return text;
    return std::nullopt;
}

bool MenuBarController::messageShows() const { return message_.current(platform_.clock.wallNow()).has_value(); }

void MenuBarController::flash(std::string text, double seconds)
{
    message_.show(std::move(text), seconds, platform_.clock.wallNow());
    refreshStateLabel();
    // A newer flash leaves this follow-up in place: it only redraws.
    platform_.runLoop.postDelayed(platform::Seconds(seconds) + kFlashFollowUp, platform::ClockKind::uptime,
        weakly([](MenuBarController& self) { self.refreshStateLabel(); }));
}

std::pair<std::string, bool> MenuBarController::stateLine() const
{
    std::string key = settings_.hotkey.label();
    std::string verb = actions_.stickyKeys && actions_.stickyKeys() ? "tap" : "hold";
    if (take_.transcribing)
        return { "Transcribing…", false };
    if (take_.recording && take_.handsFree)
        return { "Hands-free · tap " + key + " to finish", false };
    if (take_.recording)
        return { "Listening · release " + key + " to finish", false };
    if (messageShows())
        return { *message_.text, false };
    if (recheckTimer_)
        return { "Waiting for permission…", false };
    for (const auto& problem : shownProblems_)
        if (problem.action.blocked() || problem.action.isSecureInput())
            return { "Not ready · " + problem.title, true };
    auto phase = headerModel();
    using Phase = HeaderLine::Model::Phase;
    switch (phase.phase) {
    case Phase::downloading:
        if (phase.fraction)
            return { "Downloading the speech model · " + ModelStatus::percent(*phase.fraction), false };
        return { "Downloading the speech model · " + verb + " " + key + " to dictate", false };
    case Phase::loading:
        return { "Getting ready · " + verb + " " + key + " to dictate", false };
    case Phase::failed:
        return { "Not ready · the model did not load", true };
    case Phase::ready:
        break;
    }
    return { "Ready · " + verb + " " + key + " to dictate", false };
}

void MenuBarController::refreshStateLabel()
{
    auto [text, attention] = stateLine();
    header_.setState(text);
    header_.setAttention(attention);
    headerItem_->setTitle("Velmot, " + HeaderLine::spoken(text));
    refreshDictationItem();
    setHeaderFrame(false);
}

void MenuBarController::setHeaderFrame(bool exact)
{
    headerWidth_ = exact ? kHeaderWidth : std::max(kHeaderWidth, headerWidth_);
}

HeaderLine::Model MenuBarController::headerModel() const
{
    using Phase = HeaderLine::Model::Phase;
    if (model_.active())
        return { Phase::ready, std::nullopt };
    if (model_.loading()) {
        if (model_.downloading())
            return { Phase::downloading, model_.downloadFraction() };
        return { Phase::loading, std::nullopt };
    }
    if (model_.failure())
        return { Phase::failed, std::nullopt };
    return { Phase::ready, std::nullopt };
}

GlyphState MenuBarController::glyphState() const
{
    if (take_.transcribing)
        return GlyphState::transcribing;
    if (take_.recording)
        return take_.handsFree ? GlyphState::handsFree : GlyphState::listening;
    if (std::any_of(shownProblems_.begin(), shownProblems_.end(), [](const MenuProblem& p) { return !p.isQuiet(); }))
        return GlyphState::attention;
    if (model_.loading())
        return GlyphState::loading;
    return GlyphState::idle;
}

std::string MenuBarController::glyphDescription(GlyphState state, const std::vector<std::string>& problems)
{
    switch (state) {
    case GlyphState::idle:
        return "Velmot";
    case GlyphState::listening:
        return "Velmot, listening";
    case GlyphState::handsFree:
        return "Velmot, hands-free";
    case GlyphState::transcribing:
        return "Velmot, transcribing";
    case GlyphState::loading:
        return "Velmot, model loading";
    case GlyphState::attention:
        break;
    }
    if (problems.empty())
        return "Velmot, needs attention";
    if (problems.size() == 1)
        return "Velmot, needs attention: " + problems.front();
    return fmt::format("Velmot, needs attention: {} (+{} more)", problems.front(), problems.size() - 1);
}

std::string_view MenuBarController::glyphImageName(GlyphState state)
{
    switch (state) {
    case GlyphState::idle:
        return "glyph.idle";
    case GlyphState::listening:
        return "glyph.listening";
    case GlyphState::handsFree:
        return "glyph.handsFree";
    case GlyphState::transcribing:
        return "glyph.transcribing";
    case GlyphState::loading:
        return "glyph.loading";
    case GlyphState::attention:
        return "glyph.attention";
    }
    return {};
}

void MenuBarController::refreshGlyph()
{
    auto state = glyphState();
    std::vector<std::string> titles;
    for (const auto& problem : shownProblems_)
        if (!problem.isQuiet())
            titles.push_back(problem.title);
    glyphText_ = glyphDescription(state, titles);
    if (!statusItem_)
        return;
    statusItem_->setImage({ std::string(glyphImageName(state)), statusItem_->width(), kGlyphHeight, glyphText_, true });
    statusItem_->setToolTip(glyphText_);
}

void MenuBarController::refreshLastTake(const std::optional<std::string>& text)
{
    copyLastItem_->setEnabled(text.has_value());
    lastTakeItem_->setHidden(!text);
    if (!text)
        return;
    lastTakeItem_->setTitle(LastTakeRow::title(*text, 42));
    lastTakeItem_->setSubtitle(LastTakeRow::outcome(LastTake::outcome()) + " · click to copy");
}

void MenuBarController::refreshDictationItem()
{
    if (take_.recording && !take_.transcribing) {
        dictationItem_->setTitle("Stop Dictation");
        dictationItem_->setSymbol("stop.circle");
        dictationItem_->setSubtitle(std::nullopt);
        dictationItem_->setEnabled(static_cast<bool>(actions_.onDictation));
        return;
    }
    dictationItem_->setTitle("Start Dictation");
    dictationItem_->setSymbol("mic");
    // A take started from the menu needs no key: Input Monitoring does not block it.
    const MenuProblem* blocking = nullptr;
    for (const auto& problem : shownProblems_) {
        auto permission = problem.action.blocked();
        if ((permission && *permission != Blocked::inputMonitoring) || problem.action.isSecureInput()) {
            blocking = &problem;
            break;
        }
    }
    dictationItem_->setSubtitle(blocking ? std::optional(blocking->title) : std::nullopt);
    dictationItem_->setEnabled(!blocking && actions_.onDictation);
}

void MenuBarController::refreshHeaderSettings()
{
    header_.setKey(sentenceCase(settings_.hotkey.label()));
    if (settings_.deviceUID) {
        header_.setMicrophone(rememberedName().value_or("Chosen microphone"));
    } else {
        auto input = AudioDevices(platform_.audio).defaultInput();
        header_.setMicrophone(input ? input->name : "System default");
    }
    header_.setMicrophoneNote(settings_.deviceUID && deviceMissing_ ? std::optional<std::string>("Not connected") : std::nullopt);
}

std::optional<std::string> MenuBarController::rememberedName() const
{
    if (settings_.deviceUID) {
        AudioDevices devices(platform_.audio);
        auto inputs = devices.inputs();
        auto found = std::find_if(inputs.begin(), inputs.end(), [&](const auto& d) { return d.uid == *settings_.deviceUID; });
        if (found != inputs.end())
            return found->name;
    }
    return Config::stringValue(SettingsKey::inputDeviceName.key);
}

// --- Menu delegate ---------------------------------------------------------------------------

std::optional<std::string> MenuBarController::readLastTranscript() const
{
    return TranscriptRecall::stored();
}

void MenuBarController::menuWillOpen(platform::Menu& opened)
{
    if (&opened == soundCheckMenu_.get() || &opened == micCheckPopup_.get()) {
        startSoundCheck();
        return;
    }
    if (&opened != menu_.get())
        return;
    frontBeforeMenu_ = platform_.workspace.frontmost();
    bool needed = ui::OnboardingView::isNeeded(ui::OnboardingView::Permissions::of(platform_.permissions));
    bool welcomeVisible = windows_.welcomeVisible && windows_.welcomeVisible();
    setupItem_->setHidden(!(actions_.onFinishSetup && needed && !welcomeVisible));
    recheckNow();
    fnUsage_ = readFnUsage(platform_);
    refreshToggles();
    rebuildSubmenus();
    refresh();
    TranscriptRecall::expire(platform_.clock.wallNow());
    refreshLastTake(readLastTranscript());
    setHeaderFrame(true);
}

void MenuBarController::menuDidClose(platform::Menu& closed)
{
    if (&closed == soundCheckMenu_.get() || &closed == micCheckPopup_.get()) {
        stopSoundCheck();
        return;
    }
    if (&closed != menu_.get() || !pendingRow_)
        return;
    auto row = *std::exchange(pendingRow_, std::nullopt);
    platform_.runLoop.post(weakly([row](MenuBarController& self) {
        switch (row) {
        case MenuHeaderRow::key:
            self.openHub(HubPane::dictation);
            break;
        case MenuHeaderRow::microphone:
            self.openMicCheck();
            break;
        case MenuHeaderRow::model:
            self.openHub(HubPane::model);
            break;
        }
    }));
}

void MenuBarController::startSoundCheck()
{
    meter_.reset();
    auto access = platform_.permissions.microphone();
    if (access == platform::MicAuth::restricted || access == platform::MicAuth::denied) {
        auto wording = DoctorReport::appWording("microphone");
        meter_.setLabel(wording ? wording->title : "microphone");
        return;
    }
    std::string name = "microphone";
    if (actions_.onSoundCheckStart) {
        try {
            name = actions_.onSoundCheckStart();
        } catch (const std::exception&) {
            meter_.setLabel("Could not open the microphone");
            return;
        }
    }
    meter_.setLabel("Listening on " + name);
    soundCheckTimer_ = platform_.runLoop.repeating(platform::Seconds(0.05), platform::Seconds(0.005),
        weakly([](MenuBarController& self) {
            self.meter_.setLevel(self.actions_.soundCheckLevel ? std::optional<float>(self.actions_.soundCheckLevel()) : std::nullopt);
        }));
}

void MenuBarController::stopSoundCheck()
{
    if (!soundCheckTimer_)
        return;
    soundCheckTimer_->invalidate();
    soundCheckTimer_.reset();
    if (actions_.onSoundCheckStop)
        actions_.onSoundCheckStop();
}

// --- Actions -----------------------------------------------------------------------------------

void MenuBarController::setupClicked()
{
    if (actions_.onFinishSetup)
        actions_.onFinishSetup();
}

void MenuBarController::dictationClicked()
{
    if (take_.recording && !take_.transcribing) {
        if (actions_.onDictation)
            actions_.onDictation(false);
        return;
    }
    auto& workspace = platform_.workspace;
    platform::Pid self = platform_.process.pid();
    auto front = workspace.frontmost();
    auto before = frontBeforeMenu_ ? workspace.app(frontBeforeMenu_->pid) : std::nullopt;
    if (frontBeforeMenu_ && frontBeforeMenu_->pid != self && before && !before->terminated && front && front->pid == self) {
        workspace.activate(frontBeforeMenu_->pid);
        startDictation(frontBeforeMenu_, 10);
        return;
    }
    if (actions_.onDictation)
        actions_.onDictation(true);
}

void MenuBarController::startDictation(std::optional<platform::RunningApp> app, int tries)
{
    if (app && tries >= 1) {
        auto front = platform_.workspace.frontmost();
        if (!(front && front->pid == app->pid)) {
            platform_.runLoop.postDelayed(platform::Seconds(0.05), platform::ClockKind::uptime,
                weakly([app, tries](MenuBarController& self) { self.startDictation(app, tries - 1); }));
            return;
        }
    }
    if (actions_.onDictation)
        actions_.onDictation(true);
}

void MenuBarController::modelClicked()
{
    openHub(HubPane::model);
}

void MenuBarController::settingsClicked()
{
    openHub(std::nullopt);
}

void MenuBarController::openHub(std::optional<HubPane> pane)
{
    if (windows_.openHub)
        windows_.openHub(pane);
}

void MenuBarController::openMicCheck()
{
    platform_.runLoop.post(weakly([](MenuBarController& self) {
        if (!self.statusItem_ || self.soundCheckMenu_->size() == 0)
            return;
        auto popup = std::make_shared<platform::Menu>();
        popup->setAutoenablesItems(false);
        popup->add(self.soundCheckMenu_->item(0));
        popup->add(MenuItem::separator());
        for (auto& row : self.deviceItems())
            popup->add(std::move(row));
        // The meter goes back to its submenu and the status item to its menu once it closed.
        popup->setDelegate({
            [&self](platform::Menu& menu) { self.menuWillOpen(menu); },
            [&self](platform::Menu& menu) {
                self.menuDidClose(menu);
                if (auto meter = menu.item(0))
                    self.soundCheckMenu_->insert(meter, 0);
                self.statusItem_->setMenu(self.menu_);
                // The popup is still closing: it goes on the next turn.
                self.platform_.runLoop.post([gone = std::move(self.micCheckPopup_)] { });
            },
        });
        self.micCheckPopup_ = popup;
        self.statusItem_->setMenu(popup);
        self.statusItem_->performClick();
    }));
}

void MenuBarController::copyLastClicked()
{
    TranscriptRecall::expire(platform_.clock.wallNow());
    auto text = readLastTranscript();
    if (!text) {
        report("No transcript stored yet");
        return;
    }
    bool copied = actions_.recall ? actions_.recall->copy(*text, TranscriptRecall::Copy::plain)
                         : TranscriptRecall::write(platform_.pasteboards.general(), *text, TranscriptRecall::Copy::plain).has_value();
    report(copied ? "Last transcript copied \u00b7 \u2318V to paste" : "Couldn\u2019t copy the last transcript");
}

void MenuBarController::addSelectionClicked()
{
    if (!actions_.onAddSelection)
        return;
    actions_.onAddSelection([alive = std::weak_ptr<int>(alive_), this](const std::string& outcome) {
        if (alive.lock())
            report(outcome);
    });
}

void MenuBarController::checkForUpdatesClicked()
{
    if (actions_.onCheckForUpdates)
        actions_.onCheckForUpdates();
}

void MenuBarController::quitClicked()
{
    if (actions_.onQuit)
        actions_.onQuit();
}

void MenuBarController::reopen()
{
    if (windows_.welcomeVisible && windows_.welcomeVisible() && actions_.onShowWelcome) {
        actions_.onShowWelcome();
        return;
    }
    openHub(std::nullopt);
}

void MenuBarController::takeFailedUpdate()
{
    auto file = UpdateAttempt::url(platform::Environment::home());
    std::optional<std::string> address;
    if (failedUpdate_ && failedUpdate_->download)
        address = failedUpdate_->download;
    else if (auto stored = UpdateAttempt::read(file))
        address = stored->download;
    auto url = address ? platform::Url::parse(*address) : std::nullopt;
    std::string scheme = url ? url->scheme : std::string();
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (scheme == "https")
        platform_.workspace.open(*address);
    else
        checkForUpdatesClicked();
    UpdateAttempt::clear(file);
    failedUpdate_.reset();
    refresh();
}

} // namespace velmot
