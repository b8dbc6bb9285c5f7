#pragma once

#include "velmot/platform/NetworkPathMonitor.hpp"
#include "velmot/platform/RunLoop.hpp"

#include <functional>
#include <memory>
#include <optional>

namespace velmot {

// The last network state seen; nothing until the first path report.
struct NetworkReturn {
    std::optional<bool> online;
};

// Keeps the promise of the "offline" failure text: a short while after the network path comes
// back from unsatisfied to satisfied, runs the retry action (when the path is still satisfied
// then). One for the life of the agent. Main sequence only.
class DownloadRetry {
public:
    static constexpr platform::Seconds kDelay { 3.0 };

    DownloadRetry(platform::NetworkPathMonitorFactory& network, platform::RunLoop& loop);
    ~DownloadRetry(); // a scheduled retry never runs after this
    DownloadRetry(const DownloadRetry&) = delete;
    DownloadRetry& operator=(const DownloadRetry&) = delete;

    // Starts watching; `retry` runs on the main sequence. Called once.
    void start(std::function<void()> retry);

private:
    void update(bool online);

    std::unique_ptr<platform::NetworkPathMonitor> monitor_;
    platform::RunLoop& loop_;
    NetworkReturn network_;
    std::optional<platform::Cancelable> pending_;
    std::function<void()> retry_;
};

} // namespace velmot
