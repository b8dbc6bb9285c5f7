#pragma once

#include "velmot/text/RephraseStyle.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace velmot {

struct Hotkey;
struct LatchKey;

// The key held during a take to have it rephrased.
enum class RephraseModifier { shift, option, control };

inline constexpr std::array<RephraseModifier, 3> kRephraseModifiers = { RephraseModifier::shift,
    RephraseModifier::option, RephraseModifier::control };

// "shift", "option" or "control".
std::string_view rawValue(RephraseModifier);
std::optional<RephraseModifier> rephraseModifier(std::string_view rawValue);
// The event flag of the modifier.
uint64_t flag(RephraseModifier);

namespace RephraseModifiers {
    // shift, option, control without those whose flag the push-to-talk or latch key uses.
    std::vector<RephraseModifier> options(const Hotkey& hotkey, const LatchKey* latch);
    // The modifier that takes effect for a take: none for "off", the stored one while it is free,
    // else the first free one.
    std::optional<RephraseModifier> resolve(
        const std::optional<std::string>& stored, const Hotkey& hotkey, const LatchKey* latch);
}

// The engine that rewrites: a model the oMLX server serves (its id), or the on-device model.
struct RephraseModel {
    enum class Kind { omlx, apple };
    Kind kind = Kind::apple;
    std::string id; // the served id of omlx; empty for apple

    static RephraseModel omlx(std::string id) { return { Kind::omlx, std::move(id) }; }
    static RephraseModel apple() { return {}; }
    // "omlx:" + a non-empty id is that oMLX model; anything else, or nothing, is apple.
    static RephraseModel fromStored(const std::optional<std::string>& stored);

    bool operator==(const RephraseModel&) const = default;
};

// The rephrase keys of the settings file, read afresh at every take.
struct RephraseSettings {
    bool on = true;
    std::map<RephraseStyle, std::vector<std::string>> words = defaults();
    std::optional<std::string> modifier; // as stored
    RephraseModel model;
    double timeout = 15;

    bool operator==(const RephraseSettings&) const = default;

    static std::map<RephraseStyle, std::vector<std::string>> defaults();
    // The settings file applied key by key over the defaults. Never fails.
    static RephraseSettings fromFile();
    // The same over an already parsed settings object.
    static RephraseSettings from(const nlohmann::json& object);
    // The phrases of one style's field: split at ",", trimmed, blanks dropped; order and repeats kept.
    static std::vector<std::string> wordsFrom(std::string_view field);
    // Stores the phrases of a style's field; none removes the key (the defaults come back).
    // Throws Config::Unreadable (file untouched) and write errors.
    static void save(std::string_view field, RephraseStyle style);
};

} // namespace velmot
