/*
 * Gives the self-check's report a type name and labelled fields for the hotkey and the latch key,
 * each read from the value's own members, so a member renamed there has to be renamed here.
 */
#pragma once

#include "velmot/input/Hotkey.hpp"
#include "velmot/selftest/PrintedForm.hpp"

// The system's own types as the self-check's report names them.

namespace velmot {

template <> struct PrintedType<Hotkey> {
    static constexpr std::string_view type = "Hotkey";
    static auto fields(const Hotkey& key)
    {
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

} // namespace velmot
