#pragma once

// The welcome window on the simulated machine, offscreen, with Fn set to do nothing else (so the
// default key needs no change of the system's setting).

#include "ui/QtTestApp.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/ui/model/ViewEnvironment.hpp"
#include "velmot/ui/onboarding/OnboardingWindowController.hpp"
#include "velmot/ui/platform/QtEventPump.hpp"

#include <cstdint>

namespace velmot::test {

struct WelcomeWindowScene {
    WelcomeWindowScene()
    {
        qtApp();
        env.preferences().value("com.apple.HIToolbox", "AppleFnUsageType", int64_t { 0 });
    }

    platform::sim::SimEnvironment env;
    platform::QtEventPump pump { env.runLoop() };
    ui::ViewEnvironment environment { env.platform().workspace };
    ui::OnboardingWindowController welcome { { env.platform(), environment } };
};

} // namespace velmot::test
