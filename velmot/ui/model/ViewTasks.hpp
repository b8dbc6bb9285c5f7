#pragma once

#include "velmot/platform/Sequences.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace velmot::ui {

// Work a view starts while it is on screen (the fetch when a section appears, a pane's refresh,
// a deferred focus move). `cancel` ends it all: the work sees its stop token requested, and a
// result or a timer that comes later is dropped, so no callback reaches a view that has gone or
// was rebuilt. Cancelled when the owner goes. Main sequence only, except the work itself.
class ViewTasks {
public:
    ViewTasks(platform::TaskPool& pool, platform::RunLoop& loop);
    ~ViewTasks() { cancel(); }
    ViewTasks(const ViewTasks&) = delete;
    ViewTasks& operator=(const ViewTasks&) = delete;

    // Runs `work(stop)` in the background and hands its result to `reply` on the main sequence;
    // when the work throws, `failed` gets the exception there instead, so a view never waits for
    // an answer that will not come.
    template <class Work, class Reply, class Failed> void start(Work work, Reply reply, Failed failed)
    {
        launch(std::move(work), std::move(reply), std::move(failed), false);
    }

    // As `start`; an answer of earlier work started here is dropped once this one is started, so
    // the newest request wins even when an older one answers last.
    template <class Work, class Reply, class Failed> void startLatest(Work work, Reply reply, Failed failed)
    {
        launch(std::move(work), std::move(reply), std::move(failed), true);
    }

    // What a failure handed to `failed` says: a standard exception's message, else a fixed line.
    static std::string reason(const std::exception_ptr& failure);

    // Runs `task` on the main sequence after `delay` (uptime), unless cancelled before.
    void after(platform::Seconds delay, platform::Task task);

    void cancel();

    // Work started and not yet answered or dropped.
    size_t pending() const { return state_->pending; }

private:
    struct State {
        uint64_t generation = 0;
        uint64_t latest = 0;
        uint64_t nextId = 0;
        size_t pending = 0;
        std::stop_source stop;
    };

    template <class Work, class Reply, class Failed> void launch(Work work, Reply reply, Failed failed, bool latest)
    {
        uint64_t id = ++state_->nextId;
        if (latest)
            state_->latest = id;
        ++state_->pending;
        auto token = state_->stop.get_token();
        std::weak_ptr<State> weak = state_;
        uint64_t generation = state_->generation;
        pool_.post([loop = &loop_, weak, generation, id, latest, token, work = std::move(work), reply = std::move(reply),
                       failed = std::move(failed)]() mutable {
            using Result = decltype(work(token));
            std::optional<Result> result;
            std::exception_ptr failure;
            try {
                result.emplace(work(token));
            } catch (...) {
                failure = std::current_exception();
            }
            loop->post([weak, generation, id, latest, reply = std::move(reply), failed = std::move(failed),
                           result = std::move(result), failure]() mutable {
                auto state = weak.lock();
                if (!state || state->generation != generation)
                    return;
                --state->pending;
                if (latest && state->latest != id)
                    return;
                if (failure)
                    failed(failure);
                else
                    reply(std::move(*result));
            });
        });
    }

    platform::TaskPool& pool_;
    platform::RunLoop& loop_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace velmot::ui
