/*
 * Answers permission queries from atomics, counts the requests, and runs microphone callbacks on a
 * serial queue. A microphone request is answered from a settled state or parked in openPrompts_
 * until answerMicrophonePrompt records the choice. mutex_ guards the parked callbacks and the
 * queue.
 */
#include "velmot/platform/sim/SimPermissions.hpp"

namespace velmot::platform::sim {

SimPermissions::SimPermissions(IdleTracker* tracker)
    : tracker_(tracker)
{
}

SimPermissions::~SimPermissions()
{
    // Moved out so the join happens without mutex_; a last callback that calls a method taking it
    // would otherwise deadlock.
    std::unique_ptr<SerialQueue> queue;
    {
        std::lock_guard guard(mutex_);
        queue = std::move(system_);
    }
    // Finishes what was posted, then joins.
    queue.reset();
}

void SimPermissions::answer(std::function<void()> task)
{
    if (!system_)
        system_ = std::make_unique<SerialQueue>("permissions", tracker_);
    system_->post(std::move(task));
}

bool SimPermissions::accessibilityTrusted(bool prompt)
{
    bool trusted = accessibility_.load();
    if (!trusted && prompt)
        ++accessibilityPrompts_;
    return trusted;
}

bool SimPermissions::canPostEvents()
{
    int allowed = postEvents_.load();
    return allowed < 0 ? accessibility_.load() : allowed == 1;
}

// Three states in one atomic, as canPostEvents reads them: nothing is -1, false 0, true 1.
void SimPermissions::setPostEvents(std::optional<bool> allowed) { postEvents_.store(allowed ? (*allowed ? 1 : 0) : -1); }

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
        // Checked under the lock that answerMicrophonePrompt holds while storing its choice, so no
        // callback is parked just after the prompt was answered.
        if (microphone_.load() != MicAuth::notDetermined) {
            bool granted = microphone_.load() == MicAuth::authorized;
            answer([done = std::move(done), granted] { done(granted); });
            return;
        }
        openPrompts_.push_back(std::move(done));
    }
    // Runs after the lock is released, because answerMicrophonePrompt takes the same non-recursive
    // mutex.
    auto chosen = micAnswer_.load();
    if (chosen != PromptAnswer::none)
        answerMicrophonePrompt(chosen == PromptAnswer::grant);
}

void SimPermissions::answerMicrophonePrompt(bool grant)
{
    std::vector<std::function<void(bool)>> waiting;
    {
        std::lock_guard guard(mutex_);
        // With no prompt open the microphone state stays as it was.
        if (openPrompts_.empty())
            return;
        // One answer serves every parked request, and the swap makes sure each callback is queued
        // once.
        waiting.swap(openPrompts_);
        microphone_.store(grant ? MicAuth::authorized : MicAuth::denied);
        for (auto& done : waiting)
            answer([done = std::move(done), grant] { done(grant); });
    }
}

} // namespace velmot::platform::sim
