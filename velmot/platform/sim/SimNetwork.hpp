#pragma once

#include "velmot/platform/NetworkPathMonitor.hpp"
#include "velmot/platform/RunLoop.hpp"

#include <atomic>
#include <mutex>
#include <vector>

namespace velmot::platform::sim {

// The simulated network path: one online flag (online at first) that every monitor reports and
// the simulated downloads read. Monitors report on the main sequence, as the system does. The
// flag is readable from any thread; the verbs are for the main thread.
class SimNetwork final : public NetworkPathMonitorFactory {
public:
    explicit SimNetwork(RunLoop& loop);
    ~SimNetwork() override;
    SimNetwork(const SimNetwork&) = delete;
    SimNetwork& operator=(const SimNetwork&) = delete;

    std::unique_ptr<NetworkPathMonitor> make() override;

    bool online() const { return online_.load(); }
    // The path changes: every started monitor reports the new state (no report when unchanged).
    void setOnline(bool online);
    // Every started monitor reports the same state once more.
    void reportAgain();
    // How many monitors have been started so far.
    int monitorsStarted() const { return started_.load(); }

    // Run after every verb above; the environment uses it to settle delivery.
    void setSettle(std::function<void()> settle) { settle_ = std::move(settle); }

private:
    struct Watcher;
    class Monitor;
    void reportToAll();

    RunLoop& loop_;
    std::atomic<bool> online_ { true };
    std::atomic<int> started_ { 0 };
    std::mutex mutex_;
    std::vector<std::weak_ptr<Watcher>> watchers_;
    std::function<void()> settle_;
};

} // namespace velmot::platform::sim
