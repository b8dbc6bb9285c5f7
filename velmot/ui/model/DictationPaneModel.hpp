#pragma once

#include "velmot/core/SettingsKey.hpp"
#include "velmot/input/Hotkey.hpp"
#include "velmot/platform/Clock.hpp"
#include "velmot/platform/NotificationCenter.hpp"
#include "velmot/platform/SystemPreferences.hpp"
#include "velmot/platform/Workspace.hpp"
#include "velmot/ui/model/ViewModel.hpp"

#include <nlohmann/json_fwd.hpp>

#include <iosfwd>
#include <optional>
#include <string>

namespace velmot {

class MenuBarController;

namespace platform {
struct Platform;
}

namespace ui {

// The Dictation pane: the push-to-talk key recorded through the menu bar, hands-free and the
// idle microphone handed to the menu bar (which applies them at once), and the take settings
// written straight into the settings file for the next take. Main sequence only.
class DictationPaneModel : public ViewModel {
public:
    static constexpr std::string_view kDefaultPhrase = SettingsKey::stopPhrase.fallback;
    static constexpr std::string_view kChord = "That was a key combination. Press one key on its own, then let go.";
    static constexpr std::string_view kCapsLock = "Caps Lock switches on and off rather than being held, so it can\u2019t be a push-to-talk key.";
    static constexpr std::string_view kRecordingAnnouncement = "Recording. Press one key on its own, then let go.";
    static constexpr std::string_view kNotRunning = "These apply to the running Velmot, which is not this process. Open "
                                                    "the settings from the menu bar icon.";

    // What the pane needs of the system.
    struct Facilities {
        Facilities(platform::Platform& platform);
        Facilities(platform::NotificationCenter& appCenter, const platform::Clock& clock,
            platform::SystemPreferences& preferences, platform::Workspace& workspace)
            : appCenter(appCenter)
            , clock(clock)
            , preferences(preferences)
            , workspace(workspace)
        {
        }
        platform::NotificationCenter& appCenter;
        const platform::Clock& clock;
        platform::SystemPreferences& preferences;
        platform::Workspace& workspace;
    };

    // `recording` is the navigation's key-recording flag, which the window also clears.
    DictationPaneModel(Facilities platform, MenuBarController* menuBar, bool& recording, std::ostream& err);

    bool hasMenuBar() const { return menuBar_ != nullptr; }
    const Hotkey& key() const { return key_; }
    // "Press a key, then let go…" while recording, else the key's label with a capital first letter.
    std::string keyText() const;
    bool recording() const { return recording_; }
    const std::optional<std::string>& refusal() const { return refusal_; }
    // The one warning under the key: the refusal, else the fit warning while not recording.
    std::optional<std::string> keyWarning() const;
    std::optional<std::string> stickyKeysNote() const;
    void toggleRecording();

    bool sticky() const { return sticky_; }
    const std::string& latch() const { return latch_; }
    std::optional<LatchKey> latchKey() const;
    void setSticky(bool on);
    void setLatch(std::string name);

    int micPreset() const { return micPreset_; }
    void setMicPreset(int row);

    bool overlay() const { return overlay_; }
    bool preview() const { return preview_; }
    bool removeFillers() const { return removeFillers_; }
    bool clipboard() const { return clipboard_; }
    bool recall() const { return recall_; }
    void setOverlay(bool on);
    void setPreview(bool on);
    void setRemoveFillers(bool on);
    void setClipboard(bool on);
    void setRecall(bool on);

    bool phraseOn() const { return phraseOn_; }
    const std::string& phrase() const { return phrase_; }
    void setPhraseOn(bool on);
    void setPhrase(std::string text) { update(phrase_, std::move(text)); }
    bool canSavePhrase() const;
    void savePhrase();

    const std::optional<std::string>& failure() const { return failure_; }
    // Writes one key of the settings file; a failure prints "could not save <key>: <error>".
    void save(std::string_view key, const nlohmann::json& value);

protected:
    void disappeared() override;

private:
    void resolveLatch();
    void applyLatch();
    void readStickyKeys();

    Facilities platform_;
    MenuBarController* menuBar_;
    bool& recording_;
    std::ostream& err_;
    Hotkey key_;
    std::optional<std::string> refusal_;
    int micPreset_ = -1;
    bool sticky_;
    std::string latch_;
    bool overlay_, preview_, removeFillers_, clipboard_, recall_, phraseOn_;
    std::string phrase_;
    bool stickyKeys_ = false;
    std::optional<std::string> failure_;
    platform::Subscription activation_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace ui

} // namespace velmot
