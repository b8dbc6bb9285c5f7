/*
 * Reads and writes the rephrase settings and works out which modifier key applies to a take.
 * from() starts with the defaults and replaces a value only when its key holds the expected type,
 * so one bad entry leaves the others intact. The stored modifier is kept as text and checked later
 * by resolve(), since the free keys depend on the hotkey and latch. save() writes a style's
 * phrases under the key that from() reads.
 */
#include "velmot/text/RephraseSettings.hpp"

#include "velmot/core/Config.hpp"
#include "velmot/input/Hotkey.hpp"
#include "velmot/platform/Unicode.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

namespace velmot {

std::string_view rawValue(RephraseModifier modifier)
{
    switch (modifier) {
    case RephraseModifier::shift:
        return "shift";
    case RephraseModifier::option:
        return "option";
    case RephraseModifier::control:
        return "control";
    }
    return "shift";
}

// Matches exactly, case included, against rawValue(), so the two directions cannot drift apart.
// "off" is no modifier and gives nothing.
std::optional<RephraseModifier> rephraseModifier(std::string_view raw)
{
    for (RephraseModifier modifier : kRephraseModifiers) {
        if (rawValue(modifier) == raw)
            return modifier;
    }
    return std::nullopt;
}

uint64_t flag(RephraseModifier modifier)
{
    switch (modifier) {
    case RephraseModifier::shift:
        return ModifierFlag::shift;
    case RephraseModifier::option:
        return ModifierFlag::option;
    case RephraseModifier::control:
        return ModifierFlag::control;
    }
    return ModifierFlag::shift;
}

namespace RephraseModifiers {

    // Keeps the order of kRephraseModifiers, which decides the fallback in resolve(). latch may be
    // null: with the hotkey on option and no latch, shift and control remain.
    std::vector<RephraseModifier> options(const Hotkey& hotkey, const LatchKey* latch)
    {
        std::vector<RephraseModifier> free;
        for (RephraseModifier modifier : kRephraseModifiers) {
            if (flag(modifier) == hotkey.flag || (latch && flag(modifier) == latch->flag))
                continue;
            free.push_back(modifier);
        }
        return free;
    }

    std::optional<RephraseModifier> resolve(
        const std::optional<std::string>& stored, const Hotkey& hotkey, const LatchKey* latch)
    {
        // Tested first, because as an unknown name it would fall through to the first free key.
        if (stored == "off")
            return std::nullopt;
        const auto free = options(hotkey, latch);
        if (stored) {
            // An unknown or taken key is passed over: "option" with the hotkey on option and no
            // latch gives shift.
            if (auto named = rephraseModifier(*stored); named && std::ranges::find(free, *named) != free.end())
                return named;
        }
        if (free.empty())
            return std::nullopt;
        return free.front();
    }

} // namespace RephraseModifiers

RephraseModel RephraseModel::fromStored(const std::optional<std::string>& stored)
{
    constexpr std::string_view prefix = "omlx:";
    // The bare prefix carries no id and falls to apple; "omlx:abc" gives the id "abc".
    if (stored && stored->starts_with(prefix) && stored->size() > prefix.size())
        return omlx(stored->substr(prefix.size()));
    return apple();
}

std::map<RephraseStyle, std::vector<std::string>> RephraseSettings::defaults()
{
    std::map<RephraseStyle, std::vector<std::string>> words;
    for (RephraseStyle style : kRephraseStyles)
        words[style] = defaultWords(style);
    return words;
}

RephraseSettings RephraseSettings::fromFile()
{
    const auto object = Config::load();
    return from(object ? *object : nlohmann::json::object());
}

RephraseSettings RephraseSettings::from(const nlohmann::json& object)
{
    RephraseSettings settings;
    if (!object.is_object())
        return settings;
    const auto member = [&](std::string_view key) -> const nlohmann::json* {
        const auto found = object.find(key);
        return found == object.end() ? nullptr : &*found;
    };
    if (const auto* on = member("rephrase"); on && on->is_boolean())
        settings.on = on->get<bool>();
    for (RephraseStyle style : kRephraseStyles) {
        const auto* list = member(key(style));
        // One item that is not a string rejects the whole list, and the default stays. An empty
        // array passes and leaves the style without phrases.
        if (!list || !list->is_array()
            || !std::ranges::all_of(*list, [](const nlohmann::json& item) { return item.is_string(); }))
            continue;
        std::vector<std::string> phrases;
        for (const auto& item : *list)
            phrases.push_back(item.get<std::string>());
        settings.words[style] = std::move(phrases);
    }
    if (const auto* modifier = member("rephrase_modifier"); modifier && modifier->is_string())
        settings.modifier = modifier->get<std::string>();
    if (const auto* model = member("rephrase_model"); model && model->is_string())
        settings.model = RephraseModel::fromStored(model->get<std::string>());
    // A JSON boolean is no number; a number that is not finite keeps the default too.
    if (const auto* timeout = member("rephrase_timeout"); timeout && timeout->is_number()) {
        const double seconds = timeout->get<double>();
        // NaN would pass through clamp unchanged, so it is kept out first. A stored 1 becomes 3,
        // and 500 becomes 120.
        if (std::isfinite(seconds))
            settings.timeout = std::clamp(seconds, 3.0, 120.0);
    }
    return settings;
}

std::vector<std::string> RephraseSettings::wordsFrom(std::string_view field)
{
    std::vector<std::string> phrases;
    size_t start = 0;
    // The <= lets the loop see what follows the last comma. "a, b," gives "a", "b" and an empty
    // piece at start 5, which is dropped; start then becomes 6 and the loop ends.
    while (start <= field.size()) {
        size_t comma = field.find(',', start);
        if (comma == std::string_view::npos)
            comma = field.size();
        const auto piece = unicode::toUtf8(unicode::trimmed(unicode::fromUtf8(field.substr(start, comma - start))));
        if (!piece.empty())
            phrases.push_back(piece);
        start = comma + 1;
    }
    return phrases;
}

void RephraseSettings::save(std::string_view field, RephraseStyle style)
{
    const auto phrases = wordsFrom(field);
    const std::string name = key(style);
    // An empty list is not stored, because from() would read it as no phrases instead of the
    // defaults.
    if (phrases.empty()) {
        Config::remove({ std::string_view(name) });
        return;
    }
    Config::set(name, nlohmann::json(phrases));
}

} // namespace velmot
