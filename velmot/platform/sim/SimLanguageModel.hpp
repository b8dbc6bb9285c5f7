#pragma once

#include "velmot/platform/LanguageModel.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace velmot::platform::sim {

// The on-device model of the simulated machine. Not eligible unless a test says otherwise (this
// machine has none). Replies come from a function, a queue of scripted ones, or never (a model
// that does not answer until its request is cancelled). Any thread.
class SimLanguageModel final : public LanguageModel {
public:
    // What one session saw.
    struct SessionLog {
        std::string instructions;
        int prewarms = 0;
        std::vector<std::string> prompts;
        std::vector<double> temperatures;
        int cancelled = 0;
    };
    using Reply = std::function<std::string(const std::string& prompt)>;

    std::pair<LMAvailability, std::string> availability() override;
    std::shared_ptr<LMSession> makeSession(std::string instructions) override;

    // Hooks.
    void setAvailability(LMAvailability availability, std::string reason = {});
    void replyWith(Reply reply);
    // Queued replies are used first, one per request.
    void queueReply(std::string reply);
    // Every request fails with this error until cleared.
    void failWith(std::optional<LMFailure> failure);
    // Requests wait, unanswered, until cancelled.
    void silent(bool on);
    // Called on the asking thread with the request's stop as the silent model holds a request,
    // before it waits for the stop.
    void onHold(std::function<void(std::stop_token)> hook);

    // Logs, one per session made, in order.
    std::vector<SessionLog> sessions() const;
    // Requests waiting in silence now.
    int waiting() const;

private:
    class Session;
    std::string respond(size_t session, const std::string& prompt, double temperature, std::stop_token stop);
    void prewarm(size_t session);

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    LMAvailability availability_ = LMAvailability::deviceNotEligible;
    std::string reason_;
    Reply reply_;
    std::deque<std::string> queued_;
    std::optional<LMFailure> failure_;
    bool silent_ = false;
    int waiting_ = 0;
    std::function<void(std::stop_token)> onHold_;
    std::vector<SessionLog> sessions_;
};

} // namespace velmot::platform::sim
