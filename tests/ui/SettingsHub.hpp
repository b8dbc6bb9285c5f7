#pragma once

// The real settings window over the panes a test hands in, offscreen, on the environment's clock.

#include "ui/Settle.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/ui/model/ViewEnvironment.hpp"
#include "velmot/ui/settings/HubSection.hpp"
#include "velmot/ui/settings/HubView.hpp"
#include "velmot/ui/settings/HubWindowController.hpp"

#include <string>

namespace velmot::test {

struct SettingsHub {
    SettingsHub(platform::sim::SimEnvironment& env, ui::ViewEnvironment& environment, ui::PaneBuilders builders)
        : env(env)
        , hub({ env.platform(), environment, std::move(builders) }, store,
              std::string(ui::HubWindowController::kFrameName), navigation)
    {
    }

    // The content of the pane on show once the queues are drained, when it is a `Pane`.
    template <class Pane> Pane* shown()
    {
        settle();
        auto* view = dynamic_cast<ui::HubView*>(hub.tabs()->selectedPane());
        return view ? dynamic_cast<Pane*>(view->contentWidget()) : nullptr;
    }
    // Runs the simulated machine's work and Qt's events until both rest.
    void settle() { test::settle(env); }

    platform::sim::SimEnvironment& env;
    ui::DefaultsPaneStore store { env.defaults() };
    ui::HubNavigation navigation { [&env = env] { return ui::HubNavigation::Inputs::current(env.workspace()); } };
    ui::HubWindowController hub;
};

} // namespace velmot::test
