#pragma once

#include "velmot/platform/AlertSpec.hpp"

namespace velmot::platform {

enum class ActivationPolicy { regular, accessory };

// The application object: how it shows itself, coming forward, its modal alerts, and the end of
// the process's run. Main sequence only.
class Application {
public:
    virtual ~Application() = default;
    virtual void setActivationPolicy(ActivationPolicy policy) = 0;
    virtual void activate(bool ignoringOtherApps) = 0;
    // Posts will-terminate (its observers run in registration order), then ends the main run loop.
    virtual void terminate() = 0;
    // Shows the alert and waits for the person; answers the index of the button chosen.
    virtual int runModalAlert(const AlertSpec& alert) = 0;
    // Whether the system has a menu bar to put a status item in.
    virtual bool statusBarAvailable() = 0;
};

} // namespace velmot::platform
