#pragma once

#include "velmot/platform/Permissions.hpp"

#include <atomic>

namespace velmot::platform::sim {

// The privacy permissions of the simulated machine; all granted unless a test says otherwise.
// The person answers no prompt by themselves: a test grants or revokes at any time. Any thread.
class SimPermissions final : public Permissions {
public:
    bool accessibilityTrusted(bool prompt) override;
    HidAccess inputMonitoring() override { return inputMonitoring_.load(); }
    bool requestInputMonitoring() override;
    MicAuth microphone() override { return microphone_.load(); }

    void setAccessibility(bool trusted) { accessibility_.store(trusted); }
    void setInputMonitoring(HidAccess access) { inputMonitoring_.store(access); }
    void setMicrophone(MicAuth state) { microphone_.store(state); }

    // Read without side effects (the simulated system's own view).
    bool accessibilityGranted() const { return accessibility_.load(); }
    int accessibilityPrompts() const { return accessibilityPrompts_.load(); }
    int inputMonitoringRequests() const { return inputMonitoringRequests_.load(); }

private:
    std::atomic<bool> accessibility_ { true };
    std::atomic<HidAccess> inputMonitoring_ { HidAccess::granted };
    std::atomic<MicAuth> microphone_ { MicAuth::authorized };
    std::atomic<int> accessibilityPrompts_ { 0 };
    std::atomic<int> inputMonitoringRequests_ { 0 };
};

} // namespace velmot::platform::sim
