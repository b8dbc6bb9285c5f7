/*
 * Plays a language model whose answers are scripted through hooks. Each session is a thin handle
 * that passes its calls, with its index, back to the model, where one mutex guards the logs and
 * the script. respond() logs the request, then takes the first case that applies: silence,
 * failure, a queued reply, the reply function, or the prompt echoed back.
 */
#include "velmot/platform/sim/SimLanguageModel.hpp"

#include "velmot/platform/RunLoop.hpp"

#include <utility>

namespace velmot::platform::sim {

// Holds a plain reference to the model, so the model must outlive its sessions.
class SimLanguageModel::Session final : public LMSession {
public:
    Session(SimLanguageModel& model, size_t index)
        : model_(model)
        , index_(index)
    {
    }
    void prewarm() override { model_.prewarm(index_); }
    std::string respond(const std::string& prompt, double temperature, std::stop_token stop) override
    {
        return model_.respond(index_, prompt, temperature, std::move(stop));
    }

private:
    SimLanguageModel& model_;
    size_t index_;
};

std::pair<LMAvailability, std::string> SimLanguageModel::availability()
{
    std::lock_guard lock(mutex_);
    return { availability_, reason_ };
}

std::shared_ptr<LMSession> SimLanguageModel::makeSession(std::string instructions)
{
    std::lock_guard lock(mutex_);
    SessionLog log;
    log.instructions = std::move(instructions);
    sessions_.push_back(std::move(log));
    // Logs are only ever appended, so an index stays good while the vector grows, which a pointer
    // to the log would not.
    return std::make_shared<Session>(*this, sessions_.size() - 1);
}

void SimLanguageModel::setAvailability(LMAvailability availability, std::string reason)
{
    std::lock_guard lock(mutex_);
    availability_ = availability;
    reason_ = std::move(reason);
}

void SimLanguageModel::replyWith(Reply reply)
{
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
}

void SimLanguageModel::queueReply(std::string reply)
{
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(reply));
}

void SimLanguageModel::failWith(std::optional<LMFailure> failure)
{
    std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
}

void SimLanguageModel::silent(bool on)
{
    std::lock_guard lock(mutex_);
    silent_ = on;
}

void SimLanguageModel::onHold(std::function<void(std::stop_token)> hook)
{
    std::lock_guard lock(mutex_);
    onHold_ = std::move(hook);
}

std::vector<SimLanguageModel::SessionLog> SimLanguageModel::sessions() const
{
    std::lock_guard lock(mutex_);
    return sessions_;
}

int SimLanguageModel::waiting() const
{
    std::lock_guard lock(mutex_);
    return waiting_;
}

void SimLanguageModel::prewarm(size_t session)
{
    std::lock_guard lock(mutex_);
    ++sessions_[session].prewarms;
}

std::string SimLanguageModel::respond(size_t session, const std::string& prompt, double temperature, std::stop_token stop)
{
    std::unique_lock lock(mutex_);
    // Logged before the outcome is known, so failed and cancelled requests show up too.
    sessions_[session].prompts.push_back(prompt);
    sessions_[session].temperatures.push_back(temperature);
    if (silent_) {
        ++waiting_;
        // Background work on virtual time parks while the model keeps it waiting, so time can
        // move on to a time-out; the stop counts it busy again before request_stop() returns.
        RunLoop* loop = RunLoop::current();
        // The hook is copied and runs unlocked, so it may call the model, for example waiting(),
        // which already counts this request.
        auto hold = onHold_;
        if (hold) {
            lock.unlock();
            hold(stop);
            lock.lock();
        }
        CountedWait untilStopped;
        // The condition is constantly false: only the stop ends this wait, and silent(false) does
        // not free a request already held.
        untilStopped.wait(lock, changed_, loop ? loop->idleTracker() : nullptr, std::move(stop), [] { return false; });
        --waiting_;
        ++sessions_[session].cancelled;
        throw LMFailure(LMError::other, "The request was cancelled.");
    }
    if (failure_)
        throw *failure_;
    // With two replies queued, the third request falls through to the reply function or the echo.
    if (!queued_.empty()) {
        auto reply = std::move(queued_.front());
        queued_.pop_front();
        return reply;
    }
    if (reply_) {
        // A copy is called unlocked, so a slow reply blocks no other session and may use the hooks
        // itself.
        auto reply = reply_;
        lock.unlock();
        return reply(prompt);
    }
    return prompt;
}

} // namespace velmot::platform::sim
