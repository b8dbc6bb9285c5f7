// The menu's settings rows: the key, the idle presets, the hands-free latch, the input device and
// the two toggles.
#include "velmot/ui/model/MenuBarController.hpp"

#include "velmot/audio/AudioDevices.hpp"
#include "velmot/core/Config.hpp"
#include "velmot/core/SettingsKey.hpp"

namespace velmot {

using platform::MenuItem;

namespace {

// One choice for how long the microphone stays open. When alwaysOn is set, seconds is ignored by
// both micPresetRow() and chooseMicPreset().
struct MicPreset {
    std::string_view title;
    double seconds;
    bool alwaysOn;
};
// The position in this table is the row number that micPresetRow() returns and chooseMicPreset()
// takes, and micPresetTitles() keeps the same order.
constexpr MicPreset kMicPresets[] = {
    { "Only during a take", 0, false },
    { "30 seconds after", 30, false },
    { "2 minutes after", 120, false },
    { "Always on (indicator stays lit)", 0, true },
};

} // namespace

// --- Settings from the menu --------------------------------------------------------------------

void MenuBarController::refreshStickyHint()
{
    // The hint needs sticky keys off and the latch setting on. A missing stickyKeys callback
    // counts as off.
    bool show = !(actions_.stickyKeys && actions_.stickyKeys()) && Config::value(SettingsKey::stickyHold);
    if (show) {
        auto latch = LatchKey::resolve(Config::stringValue(SettingsKey::latchKey.key), settings_.hotkey);
        // A latch that resolves to an empty name has no key to tap, so the hint is hidden instead
        // of showing half a sentence.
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
    // With the overlay off the preview keeps its check mark but cannot be clicked, and the
    // subtitle says why.
    previewItem_->setEnabled(overlay);
    previewItem_->setSubtitle(overlay ? std::nullopt : std::optional<std::string>("Shown in the recording overlay, which is off"));
    // The setting says keep while the row says clean up, so the check mark is the inverse:
    // keepFillers false shows as checked.
    fillersItem_->setChecked(!Config::value(SettingsKey::keepFillers));
    fillersItem_->setEnabled(true);
}

const std::vector<std::string>& MenuBarController::fixedTitles()
{
    // "System Default" and "Forget It and Use System Default" are spelled out again in
    // deviceItems(), and nothing ties the copies together, so a rewording has to be made in both
    // places.
    static const std::vector<std::string> titles { "Start Dictation", "Stop Dictation", "Finish Setting Up Velmot…",
        "Microphone", "Mic Check", "Live Preview", "Clean Up Fillers", "Copy Last Transcript",
        "Add Selection to Vocabulary", "Check for Updates…", "Settings…", "Quit Velmot", "System Default",
        "Forget It and Use System Default" };
    return titles;
}

const std::vector<std::string>& MenuBarController::micPresetTitles()
{
    // Built once on the first call, so the returned reference stays valid for later callers.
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
    // Choosing the current key again writes nothing and does not reach onApply.
    if (hotkey == settings_.hotkey)
        return;
    // settings_ changes first, because onApply below is handed the whole struct.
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
    // The capture may finish after the controller is gone. The weak pointer to alive_ is therefore
    // checked before anything goes through this, while the caller's callback is told either way.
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
    // An always-on setting matches the last preset whatever idleSeconds holds; otherwise the
    // seconds must match exactly. With alwaysOn false, 30 gives row 1, while 45 fits no preset and
    // gives -1.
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
    // Always on leaves idleSeconds alone, both in settings_ and in the stored value. Going from "2
    // minutes after" to always on keeps 120 in place, and only a timed preset overwrites it.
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
    // The latch is written to the stored settings only, so settings_ goes to onApply unchanged.
    // Without a key the stored latch key stays as it was.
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
    // Builds the input device rows and, as a side effect, updates deviceMissing_, which problems()
    // reads for its "mic.missing" row.
    AudioDevices devices(platform_.audio);
    std::vector<std::shared_ptr<MenuItem>> rows;
    // Makes a row clickable and gives it the uid devicePicked() will read. An empty uid stands for
    // the system default.
    auto pickable = [this](std::shared_ptr<MenuItem> row, std::string uid) {
        row->setRepresentedValue(std::move(uid));
        // The row holds this action, so a strong pointer captured in it would keep the row alive
        // through itself. The lock in the action also holds the row while devicePicked() rebuilds
        // the submenus.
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
    // Missing means a device was chosen and no connected input has its uid. No row is checked
    // then, since the system default is checked only without a chosen device.
    deviceMissing_ = settings_.deviceUID && !found;
    if (!deviceMissing_)
        return rows;
    rows.push_back(MenuItem::separator());
    auto missing = item(rememberedName().value_or("Your chosen microphone") + " is not connected", "mic.slash");
    missing->setEnabled(false);
    rows.push_back(missing);
    // Carries the same empty uid as the system default row, so devicePicked() forgets the chosen
    // device through the same branch.
    rows.push_back(pickable(item("Forget It and Use System Default", "arrow.uturn.backward"), ""));
    return rows;
}

void MenuBarController::devicePicked(const MenuItem& picked)
{
    const auto& uid = picked.representedValue();
    if (!uid)
        return;
    if (!uid->empty()) {
        // The list is read again because a device can be unplugged between building the menu and
        // the click. If it is gone, the old choice stays and nothing is written.
        AudioDevices devices(platform_.audio);
        auto inputs = devices.inputs();
        auto device = std::find_if(inputs.begin(), inputs.end(), [&](const auto& d) { return d.uid == *uid; });
        if (device == inputs.end())
            return;
        settings_.deviceUID = device->uid;
        persist(SettingsKey::inputDevice.key, device->uid);
        persist(SettingsKey::inputDeviceName.key, device->name);
    } else {
        // The uid and the remembered name are reset together, so no name is left behind for a
        // device no longer chosen.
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
    // The stored value is flipped first because refreshToggles() reads the check mark back from
    // it. onApply is not involved.
    persist(SettingsKey::preview.key, !Config::value(SettingsKey::preview));
    refreshToggles();
}

void MenuBarController::fillersClicked()
{
    persist(SettingsKey::keepFillers.key, !Config::value(SettingsKey::keepFillers));
    refreshToggles();
}

} // namespace velmot
