#include "velmot/health/Notifications.hpp"

#include "velmot/core/Log.hpp"

namespace velmot {

Notifications::Notifications(platform::ToolRunner& tools, std::function<bool()> insideBundle)
    : tools_(tools)
    , insideBundle_(std::move(insideBundle))
{
}

std::string Notifications::appleScriptQuote(std::string_view text)
{
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

void Notifications::notifyViaAppleScript(const std::string& title, const std::string& body)
{
    auto script = "display notification " + appleScriptQuote(body) + " with title " + appleScriptQuote(title);
    // Not waited for; a tool that cannot start is ignored. The child is reaped by its pid.
    (void)tools_.spawn("/usr/bin/osascript", { "-e", script }, platform::Stdio::null, platform::Stdio::null);
}

bool Notifications::granted() const
{
    std::lock_guard guard(lock_);
    return granted_;
}

bool Notifications::decided() const
{
    std::lock_guard guard(lock_);
    return decided_;
}

void Notifications::postBanner(const BannerHold::Banner& banner)
{
    if (!insideBundle_()) {
        notifyViaAppleScript(banner.title, banner.body);
        return;
    }
    if (!granted()) {
        logStamped("notification not posted (notifications are off for Velmot): " + banner.title);
    }
}

void Notifications::withdraw(const std::string& id, Banners& banners)
{
    banners.drop(id);
}

} // namespace velmot

namespace velmot {

std::function<void(const Health::Alert&)> bannerAlert(Banners& banners, Notifications& notifications)
{
    return [&banners, &notifications](const Health::Alert& alert) {
        BannerHold::Banner banner { alert.title, alert.body, alert.category, alert.id };
        if (alert.duringTake || !banners.wait(banner)) {
            notifications.postBanner(banner);
            return;
        }
        logStamped("notification held until the take's microphone closes: " + alert.title);
    };
}

std::function<void(const std::string&)> bannerWithdraw(Banners& banners, Notifications& notifications)
{
    return [&banners, &notifications](const std::string& id) { notifications.withdraw(id, banners); };
}

} // namespace velmot
