#include "velmot/platform/sim/SimPermissions.hpp"

namespace velmot::platform::sim {

SimPermissions::SimPermissions(IdleTracker* tracker)
    : system_("permissions", tracker)
{
}

SimPermissions::~SimPermissions() = default;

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

void SimPermissions::requestMicrophone(std::function<void(bool granted)> done)
{
    ++microphoneRequests_;
    {
        std::lock_guard guard(mutex_);
        if (microphone_.load() != MicAuth::notDetermined) {
            bool granted = microphone_.load() == MicAuth::authorized;
            system_.post([done = std::move(done), granted] { done(granted); });
            return;
        }
        ++microphonePrompts_;
        openPrompts_.push_back(std::move(done));
    }
    auto answer = micAnswer_.load();
    if (answer != PromptAnswer::none)
        answerMicrophonePrompt(answer == PromptAnswer::grant);
}

void SimPermissions::answerMicrophonePrompt(bool grant)
{
    std::vector<std::function<void(bool)>> waiting;
    {
        std::lock_guard guard(mutex_);
        if (openPrompts_.empty())
            return;
        waiting.swap(openPrompts_);
        microphone_.store(grant ? MicAuth::authorized : MicAuth::denied);
    }
    for (auto& done : waiting)
        system_.post([done = std::move(done), grant] { done(grant); });
}

} // namespace velmot::platform::sim
