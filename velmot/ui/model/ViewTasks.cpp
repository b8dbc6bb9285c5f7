/*
 * Implements delayed tasks and cancellation. Each timer remembers the generation it was posted in,
 * and cancel() moves on to a new one, so older timers do nothing.
 */
#include "velmot/ui/model/ViewTasks.hpp"

namespace velmot::ui {

ViewTasks::ViewTasks(platform::TaskPool& pool, platform::RunLoop& loop)
    : pool_(pool)
    , loop_(loop)
{
}

void ViewTasks::after(platform::Seconds delay, platform::Task task)
{
    loop_.postDelayed(delay, platform::ClockKind::uptime,
        [weak = std::weak_ptr<State>(state_), generation = state_->generation, task = std::move(task)] {
            auto state = weak.lock();
            if (state && state->generation == generation)
                task();
        });
}

std::string ViewTasks::reason(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "the work stopped unexpectedly";
    }
}

void ViewTasks::cancel()
{
    state_->stop.request_stop();
    // A requested stop can't be taken back, so later work needs a fresh source.
    state_->stop = std::stop_source();
    ++state_->generation;
    // Dropped answers return before they count down, so the count is cleared here.
    state_->pending = 0;
}

} // namespace velmot::ui
