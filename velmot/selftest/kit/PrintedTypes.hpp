/*
 * Tells the report how to name and take apart the hotkey, engine and model failure types.
 * PrintedForm picks these specialisations up by their shape: a type with fields is handled as a
 * record, an enumeration with name as an enumeration. They must be visible wherever such a value
 * is checked, or no printed form matches it. A mode prints "idle" by itself and
 * "velmot.HotkeyMonitor.Mode.idle" inside a list.
 */
#pragma once

#include "velmot/input/Hotkey.hpp"
#include "velmot/input/HotkeyMonitor.hpp"
#include "velmot/models/ModelFailure.hpp"
#include "velmot/models/TranscriptionModel.hpp"
#include "velmot/selftest/kit/PrintedForm.hpp"

// The system's own types as the self-check's report names them.

namespace velmot {

template <> struct PrintedType<Hotkey> {
    static constexpr std::string_view type = "Hotkey";
    static auto fields(const Hotkey& key)
    {
        // Equality also runs over this tuple, so a member left out is neither printed nor
        // compared. The fields refer into key, which must outlive them.
        return std::tuple { printed::field("name", key.name), printed::field("keyCode", key.keyCode),
            printed::field("flag", key.flag) };
    }
};

template <> struct PrintedType<LatchKey> {
    static constexpr std::string_view type = "LatchKey";
    static auto fields(const LatchKey& key)
    {
        return std::tuple { printed::field("name", key.name), printed::field("flag", key.flag) };
    }
};

template <> struct PrintedType<HotkeyMonitor::Event> {
    static constexpr std::string_view type = "HotkeyMonitor.Event";
    static std::string_view name(HotkeyMonitor::Event event)
    {
        return event == HotkeyMonitor::Event::pressed ? "pressed" : "released";
    }
};

template <> struct PrintedType<HotkeyMonitor::Mode> {
    static constexpr std::string_view type = "HotkeyMonitor.Mode";
    static std::string_view name(HotkeyMonitor::Mode mode)
    {
        switch (mode) {
        case HotkeyMonitor::Mode::idle:
            return "idle";
        case HotkeyMonitor::Mode::holding:
            return "holding";
        case HotkeyMonitor::Mode::locked:
            return "locked";
        }
        // A value matching no case gets an empty name; comparison is unaffected, since it uses the
        // enumerators.
        return "";
    }
};

template <> struct PrintedType<Engine> {
    static constexpr std::string_view type = "Engine";
    // The report shows the raw value, so changing that text changes the printed rows.
    static std::string_view name(Engine engine) { return rawValue(engine); }
};

template <> struct PrintedType<ModelFailure::Kind> {
    static constexpr std::string_view type = "ModelFailure.Kind";
    static std::string_view name(ModelFailure::Kind kind)
    {
        switch (kind) {
        case ModelFailure::Kind::offline:
            return "offline";
        case ModelFailure::Kind::unreachable:
            return "unreachable";
        case ModelFailure::Kind::diskFull:
            return "diskFull";
        case ModelFailure::Kind::notAllowed:
            return "notAllowed";
        case ModelFailure::Kind::other:
            return "other";
        }
        return "";
    }
};

} // namespace velmot
