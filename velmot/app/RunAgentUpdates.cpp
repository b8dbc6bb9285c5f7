// The agent's updates: the notice of a new version and the record of the last install.
#include "velmot/app/RunAgent.hpp"

#include "velmot/platform/Environment.hpp"

#include <limits>

namespace velmot {

using platform::Seconds;
using namespace std::string_literals;

namespace {

// Both strings go out with a banner and come back in notificationAction, which chooses by them
// what a click does, so the two ends must agree.
constexpr std::string_view kUpdateCategory = "velmot.update";
constexpr std::string_view kUpdateFailedCategory = "velmot.update-failed";

} // namespace

// --- Updates -------------------------------------------------------------------------------------

Updater::Callbacks RunAgent::updaterCallbacks(std::shared_ptr<const RunAgentReach> reach)
{
    // The callbacks share `reach` and lock the agent anew on each call, so the updater can keep
    // them without keeping the agent alive. A call that finds no agent does nothing, or answers
    // "not busy".
    Updater::Callbacks callbacks;
    // Until its menu bar is made the agent is still being put together: no version reaches it.
    callbacks.onUpdateFound = [reach](const std::string& version) {
        auto agent = reach->agent.lock();
        if (agent && (*agent)->menuBar_)
            (*agent)->menuBar_->updateItem().setTitle("Update to " + version + "…");
    };
    callbacks.onUpdateNews = [reach](const std::string& version) {
        auto agent = reach->agent.lock();
        if (agent && (*agent)->menuBar_)
            (*agent)->announceUpdate(version);
    };
    // An update waits for an idle agent, or cuts the take short when it must go on.
    callbacks.isBusy = [reach] {
        auto agent = reach->agent.lock();
        return agent && (*agent)->take_ && (*agent)->busy();
    };
    callbacks.interruptTake = [reach] {
        auto agent = reach->agent.lock();
        if (!agent || !(*agent)->take_)
            return;
        (*agent)->take_->interrupt(std::numeric_limits<double>::infinity());
        // Reset after the interrupt, so the keys don't stay in the mode of a take that has been
        // cut short.
        if ((*agent)->monitor_)
            (*agent)->monitor_->reset();
    };
    return callbacks;
}

// Either holds the banner or posts it, never both: a true from wait means it is kept until the
// take's microphone closes.
void RunAgent::announceUpdate(const std::string& version)
{
    BannerHold::Banner banner { "Velmot " + version + " is available",
        "Click to install it, or choose \u201CUpdate to " + version + "\u201D from the Velmot menu.",
        std::string(kUpdateCategory), std::string(kUpdateCategory) };
    if (banners_->wait(banner))
        stamp("notification held until the take's microphone closes: " + banner.title);
    else
        notifications_->postBanner(banner);
}

// Compares the record of the last update attempt with the running build and acts on the verdict. A
// record to show only marks the menu; one to announce also gets a banner. menuBar_ is used
// unchecked, so it must be made before this is called.
void RunAgent::noteLastInstall()
{
    auto build = platform_.bundle.info("CFBundleVersion");
    // A bundle version that is absent or not a string counts as build "0".
    std::string running = build.get<std::string>() ? *build.get<std::string>() : "0";
    auto url = UpdateAttempt::url(platform::Environment::home());
    auto record = UpdateAttempt::read(url);
    switch (UpdateAttempt::verdict(record, running, platform_.clock.wallNow())) {
    case UpdateAttempt::Verdict::none:
        return;
    case UpdateAttempt::Verdict::clear:
        UpdateAttempt::clear(url);
        return;
    case UpdateAttempt::Verdict::show:
        menuBar_->setFailedUpdate(record);
        return;
    case UpdateAttempt::Verdict::announce:
        break;
    }
    // Marked and written before the banner is scheduled, so the record already says it was
    // announced if the process ends during the two seconds' wait.
    record->announced = true;
    record->write(url);
    menuBar_->setFailedUpdate(record);
    stamp("update: " + record->version + " did not install — this is still " + running);
    BannerHold::Banner banner { "Velmot couldn't install " + record->version,
        "Something on this Mac stopped the update. Click to download it, then drag Velmot into Applications.",
        std::string(kUpdateFailedCategory), std::string(kUpdateFailedCategory) };
    std::weak_ptr<RunAgent*> self = self_;
    // Whether a microphone is open is asked when the delay ends, not now, so a take begun in
    // between still holds the banner back.
    platform_.runLoop.postDelayed(Seconds(2.0), platform::ClockKind::uptime, [self, banner] {
        auto agent = self.lock();
        if (!agent)
            return;
        if ((*agent)->banners_->wait(banner))
            (*agent)->stamp("notification held until the take's microphone closes: " + banner.title);
        else
            (*agent)->notifications_->postBanner(banner);
    });
}

void RunAgent::notificationAction(
    const std::string& action, const std::string& category, MenuBarController* menuBar, RunNeighbours& neighbours)
{
    // The microphone check goes by the action alone, whatever the category. The categories below
    // count only for the default action, a click on the banner itself.
    if (action == Notifications::kOpenMicCheckAction) {
        if (menuBar)
            menuBar->openMicCheck();
    }
    if (action != platform::UserNotifications::kDefaultActionId)
        return;
    if (category == kUpdateCategory)
        neighbours.updater->checkForUpdates();
    else if (category == kUpdateFailedCategory && menuBar)
        menuBar->takeFailedUpdate();
}

} // namespace velmot
