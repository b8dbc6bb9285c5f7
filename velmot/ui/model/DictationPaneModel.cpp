/*
 * Holds the state of the dictation settings and sends each change one of two ways. The key, the
 * hands-free latch and the microphone row go to the menu bar controller, when there is one; the
 * other settings go through save into the settings file. Key recording runs as a callback from the
 * menu bar, with a flag shared by reference with the owner of the pane. A new key can change which
 * latch keys are possible, so the latch is resolved again after a capture.
 */
#include "velmot/ui/model/DictationPaneModel.hpp"
#include "velmot/platform/Unicode.hpp"

#include "velmot/core/Config.hpp"
#include "velmot/core/SettingsKey.hpp"
#include "velmot/input/HotkeyMonitor.hpp"
#include "velmot/input/TranscriptRecall.hpp"
#include "velmot/platform/NotificationNames.hpp"
#include "velmot/platform/Platform.hpp"
#include "velmot/ui/model/MenuBarController.hpp"
#include "velmot/ui/model/PaneWrite.hpp"

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>

#include <ostream>

namespace velmot::ui {

namespace {

constexpr int kAnnouncementPriority = 90;

Hotkey startingKey(MenuBarController* menuBar)
{
    // With a menu bar, the key in use there wins over the one in the settings file. The file, then
    // Fn, serve only when there is none.
    if (menuBar)
        return menuBar->settings().hotkey;
    return Config::hotkey().value_or(Hotkey::fn());
}

} // namespace

DictationPaneModel::Facilities::Facilities(platform::Platform& platform)
    : Facilities(platform.appCenter, platform.clock, platform.preferences, platform.workspace)
{
}

DictationPaneModel::DictationPaneModel(
    Facilities platform, MenuBarController* menuBar, bool& recording, std::ostream& err)
    : platform_(platform)
    , menuBar_(menuBar)
    , recording_(recording)
    , err_(err)
    , key_(startingKey(menuBar))
    , micPreset_(menuBar ? MenuBarController::micPresetRow(menuBar->settings()) : -1)
    , sticky_(Config::value(SettingsKey::stickyHold))
    , overlay_(Config::value(SettingsKey::overlay))
    , preview_(Config::value(SettingsKey::preview))
    , removeFillers_(!Config::value(SettingsKey::keepFillers))
    , clipboard_(Config::value(SettingsKey::clipboard))
    , recall_(Config::value(SettingsKey::transcriptRecall))
    , phraseOn_(Config::stopPhrase().has_value())
    , phrase_(Config::stopPhrase().value_or(std::string(kDefaultPhrase)))
{
    // The latch is resolved against key_, so this has to wait until key_ is set.
    resolveLatch();
    readStickyKeys();
    // Sticky Keys may be switched while another application is in front, so it is read again at
    // each activation.
    activation_ = platform.appCenter.observe(std::string(platform::names::applicationDidBecomeActive), nullptr,
        [this](const platform::Notification&) { readStickyKeys(); });
}

std::string DictationPaneModel::keyText() const
{
    if (recording_)
        return "Press a key, then let go\u2026";
    auto label = key_.label();
    if (!label.empty())
        label[0] = static_cast<char>(u_toupper(static_cast<unsigned char>(label[0])));
    return label;
}

std::optional<std::string> DictationPaneModel::keyWarning() const
{
    // The refusal comes first, so a rejected key explains itself before any remark on the key
    // still in use.
    if (refusal_)
        return refusal_;
    if (recording_)
        return std::nullopt;
    auto fit = key_.fit(platform_.workspace.voiceOverEnabled());
    if (fit.kind == Hotkey::Fit::Kind::warning)
        return fit.text;
    return std::nullopt;
}

std::optional<std::string> DictationPaneModel::stickyKeysNote() const
{
    if (!stickyKeys_ || recording_)
        return std::nullopt;
    return StickyKeys::note(key_);
}

void DictationPaneModel::toggleRecording()
{
    if (!menuBar_)
        return;
    // A second call while recording cancels: the menu bar stops listening and the old key stays.
    if (recording_) {
        menuBar_->cancelRecordHotkey();
        recording_ = false;
        changed();
        return;
    }
    refusal_.reset();
    // Raised before recordHotkey, so that a capture delivered during that very call would still
    // leave the flag down.
    recording_ = true;
    platform_.workspace.announce(std::string(kRecordingAnnouncement), kAnnouncementPriority);
    changed();
    // The menu bar may hold this callback longer than the pane lives. alive_ goes with the pane,
    // so a late capture finds the weak pointer empty and touches no member.
    menuBar_->recordHotkey([this, alive = std::weak_ptr<int>(alive_)](const HotkeyCaptured& captured) {
        if (!alive.lock())
            return;
        recording_ = false;
        refusal_.reset();
        if (std::holds_alternative<HotkeyChord>(captured))
            refusal_ = std::string(kChord);
        else if (std::get<Hotkey>(captured).flag == ModifierFlag::capsLock)
            refusal_ = std::string(kCapsLock);
        // The refusal test must come first: a captured chord always sets refusal_, so
        // std::get<Hotkey> is not reached with a chord inside, where it would throw. Capturing the
        // key already in use changes nothing.
        if (!refusal_ && std::get<Hotkey>(captured) != key_) {
            key_ = std::get<Hotkey>(captured);
            // The hands-free settings are written only when the new key moves the latch.
            auto latch = latch_;
            resolveLatch();
            if (latch_ != latch)
                applyLatch();
        }
        // Spoken for refused captures too, so someone who cannot see the pane learns how the
        // recording ended.
        platform_.workspace.announce(
            Hotkey::recordedLine(captured, platform_.workspace.voiceOverEnabled()), kAnnouncementPriority);
        changed();
    });
}

void DictationPaneModel::disappeared()
{
    // Leaving the screen while no key is being recorded must not cancel anything.
    if (!recording_)
        return;
    if (menuBar_)
        menuBar_->cancelRecordHotkey();
    recording_ = false;
    changed();
}

std::optional<LatchKey> DictationPaneModel::latchKey() const
{
    if (!sticky_)
        return std::nullopt;
    auto options = key_.latchOptions();
    // The chosen latch counts only while the current key offers it. Otherwise the key's first
    // option stands in, and a key with no options gives none.
    if (auto named = LatchKey::named(latch_); named && std::find(options.begin(), options.end(), *named) != options.end())
        return named;
    return options.empty() ? std::nullopt : std::make_optional(options.front());
}

void DictationPaneModel::resolveLatch()
{
    auto stored = Config::stringValue(SettingsKey::latchKey.key);
    // Works from the name in the settings file, not from latch_, so a latch replaced for one key
    // can return when a later key allows it.
    auto resolved = LatchKey::resolve(stored ? std::optional<std::string_view>(*stored) : std::nullopt, key_);
    latch_ = resolved.name;
}

void DictationPaneModel::applyLatch()
{
    // The switch and the latch name travel together, so turning hands-free off still passes on the
    // name. An empty name is passed as none.
    if (menuBar_)
        menuBar_->chooseLatch(sticky_, latch_.empty() ? std::nullopt : std::make_optional(latch_));
}

void DictationPaneModel::setSticky(bool on)
{
    sticky_ = on;
    applyLatch();
    changed();
}

void DictationPaneModel::setLatch(std::string name)
{
    // The menu bar is called only when update answers true.
    if (!update(latch_, std::move(name)))
        return;
    applyLatch();
}

void DictationPaneModel::setMicPreset(int row)
{
    update(micPreset_, row);
    // A negative row, such as the -1 used without a menu bar, is kept for display but never sent
    // on.
    if (row >= 0 && menuBar_)
        menuBar_->chooseMicPreset(row);
}

void DictationPaneModel::readStickyKeys() { update(stickyKeys_, StickyKeys::isOn(platform_.preferences)); }

void DictationPaneModel::save(std::string_view key, const nlohmann::json& value)
{
    // Each save replaces the message of the one before, so a save that succeeds clears an old
    // failure.
    failure_ = failureOf([&] { Config::set(key, value); });
    if (failure_)
        err_ << "could not save " << key << ": " << *failure_ << '\n' << std::flush;
    changed();
}

void DictationPaneModel::setOverlay(bool on)
{
    overlay_ = on;
    save(SettingsKey::overlay.key, on);
}

void DictationPaneModel::setPreview(bool on)
{
    preview_ = on;
    save(SettingsKey::preview.key, on);
}

void DictationPaneModel::setRemoveFillers(bool on)
{
    removeFillers_ = on;
    // The file stores the opposite of the switch: turning removal on writes false under
    // keepFillers.
    save(SettingsKey::keepFillers.key, !on);
}

void DictationPaneModel::setClipboard(bool on)
{
    clipboard_ = on;
    save(SettingsKey::clipboard.key, on);
}

void DictationPaneModel::setRecall(bool on)
{
    recall_ = on;
    save(SettingsKey::transcriptRecall.key, on);
    if (on)
        return;
    // Off: the last transcript goes now, and the menu's row with it.
    if (auto failed = failureOf([] { TranscriptRecall::clear(); })) {
        // This comes after save, so it replaces a message about the setting itself; that one has
        // already gone to err_.
        failure_ = "could not delete the last transcript: " + *failed;
        changed();
    }
    if (!menuBar_)
        return;
    // Expiry runs before stored() is read, so the menu's row is built from what is left after both
    // steps.
    TranscriptRecall::expire(platform_.clock.wallNow());
    menuBar_->refreshLastTake(TranscriptRecall::stored());
}

void DictationPaneModel::setPhraseOn(bool on)
{
    phraseOn_ = on;
    savePhrase();
}

namespace {

    // The phrase as its one-line field shows it: a pasted line break stands there as a space.
    std::string asShown(const std::string& phrase)
    {
        std::string shown;
        for (size_t i = 0; i < phrase.size(); ++i) {
            // The \r of a \r\n pair is dropped and its \n becomes the space, so "a\r\nb" gives "a
            // b", not two spaces. A lone \r or \n gives one space each.
            if (phrase[i] == '\r' && i + 1 < phrase.size() && phrase[i + 1] == '\n')
                continue;
            shown += phrase[i] == '\r' || phrase[i] == '\n' ? ' ' : phrase[i];
        }
        return std::string(unicode::trimmed(shown, unicode::Spaces::whiteSpace));
    }

} // namespace

bool DictationPaneModel::canSavePhrase() const
{
    // Compares the cleaned text, so typing only a space at the end does not count as a change to
    // save.
    return phraseOn_ && asShown(phrase_) != Config::stopPhrase().value_or("");
}

void DictationPaneModel::savePhrase()
{
    auto text = asShown(phrase_);
    // Turning the switch off leaves phrase_ alone, so turning it on again stores the words that
    // were in the field. A blank field stores the default phrase instead.
    std::string stored = !phraseOn_ ? "" : text.empty() ? std::string(kDefaultPhrase) : text;
    save(SettingsKey::stopPhrase.key, stored);
    if (phraseOn_ && text.empty())
        phrase_ = std::string(kDefaultPhrase);
    // save has already announced a change, but before phrase_ took the default; this second call
    // lets the field show it.
    changed();
}

} // namespace velmot::ui
