#pragma once

#include <functional>
#include <memory>

namespace velmot::platform {

// Watches whether the machine has a usable network path. One per owner; it reports until it
// goes. Main sequence only.
class NetworkPathMonitor {
public:
    virtual ~NetworkPathMonitor() = default;
    // Reports on the main sequence: once soon after starting, then once per change.
    virtual void start(std::function<void(bool satisfied)> handler) = 0;
    virtual bool currentSatisfied() const = 0;
};

class NetworkPathMonitorFactory {
public:
    virtual ~NetworkPathMonitorFactory() = default;
    virtual std::unique_ptr<NetworkPathMonitor> make() = 0;
};

} // namespace velmot::platform
