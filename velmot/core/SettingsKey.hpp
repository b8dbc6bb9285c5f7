#pragma once

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

namespace velmot {

// One settings key of each kind, with its built-in default. Readers take these to the typed
// getters of Config; the table below lists them all.

enum class SettingType { text, boolean, number, hotkey };

struct FlagSetting {
    static constexpr SettingType type = SettingType::boolean;
    std::string_view key;
    bool fallback;
};

struct NumberSetting {
    static constexpr SettingType type = SettingType::number;
    std::string_view key;
    double fallback;
    double cap;

    // A stored or given number as the program uses it: one that is not finite or is negative
    // counts as not given, one above the cap is the cap.
    std::optional<double> admit(double value) const
    {
        if (!std::isfinite(value) || value < 0)
            return std::nullopt;
        return std::min(value, cap);
    }
};

// A text whose default the reader decides (the recommended model, the system's input, the key's
// first latch option ...); `unset` says what stands when the file gives no text.
struct TextSetting {
    static constexpr SettingType type = SettingType::text;
    std::string_view key;
    std::string_view unset;
};

// The spoken stop phrase: an empty text switches it off, no text at all means the default.
struct PhraseSetting {
    static constexpr SettingType type = SettingType::text;
    std::string_view key;
    std::string_view fallback;
};

struct HotkeySetting {
    static constexpr SettingType type = SettingType::hotkey;
    std::string_view key;
    std::string_view fallback; // a key name
};

// Any setting, as the table lists it.
struct SettingInfo {
    std::string_view key;
    SettingType type;

    template <class Setting>
    constexpr SettingInfo(const Setting& setting)
        : key(setting.key)
        , type(Setting::type)
    {
    }
};

namespace SettingsKey {
    inline constexpr HotkeySetting hotkey { "hotkey", "fn" };
    inline constexpr TextSetting latchKey { "latch_key", "first latch option of the key" };
    inline constexpr FlagSetting stickyHold { "sticky_hold", true };
    inline constexpr TextSetting model { "model", "recommended" };
    inline constexpr TextSetting inputDevice { "input_device", "system default" };
    inline constexpr NumberSetting micIdle { "mic_idle", 30, 86'400 };
    inline constexpr FlagSetting micAlwaysOn { "mic_always_on", false };
    inline constexpr FlagSetting preview { "preview", true };
    inline constexpr FlagSetting keepFillers { "keep_fillers", false };
    inline constexpr FlagSetting logTranscripts { "log_transcripts", false };
    inline constexpr FlagSetting clipboard { "clipboard", false };
    inline constexpr FlagSetting transcriptRecall { "transcript_recall", true };
    inline constexpr PhraseSetting stopPhrase { "stop_phrase", "over and out" };
    inline constexpr FlagSetting overlay { "overlay", true };
    inline constexpr FlagSetting modelRecorded { "model_recorded", false };
    inline constexpr FlagSetting onboarded { "onboarded", false };
    inline constexpr TextSetting onboardingStep { "onboarding_step", "none" };
    inline constexpr FlagSetting tamselVocabularyMerged { "tamsel_vocabulary_merged", false };
    inline constexpr TextSetting omlxHost { "omlx_host", "the oMLX server on this Mac" };
    inline constexpr TextSetting theme { "theme", "ocean" };
    inline constexpr TextSetting appearance { "appearance", "system" };
    inline constexpr FlagSetting commandQQuits { "cmd_q_quits", false };
    // The chosen input's name, shown while that input is not connected.
    inline constexpr TextSetting inputDeviceName { "input_device_name", "no name" };

    // Removed from the file at every launch of the agent.
    inline constexpr std::string_view retired[] = { "alerts_ntfy_url", "alerts_ntfy_token" };

    inline constexpr SettingInfo table[] = {
        hotkey,
        latchKey,
        stickyHold,
        model,
        inputDevice,
        micIdle,
        micAlwaysOn,
        preview,
        keepFillers,
        logTranscripts,
        clipboard,
        transcriptRecall,
        stopPhrase,
        overlay,
        modelRecorded,
        onboarded,
        onboardingStep,
        tamselVocabularyMerged,
        omlxHost,
        theme,
        appearance,
        commandQQuits,
        inputDeviceName,
    };
}

} // namespace velmot
