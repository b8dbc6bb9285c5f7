#pragma once

#include "velmot/platform/Permissions.hpp"
#include "velmot/platform/Sequences.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace velmot::platform::sim {

// The privacy permissions of the simulated machine; all granted unless a test says otherwise.
// A test grants or revokes at any time; a microphone prompt is answered as the test chose, on
// the system's own thread. Any thread.
class SimPermissions final : public Permissions {
public:
    // What the person does with the microphone prompt; `none` leaves it open until
    // `answerMicrophonePrompt`.
    enum class PromptAnswer { grant, deny, none };

    explicit SimPermissions(IdleTracker* tracker = nullptr);
    ~SimPermissions() override;

    bool accessibilityTrusted(bool prompt) override;
    HidAccess inputMonitoring() override { return inputMonitoring_.load(); }
    bool requestInputMonitoring() override;
    MicAuth microphone() override { return microphone_.load(); }
    void requestMicrophone(std::function<void(bool granted)> done) override;
    // Follows Accessibility unless a test overrode it.
    bool canPostEvents() override;

    void setAccessibility(bool trusted) { accessibility_.store(trusted); }
    void setInputMonitoring(HidAccess access) { inputMonitoring_.store(access); }
    void setMicrophone(MicAuth state) { microphone_.store(state); }
    void setMicrophonePromptAnswer(PromptAnswer answer) { micAnswer_.store(answer); }
    // Post access on its own (nothing: it follows Accessibility again).
    void setPostEvents(std::optional<bool> allowed);
    // The person answers an open microphone prompt now; nothing happens when none is open.
    void answerMicrophonePrompt(bool grant);

    // Read without side effects (the simulated system's own view).
    bool accessibilityGranted() const { return accessibility_.load(); }
    int accessibilityPrompts() const { return accessibilityPrompts_.load(); }
    int inputMonitoringRequests() const { return inputMonitoringRequests_.load(); }
    int microphoneRequests() const { return microphoneRequests_.load(); }

private:
    // Runs `task` on the system's thread. Under mutex_.
    void answer(std::function<void()> task);

    std::atomic<bool> accessibility_ { true };
    std::atomic<int> postEvents_ { -1 }; // -1: follows Accessibility
    std::atomic<HidAccess> inputMonitoring_ { HidAccess::granted };
    std::atomic<MicAuth> microphone_ { MicAuth::authorized };
    std::atomic<PromptAnswer> micAnswer_ { PromptAnswer::grant };
    std::atomic<int> accessibilityPrompts_ { 0 };
    std::atomic<int> inputMonitoringRequests_ { 0 };
    std::atomic<int> microphoneRequests_ { 0 };
    std::mutex mutex_;
    std::vector<std::function<void(bool)>> openPrompts_;
    IdleTracker* tracker_;
    // Started at the first request, so a program that never asks starts no thread (signals are
    // blocked before the first thread starts).
    std::unique_ptr<SerialQueue> system_;
};

} // namespace velmot::platform::sim
