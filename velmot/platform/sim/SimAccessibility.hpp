#pragma once

#include "velmot/platform/AccessibilityTree.hpp"
#include "velmot/platform/Clock.hpp"
#include "velmot/platform/sim/SimApps.hpp"
#include "velmot/platform/sim/SimPermissions.hpp"

#include <limits>
#include <map>

namespace velmot::platform::sim {

// The accessibility interface over the simulated applications' trees. Every question spends its
// latency on the environment's clock; one whose latency reaches the element's messaging time-out
// (default 6 s) spends the time-out and answers `cannotComplete`. Without Accessibility every
// question answers `apiDisabled`. Main sequence only.
class SimAccessibility final : public AccessibilityTree {
public:
    static constexpr uint64_t kSystemWideNode = std::numeric_limits<uint64_t>::max();
    static constexpr Seconds kDefaultTimeout { 6.0 };

    // One question as the system saw it.
    struct Call {
        AXElement element;
        std::string name;
        Seconds timeout;
        Seconds at; // uptime when asked
        bool operator==(const Call&) const = default;
    };

    SimAccessibility(SimApps& apps, const SimPermissions& permissions, const Clock& clock);

    AXElement application(Pid pid) override { return { pid, 0 }; }
    AXElement systemWide() override { return { 0, kSystemWideNode }; }
    void setMessagingTimeout(AXElement element, Seconds timeout) override;
    Result<AXValue, AXError> attribute(AXElement element, std::string_view name) override;
    Result<bool, AXError> isSettable(AXElement element, std::string_view name) override;
    std::optional<AXError> setAttribute(AXElement element, std::string_view name, AXValue value) override;
    Result<AXValue, AXError> parameterized(AXElement element, std::string_view name, Range range) override;
    Result<Pid, AXError> pidOf(AXElement element) override;

    // How long the application takes to answer questions `name` (of `element`, or of any element).
    void setLatency(std::string name, Seconds latency, std::optional<AXElement> element = std::nullopt);
    // The answer `element` gives to `name` from now on, whatever its tree says: a wrong type or an
    // error. Parameterised attributes are answered the same way; isSettable(element, name) is the
    // question "settable:" + name.
    void answer(AXElement element, std::string name, Result<AXValue, AXError> value);
    void clearAnswers() { answers_.clear(); }

    const std::vector<Call>& calls() const { return calls_; }
    void clearCalls() { calls_.clear(); }
    // Values set through setAttribute, in order.
    const std::vector<std::pair<AXElement, std::string>>& sets() const { return sets_; }

private:
    using Key = std::pair<std::pair<Pid, uint64_t>, std::string>;
    static std::pair<Pid, uint64_t> key(AXElement element) { return { element.pid, element.node }; }

    // The common part of every question: permission, latency and time-out, injected answers.
    std::optional<Result<AXValue, AXError>> spend(AXElement element, std::string_view name);
    Result<AXValue, AXError> treeAnswer(AXElement element, std::string_view name);
    Result<AXValue, AXError> treeParameterized(AXElement element, std::string_view name, Range range);
    const SimApp* liveApp(Pid pid);

    SimApps& apps_;
    const SimPermissions& permissions_;
    const Clock& clock_;
    Seconds defaultTimeout_ = kDefaultTimeout;
    std::map<std::pair<Pid, uint64_t>, Seconds> timeouts_;
    std::map<Key, Seconds> latencies_;
    std::map<std::string, Seconds> anyLatencies_;
    std::map<Key, Result<AXValue, AXError>> answers_;
    std::vector<Call> calls_;
    std::vector<std::pair<AXElement, std::string>> sets_;
};

} // namespace velmot::platform::sim
