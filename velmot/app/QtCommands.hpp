#pragma once

#include "velmot/platform/Command.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmot {

// The commands whose code runs on Qt (a window, the Qt-hosted loop, an icon drawn), built into
// libvelmot_qt.so beside the executable and linked straight into the tests. Main thread.
namespace QtCommands {
    // The command of that name (`run`, `setup`, `doctor`, `devices`, `install`, `bundle`,
    // `transcribe`, `overlay-test`, `onboarding-test`, `selftest`); nothing for another name.
    std::unique_ptr<Command> make(std::string_view name);
    // The name of the input device `query` finds on this machine (the scenario's, without its
    // person); nothing when none does. Throws Scenario::Refused when the scenario cannot be
    // carried out; names no unknown key (the command that asks has read the scenario).
    std::optional<std::string> inputDeviceName(std::string_view query);
}

} // namespace velmot
