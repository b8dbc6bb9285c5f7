/*
 * Reports one online flag to path monitors through tasks posted on the run loop. A monitor's start
 * registers a shared Watcher in the network's weak list and posts a first report; setOnline and
 * reportAgain post one for each watcher still alive. A posted report owns its Watcher, so it may
 * outlive the monitor, and it looks at the handler only when it runs.
 */
#include "velmot/platform/sim/SimNetwork.hpp"

#include <algorithm>

namespace velmot::platform::sim {

// What a started monitor shares with the network: its handler, cleared when the monitor goes, so
// a report still queued for it is dropped. Touched on the main thread only.
struct SimNetwork::Watcher {
    std::function<void(bool)> handler;
};

class SimNetwork::Monitor final : public NetworkPathMonitor {
public:
    explicit Monitor(SimNetwork& network)
        : network_(network)
    {
    }
    ~Monitor() override
    {
        if (watcher_)
            watcher_->handler = nullptr;
    }

    void start(std::function<void(bool)> handler) override
    {
        // A second start changes nothing: the first handler stays and started_ is not counted
        // again.
        if (watcher_)
            return;
        watcher_ = std::make_shared<Watcher>(Watcher { std::move(handler) });
        {
            std::lock_guard lock(network_.mutex_);
            network_.watchers_.push_back(watcher_);
        }
        ++network_.started_;
        report(network_.loop_, watcher_, network_.online());
    }

    bool currentSatisfied() const override { return network_.online(); }

    static void report(RunLoop& loop, const std::shared_ptr<Watcher>& watcher, bool online)
    {
        loop.post([watcher, online] {
            if (watcher->handler)
                watcher->handler(online);
        });
    }

private:
    SimNetwork& network_;
    std::shared_ptr<Watcher> watcher_;
};

SimNetwork::SimNetwork(RunLoop& loop)
    : loop_(loop)
{
}

SimNetwork::~SimNetwork() = default;

std::unique_ptr<NetworkPathMonitor> SimNetwork::make() { return std::make_unique<Monitor>(*this); }

void SimNetwork::setOnline(bool online)
{
    // exchange gives the previous value, so going from true to true posts nothing, yet settle_
    // below still runs.
    if (online_.exchange(online) != online)
        reportToAll();
    if (settle_)
        settle_();
}

void SimNetwork::reportAgain()
{
    reportToAll();
    if (settle_)
        settle_();
}

void SimNetwork::reportToAll()
{
    std::vector<std::shared_ptr<Watcher>> live;
    {
        std::lock_guard lock(mutex_);
        // Monitors do not remove themselves from the list; their expired entries go at the next
        // report.
        std::erase_if(watchers_, [](const auto& weak) { return weak.expired(); });
        for (const auto& weak : watchers_)
            if (auto watcher = weak.lock())
                live.push_back(std::move(watcher));
    }
    // Posted from a copy once mutex_ is released, so the run loop is not entered with the lock
    // held.
    for (const auto& watcher : live)
        Monitor::report(loop_, watcher, online());
}

} // namespace velmot::platform::sim
