/*
 * Connects two notification sources to one `reopen` callback and returns the subscriptions to the
 * caller.
 */
#include "velmot/lifecycle/LaunchLink.hpp"

#include "velmot/lifecycle/LaunchSupport.hpp"
#include "velmot/platform/NotificationNames.hpp"

namespace velmot::LaunchLink {

std::vector<platform::Subscription> listen(platform::Application& application, platform::NotificationCenter& appCenter,
    platform::NotificationCenter& distributedCenter, std::function<void()> reopen)
{
    std::vector<platform::Subscription> kept;
    // The handler is installed only when this notification arrives, so `listen` has to be called
    // before the application finishes launching. `application` is captured by reference and must
    // outlive the subscription.
    kept.push_back(appCenter.observe(std::string(platform::names::applicationWillFinishLaunching), nullptr,
        [&application, reopen](const platform::Notification&) { application.setReopenHandler(reopen); }));
    kept.push_back(distributedCenter.observe(
        std::string(kReopenNotification), nullptr, [reopen](const platform::Notification&) { reopen(); }));
    return kept;
}

} // namespace velmot::LaunchLink
