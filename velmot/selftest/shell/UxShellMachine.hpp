#pragma once

#include "velmot/input/Hotkey.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/selftest/kit/ScratchFolder.hpp"
#include "velmot/ui/model/MenuBarController.hpp"

#include <memory>
#include <string>

namespace velmot::uxshell {

// A simulated machine of the check's own, on the caller's HOME: its taps, keyboard, apps and
// defaults live in memory and go with it.
inline platform::sim::SimEnvironment machine()
{
    platform::sim::SimOptions options;
    options.temporaryHome = false;
    return platform::sim::SimEnvironment(options);
}

// A menu-bar controller with no status item whose settings writes land in a scratch settings
// file, never the person's, and which asks whether models are downloaded in a scratch home;
// VELMOT_CONFIG and HOME are put back and the folder removed when it goes.
class ScratchMenu {
public:
    static constexpr const char* kModel = "parakeet-tdt-0.6b";

    ScratchMenu(platform::sim::SimEnvironment& env, const Hotkey& key,
        std::optional<std::string> deviceUID = std::nullopt, MenuBarController::Actions actions = {})
        : folder_("velmot-ux-menu-")
        , config_("VELMOT_CONFIG", (folder_.path() / "config.json").string())
        , home_("HOME", folder_.path().string())
        , menu_(MenuBarController::Settings { key, std::move(deviceUID), 30, false, kModel }, env.platform(), nullptr, 22, {},
              std::move(actions))
    {
    }
    ScratchMenu(const ScratchMenu&) = delete;
    ScratchMenu& operator=(const ScratchMenu&) = delete;

    MenuBarController* operator->() { return &menu_; }
    MenuBarController& operator*() { return menu_; }

private:
    ScratchFolder folder_;
    platform::ScopedEnv config_;
    platform::ScopedEnv home_;
    MenuBarController menu_;
};

} // namespace velmot::uxshell
