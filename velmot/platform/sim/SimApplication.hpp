#pragma once

#include "velmot/platform/Application.hpp"
#include "velmot/platform/NotificationCenter.hpp"
#include "velmot/platform/RunLoop.hpp"

#include <deque>
#include <vector>

namespace velmot::platform::sim {

// The simulated application object. Terminating posts will-terminate on the application centre and
// stops the main run loop; it never ends the process. Alerts take their answers from a queue the
// test fills (the first button when it is empty). Main sequence.
class SimApplication final : public Application {
public:
    SimApplication(RunLoop& loop, NotificationCenter& appCenter);

    void setActivationPolicy(ActivationPolicy policy) override { policyLog_.push_back(policy); }
    void activate(bool) override { ++activations_; }
    void terminate() override;
    int runModalAlert(const AlertSpec& alert) override;
    bool statusBarAvailable() override { return statusBar_; }

    // Hooks.
    void alertAnswers(std::vector<int> answers) { answers_.assign(answers.begin(), answers.end()); }
    void statusBar(bool available) { statusBar_ = available; }
    // Read-backs.
    const std::vector<ActivationPolicy>& policyLog() const { return policyLog_; }
    int activations() const { return activations_; }
    const std::vector<AlertSpec>& alertsShown() const { return alertsShown_; }
    int terminated() const { return terminated_; }

private:
    RunLoop& loop_;
    NotificationCenter& appCenter_;
    std::vector<ActivationPolicy> policyLog_;
    int activations_ = 0;
    std::deque<int> answers_;
    std::vector<AlertSpec> alertsShown_;
    int terminated_ = 0;
    bool statusBar_ = true;
};

} // namespace velmot::platform::sim
