#pragma once

#include "velmot/health/Banners.hpp"
#include "velmot/health/Health.hpp"
#include "velmot/platform/Bundle.hpp"
#include "velmot/platform/RunLoop.hpp"
#include "velmot/platform/ToolRunner.hpp"
#include "velmot/platform/UserNotifications.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace velmot {

// Everything shown in the notification centre: set-up and permission, posting a banner, taking
// it back, and the person's clicks. Outside an application bundle the centre is not used: banners
// go through the system's scripting tool, which cannot take them back. Created and used on the
// main sequence; `granted` and `decided` may be read from any thread.
class Notifications {
public:
    struct Facilities {
        platform::UserNotifications& centre;
        platform::ToolRunner& tools;
        const platform::Bundle& bundle;
        platform::RunLoop& runLoop;
    };

    static constexpr std::string_view kTakeFailedCategory = "velmot.take-failed";
    static constexpr std::string_view kOpenMicCheckAction = "velmot.open-mic-check";

    explicit Notifications(Facilities facilities);
    ~Notifications();
    Notifications(const Notifications&) = delete;
    Notifications& operator=(const Notifications&) = delete;

    // Makes this the centre's delegate, registers the categories and asks for permission;
    // `onDecided` runs on the main sequence once the person answered. A second call repeats it all.
    void prepare(std::function<void()> onDecided);
    // Re-reads the permission; `onDecided` runs on the main sequence only when this reading is the
    // first to find the question decided.
    void refresh(std::function<void()> onDecided);
    // Posts one banner now.
    void postBanner(const BannerHold::Banner& banner);
    // Takes back the banner with this id: drops it from the hold (under the hold's lock only), then
    // removes it from the centre.
    void withdraw(const std::string& id, Banners& banners);

    bool granted() const;
    bool decided() const;
    // Inside an app bundle with the permission question still open: alerts wait for the answer.
    bool undecided() const;
    // Whether the program's bundle path ends in ".app".
    bool insideBundle() const;

    // The person clicked a notification (action id, category id); called on the main sequence.
    std::function<void(const std::string& action, const std::string& category)> onAction;

    // An AppleScript string literal: backslashes doubled, quotes escaped, enclosed in quotes.
    static std::string appleScriptQuote(std::string_view text);

    // The centre's delegate: banners with sound while in front; a click goes to `onAction`.
    class Presenter final : public platform::NotificationDelegate {
    public:
        explicit Presenter(Notifications& owner);
        platform::NotificationPresentation willPresent(const platform::NotificationRequest& request) override;
        void didReceive(const std::string& actionId, const std::string& categoryId, std::function<void()> done) override;

    private:
        Notifications& owner_;
    };

private:
    // What the system's threads touch. Shared, so an answer arriving after this object went finds
    // it still there and does nothing on the main sequence.
    struct State {
        std::mutex lock;
        bool granted = false;
        bool decided = false;
        bool alive = true; // main sequence only
    };

    void notifyViaAppleScript(const std::string& title, const std::string& body);
    // Runs `task` on the main sequence unless this object is gone by then.
    void onMain(std::function<void()> task);

    Facilities facilities_;
    std::shared_ptr<State> state_;
    Presenter presenter_;
    bool presenting_ = false;
};

// Health's default alert: a banner, posted at once when it may show during a take, else through
// the hold (a held banner is logged).
std::function<void(const Health::Alert&)> bannerAlert(Banners& banners, Notifications& notifications);
// Health's default withdraw.
std::function<void(const std::string&)> bannerWithdraw(Banners& banners, Notifications& notifications);

} // namespace velmot
