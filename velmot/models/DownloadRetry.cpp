/*
 * Listens to the network monitor and posts a delayed retry on each change from offline to online;
 * a report of offline in the meantime cancels it.
 */
#include "velmot/models/DownloadRetry.hpp"

namespace velmot {

DownloadRetry::DownloadRetry(platform::NetworkPathMonitorFactory& network, platform::RunLoop& loop)
    : monitor_(network.make())
    , loop_(loop)
{
}

DownloadRetry::~DownloadRetry()
{
    if (pending_)
        pending_->cancel();
}

void DownloadRetry::start(std::function<void()> retry)
{
    retry_ = std::move(retry);
    monitor_->start([this](bool satisfied) {
        loop_.assertMain();
        update(satisfied);
    });
}

void DownloadRetry::update(bool online)
{
    auto previous = network_.online;
    network_.online = online;
    bool cameBack = previous == false && online;
    // A repeated online report leaves a waiting retry alone, so its three seconds still run from
    // the return.
    if (previous == true && online)
        return;
    if (!previous && online)
        return; // the first report, online: no return
    if (pending_)
        pending_->cancel();
    if (!cameBack)
        return;
    pending_ = loop_.postDelayed(kDelay, platform::ClockKind::uptime, [this] {
        if (monitor_->currentSatisfied() && retry_)
            retry_();
    });
}

} // namespace velmot
