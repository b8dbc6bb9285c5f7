#pragma once

#include "velmot/platform/Application.hpp"
#include "velmot/platform/NotificationCenter.hpp"

#include <functional>
#include <vector>

namespace velmot {

// The running copy's ear for "come forward": the system's reopen-application event (its handler
// installed at will-finish-launching) and the reopen request another copy posts. Both call
// `reopen` on the main sequence. The subscriptions are kept for the life of the agent.
namespace LaunchLink {

std::vector<platform::Subscription> listen(platform::Application& application, platform::NotificationCenter& appCenter,
    platform::NotificationCenter& distributedCenter, std::function<void()> reopen);

} // namespace LaunchLink

} // namespace velmot
