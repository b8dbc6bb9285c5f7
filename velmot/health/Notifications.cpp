/*
 * Shows banners through the notification centre when the agent runs from an app bundle, and
 * through osascript otherwise. Permission is asked for by prepare and read again by refresh; both
 * store the answer in a shared State under its lock, and postBanner consults it before posting.
 * Work for the main sequence is posted to the run loop and checks that State's alive flag first.
 * The two functions at the end join Health's alerts and withdrawals to the banner hold and to this
 * class.
 */
#include "velmot/health/Notifications.hpp"

#include "velmot/platform/Log.hpp"
#include "velmot/platform/Uuid.hpp"


namespace velmot {

namespace {

// Straight to standard error, without a time stamp.
void writeErr(const std::string& line) { logLine(line); }

} // namespace

Notifications::Notifications(Facilities facilities)
    : facilities_(facilities)
    , state_(std::make_shared<State>())
    , presenter_(*this)
{
}

Notifications::~Notifications()
{
    // Set before the delegate is removed, so tasks still waiting on the run loop find the flag
    // down and do nothing.
    state_->alive = false;
    // Waits for a delegate call in progress, so none reaches the presenter once it is gone.
    if (presenting_)
        facilities_.centre.setDelegate(nullptr);
}

bool Notifications::insideBundle() const { return facilities_.bundle.bundlePath().string().ends_with(".app"); }

std::string Notifications::appleScriptQuote(std::string_view text)
{
    std::string quoted = "\"";
    for (char c : text) {
        // Without the backslash, a quote in a title would end the literal and the rest would be
        // read as script. Escaping in a single pass keeps the added backslashes from being
        // doubled: a"b becomes "a\"b".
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
    (void)facilities_.tools.spawn("/usr/bin/osascript", { "-e", script }, platform::Stdio::null, platform::Stdio::null);
}

void Notifications::onMain(std::function<void()> task)
{
    // The closure shares ownership of the State, so the flag can still be read after the object is
    // gone. The task itself may use the object, because it runs only while the flag is up.
    facilities_.runLoop.post([state = state_, task = std::move(task)] {
        if (state->alive)
            task();
    });
}

bool Notifications::granted() const
{
    std::lock_guard guard(state_->lock);
    return state_->granted;
}

bool Notifications::decided() const
{
    std::lock_guard guard(state_->lock);
    return state_->decided;
}

// Outside a bundle no permission is ever asked for, so nothing should wait for an answer there.
bool Notifications::undecided() const { return insideBundle() && !decided(); }

void Notifications::prepare(std::function<void()> onDecided)
{
    if (!insideBundle()) {
        writeErr("notifications: running outside the app bundle — alerts will use the generic script icon");
        return;
    }
    onMain([this, onDecided = std::move(onDecided)] {
        auto& centre = facilities_.centre;
        centre.setDelegate(&presenter_);
        presenting_ = true;
        centre.setCategories({ { std::string(kTakeFailedCategory),
            { { std::string(kOpenMicCheckAction), "Open Mic Check", true } } } });
        // The answer may come after this object is gone, so the callback captures the State and
        // the run loop, not the object. The run loop must therefore outlive the request.
        auto state = state_;
        auto& loop = facilities_.runLoop;
        centre.requestAuthorization(true, true,
            [state, &loop, onDecided](bool allowed, std::optional<std::string> error) {
                {
                    // Both flags are stored before onDecided is posted, so it already sees the new
                    // answer. An error counts as decided too, which ends any wait for the prompt.
                    // The braces release the lock before the loop is used.
                    std::lock_guard guard(state->lock);
                    state->granted = allowed;
                    state->decided = true;
                }
                loop.post([state, onDecided] {
                    if (state->alive && onDecided)
                        onDecided();
                });
                if (error)
                    writeErr("notifications: " + *error
                        + " — System Settings → Notifications → Velmot. The menu still carries alerts.");
                else if (!allowed)
                    writeErr("notifications: not allowed — System Settings → Notifications → Velmot");
            });
    });
}

void Notifications::refresh(std::function<void()> onDecided)
{
    if (!insideBundle())
        return;
    auto state = state_;
    auto& loop = facilities_.runLoop;
    facilities_.centre.getSettings([state, &loop, onDecided = std::move(onDecided)](platform::NotificationAuth status) {
        bool newlyDecided = false;
        {
            std::lock_guard guard(state->lock);
            bool before = state->decided;
            state->granted = status == platform::NotificationAuth::authorized;
            state->decided = status != platform::NotificationAuth::notDetermined;
            // Only the step from undecided to decided runs onDecided. If the answer to prepare was
            // stored first, a later refresh finds decided already true and stays silent.
            newlyDecided = !before && state->decided;
        }
        if (newlyDecided) {
            loop.post([state, onDecided] {
                if (state->alive && onDecided)
                    onDecided();
            });
        }
    });
}

void Notifications::postBanner(const BannerHold::Banner& banner)
{
    if (!insideBundle()) {
        notifyViaAppleScript(banner.title, banner.body);
        return;
    }
    if (!granted()) {
        logStamped("notification not posted (notifications are off for Velmot): " + banner.title);
        return;
    }
    platform::NotificationRequest request {
        .id = banner.id.value_or(uuidString()),
        .title = banner.title,
        .body = banner.body,
        .category = banner.category,
        .threadId = banner.id,
    };
    facilities_.centre.add(std::move(request), [title = banner.title](std::optional<std::string> error) {
        if (error)
            logStamped("notification failed (" + *error + "): " + title);
    });
}

void Notifications::withdraw(const std::string& id, Banners& banners)
{
    // The hold's lock is let go before the centre is spoken to.
    banners.drop(id);
    // A banner shown by the scripting tool carries no id, so outside the bundle only a held one
    // can be dropped.
    if (insideBundle())
        facilities_.centre.removeDelivered({ id });
}

Notifications::Presenter::Presenter(Notifications& owner)
    : owner_(owner)
{
}

platform::NotificationPresentation Notifications::Presenter::willPresent(const platform::NotificationRequest&)
{
    return { .banner = true, .sound = true };
}

void Notifications::Presenter::didReceive(
    const std::string& actionId, const std::string& categoryId, std::function<void()> done)
{
    auto& owner = owner_;
    // The strings are copied because the action runs later on the main sequence, after these
    // references may have ended. Completion is signalled at once and does not wait for the action.
    owner.onMain([&owner, actionId, categoryId] {
        if (owner.onAction)
            owner.onAction(actionId, categoryId);
    });
    done();
}

} // namespace velmot

namespace velmot {

std::function<void(const Health::Alert&)> bannerAlert(Banners& banners, Notifications& notifications)
{
    return [&banners, &notifications](const Health::Alert& alert) {
        BannerHold::Banner banner { alert.title, alert.body, alert.category, alert.id };
        // An alert allowed during a take is never offered to the hold. For the others, a true
        // answer from wait means the hold has kept the banner, so it is not posted here. Both
        // references must outlive the returned function.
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
