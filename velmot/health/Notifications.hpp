#pragma once

#include "velmot/health/Banners.hpp"
#include "velmot/health/Health.hpp"
#include "velmot/platform/ToolRunner.hpp"

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace velmot {

// Posting banners. Outside an application bundle the notification centre is not used: banners
// go through the system's scripting tool, which cannot take them back.
class Notifications {
public:
    // `insideBundle`: whether the main bundle's path ends in ".app".
    Notifications(platform::ToolRunner& tools, std::function<bool()> insideBundle);

    // Posts one banner now.
    void postBanner(const BannerHold::Banner& banner);
    // Takes back the banner with this id: drops it from the hold (under the hold's lock only).
    void withdraw(const std::string& id, Banners& banners);

    bool granted() const;
    bool decided() const;

    // An AppleScript string literal: backslashes doubled, quotes escaped, enclosed in quotes.
    static std::string appleScriptQuote(std::string_view text);

private:
    void notifyViaAppleScript(const std::string& title, const std::string& body);

    platform::ToolRunner& tools_;
    std::function<bool()> insideBundle_;
    mutable std::mutex lock_;
    bool granted_ = false;
    bool decided_ = false;
};

} // namespace velmot

namespace velmot {

// Health's default alert: a banner, posted at once when it may show during a take, else through
// the hold (a held banner is logged).
std::function<void(const Health::Alert&)> bannerAlert(Banners& banners, Notifications& notifications);
// Health's default withdraw.
std::function<void(const std::string&)> bannerWithdraw(Banners& banners, Notifications& notifications);

} // namespace velmot
