#include "velmot/platform/sim/SimPermissions.hpp"

namespace velmot::platform::sim {

bool SimPermissions::accessibilityTrusted(bool prompt)
{
    bool trusted = accessibility_.load();
    if (!trusted && prompt)
        ++accessibilityPrompts_;
    return trusted;
}

bool SimPermissions::requestInputMonitoring()
{
    ++inputMonitoringRequests_;
    return inputMonitoring_.load() == HidAccess::granted;
}

} // namespace velmot::platform::sim
