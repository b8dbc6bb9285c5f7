/*
 * Carries an update from the framework's callbacks to an install, at a moment that does not cut
 * into a take. willInstallOnQuit() stages the update in installsOnQuit_ and installNow_; after
 * that either the idle timer installs it or quitting() records it for the next launch. On that
 * launch start() compares the record with the running build and marks a failed build in the
 * ledger, which keeps stage() from offering it for an idle install again. The ledger's functions
 * must therefore be set before start(). Tasks given to the run loop hold self_ weakly, because
 * they can outlive the updater.
 */
#include "velmot/lifecycle/Updater.hpp"

#include "velmot/lifecycle/ComebackJob.hpp"
#include "velmot/platform/Log.hpp"
#include "velmot/platform/NotificationNames.hpp"
#include "velmot/platform/Platform.hpp"
#include "velmot/platform/PropertyValues.hpp"
#include "velmot/platform/StateWrites.hpp"

#include <array>
#include <ostream>

namespace velmot {

namespace fs = std::filesystem;
using platform::ClockKind;
using platform::Seconds;

namespace {

constexpr double kWaitStep = 0.25;
// Together the two graces let a busy take hold a relaunch for about 45 s, plus the waiting steps'
// rounding.
constexpr double kTakeGrace = 30;
constexpr double kInterruptGrace = 15;
constexpr double kQuietAfterTake = 600;
constexpr double kQuietInput = 300;
constexpr double kPowerOffWindow = 60;
constexpr int kComebackAfter = 2;

// implements() answers from this list, so a callback added to the class needs its name here too.
constexpr std::array<std::string_view, 6> kCallbacks = { "validUpdateFound", "willInstallOnQuit", "willInstallNow",
    "userMadeChoice", "shouldPostponeRelaunch", "willRelaunch" };

} // namespace

// lastTake_ starts at the time of construction, so an unlocked Mac gets no idle install in the
// first 600 s even if no take was made.
Updater::Updater(Facilities facilities, std::ostream& err, Callbacks callbacks)
    : facilities_(std::move(facilities))
    , err_(err)
    , callbacks_(std::move(callbacks))
    , lastTake_(facilities_.platform.clock.wallNow())
{
    // These two are called without a test later on, and calling an empty std::function throws. The
    // announcement callbacks may stay empty, as found() tests them.
    if (!callbacks_.isBusy)
        callbacks_.isBusy = [] { return false; };
    if (!callbacks_.interruptTake)
        callbacks_.interruptTake = [] { };
}

Updater::~Updater() = default;

void Updater::start()
{
    // A second call would register every observer twice.
    if (std::exchange(started_, true))
        return;
    auto& platform = facilities_.platform;
    std::weak_ptr<Updater*> weak = self_;
    platform.runLoop.post([weak] {
        auto self = weak.lock();
        if (!self || !(*self)->facilities_.startFramework)
            return;
        (*self)->controller_ = (*self)->facilities_.startFramework(**self);
    });
    observers_.push_back(platform.appCenter.observe(std::string(platform::names::applicationWillTerminate), nullptr,
        [this](const platform::Notification&) {
            quitting(facilities_.platform.clock.wallNow(), facilities_.attemptFile);
        }));
    observers_.push_back(platform.workspaceCenter.observe(std::string(platform::names::willPowerOff), nullptr,
        [this](const platform::Notification&) { poweredOffAt_ = facilities_.platform.clock.uptime().count(); }));
    // Any change of stage restarts the quiet period, not just the end of a take.
    observers_.push_back(platform.appCenter.observe(std::string(platform::names::takeStageChanged), nullptr,
        [this](const platform::Notification&) { lastTake_ = facilities_.platform.clock.wallNow(); }));
    noteFailedInstall(runningBuild(), platform.clock.wallNow(), facilities_.attemptFile);
}

void Updater::checkForUpdates()
{
    if (!controller_) {
        err_ << "updates unavailable — the updater did not start\n" << std::flush;
        return;
    }
    // Holds a shared owner, where there is one, so the updater outlives both calls even if they
    // release the last other reference.
    auto keep = weak_from_this().lock();
    facilities_.platform.application.activate(true);
    controller_->checkForUpdates();
}

// --- Announcements -------------------------------------------------------------------------------

void Updater::found(const std::string& version)
{
    // announced_ drops repeats of the same version within one run, while the ledger remembers
    // across runs. After a restart, onUpdateFound is called again for a known version, but
    // onUpdateNews stays silent as long as the ledger has its date.
    if (announced_ == version)
        return;
    announced_ = version;
    if (callbacks_.onUpdateFound)
        callbacks_.onUpdateFound(version);
    auto key = "update.available " + version;
    if (ledgerDate(key))
        return;
    record(key, facilities_.platform.clock.wallNow());
    if (callbacks_.onUpdateNews)
        callbacks_.onUpdateNews(version);
}

// A build already marked as failed is written with announced set, so the next verdict on it is
// show and not announce.
UpdateAttempt Updater::attempt(const platform::UpdateItem& item) const
{
    return { item.displayVersion, item.build, item.fileURL, facilities_.platform.clock.wallNow(),
        ledgerDate("update.failed " + item.build).has_value() };
}

// --- Idle install --------------------------------------------------------------------------------

bool Updater::stage(UpdateAttempt attempt, platform::Task install)
{
    // Copied first, because the next line moves the attempt away.
    auto build = attempt.build;
    installsOnQuit_ = std::move(attempt);
    // installsOnQuit_ is already set here, so a build that was tried or has failed can still be
    // recorded on quitting; only its idle install is declined.
    if (ledgerDate("update.tried " + build) || ledgerDate("update.failed " + build))
        return false;
    installNow_ = std::move(install);
    return true;
}

void Updater::installIfIdle(Date now, bool locked, bool windowOpen, double sinceInput)
{
    if (!installNow_ || !installsOnQuit_)
        return;
    bool busy = callbacks_.isBusy();
    double sinceTake = std::chrono::duration<double>(now - lastTake_).count();
    // A locked screen is quiet at once. Unlocked, both times must have passed: a take 700 s ago
    // with input 200 s ago is not quiet, but with input 300 s ago it is. A busy take or an open
    // window blocks the install even behind a lock.
    bool quiet = locked || (sinceTake >= kQuietAfterTake && sinceInput >= kQuietInput);
    if (busy || windowOpen || !quiet)
        return;
    // The task is taken out and the try recorded before install() runs, since the install may end
    // the process. A build thus gets one idle try, even if that try fails.
    auto install = std::exchange(installNow_, nullptr);
    idleTimer_.reset();
    record("update.tried " + installsOnQuit_->build, now);
    logStamped("update: installing " + installsOnQuit_->version + " while the Mac is idle");
    install();
}

bool Updater::screenLocked() const
{
    auto dictionary = facilities_.platform.session.sessionDictionary();
    // Without a session dictionary the screen counts as unlocked, which leaves the decision to the
    // take and input times.
    if (!dictionary)
        return false;
    return platform::valueOf<bool>(*dictionary, "CGSSessionScreenIsLocked") == true;
}

bool Updater::windowOpen() const { return facilities_.platform.application.hasVisibleTitledWindow(); }

void Updater::idleTick()
{
    installIfIdle(facilities_.platform.clock.wallNow(), screenLocked(), windowOpen(),
        facilities_.platform.session.secondsSinceLastInput());
}

void Updater::noteFailedInstall(const std::string& runningBuild, Date now, const fs::path& url)
{
    auto record = UpdateAttempt::read(url);
    if (!record)
        return;
    auto verdict = UpdateAttempt::verdict(record, runningBuild, now);
    // Both verdicts mean that a newer build was due within the last day and is still not the one
    // running. If 121 was recorded and 120 runs, "update.failed 121" enters the ledger.
    if (verdict == UpdateAttempt::Verdict::announce || verdict == UpdateAttempt::Verdict::show)
        this->record("update.failed " + record->build, now);
}

// --- Quitting and the relaunch -------------------------------------------------------------------

void Updater::quitting(Date now, const fs::path& url)
{
    if (!installsOnQuit_ || platform::StateWrites::stopped.load())
        return;
    // Uptime is unaffected by changes to the wall clock. If the power-off is called off, the
    // window runs out after 60 s and a later quit is recorded again.
    if (poweredOffAt_ && facilities_.platform.clock.uptime().count() - *poweredOffAt_ < kPowerOffWindow)
        return;
    if (comebackBooked_)
        return;
    auto record = *installsOnQuit_;
    // An update may stay staged for days, and verdict() clears records older than one. Staged on
    // Monday and installed by a quit on Thursday, it would be cleared unread under its staging
    // time.
    record.at = now;
    record.write(url);
}

void Updater::endSheets() { facilities_.platform.application.endAttachedSheets(); }

bool Updater::scheduleComeback(bool agent, int after, bool waitForInstall)
{
    auto& platform = facilities_.platform;
    auto version = platform.bundle.info("CFBundleVersion");
    LaunchSupport::Comeback job { .agent = agent,
        .after = after,
        .waitForInstall = waitForInstall,
        .pid = platform.process.pid(),
        .bundlePath = platform.bundle.bundlePath(),
        .version = version.get<std::string>() ? *version.get<std::string>() : std::string() };
    // The flag is set only once the job is accepted and booked, so after a failed booking
    // quitting() still writes its record.
    if (!ComebackJob::submits(job) || !facilities_.launch.scheduleComeback(job))
        return false;
    comebackBooked_ = true;
    return true;
}

// --- The framework's callbacks -------------------------------------------------------------------

void Updater::validUpdateFound(const platform::UpdateItem& item)
{
    std::weak_ptr<Updater*> weak = self_;
    // The version is copied into the task, since the item is only borrowed for this call.
    facilities_.platform.runLoop.post([weak, version = item.displayVersion] {
        if (auto self = weak.lock())
            (*self)->found(version);
    });
}

bool Updater::willInstallOnQuit(const platform::UpdateItem& item, platform::Task installNow)
{
    if (!stage(attempt(item), std::move(installNow)))
        return false;
    // One timer serves repeated stagings; installIfIdle() drops it when it installs, and the next
    // accepted staging makes a new one.
    if (!idleTimer_) {
        std::weak_ptr<Updater*> weak = self_;
        idleTimer_ = facilities_.platform.runLoop.repeating(Seconds(kIdleInterval), Seconds(kIdleTolerance), [weak] {
            if (auto self = weak.lock())
                (*self)->idleTick();
        });
    }
    return true;
}

void Updater::willInstallNow(const platform::UpdateItem& item)
{
    // Clearing the staged update keeps the idle timer and quitting() from acting on it again; the
    // record is written here instead.
    installsOnQuit_.reset();
    installNow_ = nullptr;
    attempt(item).write(facilities_.attemptFile);
}

void Updater::userMadeChoice(platform::UpdateChoice choice, const platform::UpdateItem&)
{
    if (choice != platform::UpdateChoice::skip)
        return;
    installsOnQuit_.reset();
    installNow_ = nullptr;
}

bool Updater::shouldPostponeRelaunch(const platform::UpdateItem&, platform::Task continueRelaunch)
{
    // False lets the relaunch go on at once. After true, waitForTake() owns the continuation and
    // must call it.
    if (!callbacks_.isBusy())
        return false;
    logStamped("update: the relaunch waits for the take in flight");
    waitForTake(std::move(continueRelaunch), facilities_.platform.clock.continuous().count(), std::nullopt);
    return true;
}

// Checks every quarter second; interrupts the take at 30 s and gives up waiting 15 s later. The
// relaunch goes on exactly once, also when the updater is gone meanwhile.
void Updater::waitForTake(platform::Task proceed, double start, std::optional<double> interruptedAt)
{
    std::weak_ptr<Updater*> weak = self_;
    facilities_.platform.runLoop.postDelayed(Seconds(kWaitStep), ClockKind::continuous,
        [weak, proceed = std::move(proceed), start, interruptedAt] {
            auto self = weak.lock();
            // An updater that is gone counts as not busy, so the relaunch still proceeds. It also
            // means self is valid wherever busy is true.
            bool busy = self && (*self)->callbacks_.isBusy();
            if (!busy)
                return proceed();
            auto& updater = **self;
            // Must be the clock that start was read from, or the differences mean nothing.
            double now = updater.facilities_.platform.clock.continuous().count();
            if (interruptedAt) {
                if (now - *interruptedAt >= kInterruptGrace)
                    return proceed();
                return updater.waitForTake(proceed, start, interruptedAt);
            }
            if (now - start < kTakeGrace)
                return updater.waitForTake(proceed, start, std::nullopt);
            logStamped("update: the take is still going after 30s — copying it, then relaunching");
            // From here on interruptedAt is set, so later checks measure the second grace and do
            // not interrupt again.
            updater.callbacks_.interruptTake();
            updater.waitForTake(proceed, start, now);
        });
}

void Updater::willRelaunch()
{
    auto keep = weak_from_this().lock();
    endSheets();
    scheduleComeback(facilities_.launch.agentDescription().has_value(), kComebackAfter, true);
}

bool Updater::implements(std::string_view callbackName) const { return instancesImplement(callbackName); }

bool Updater::instancesImplement(std::string_view callbackName)
{
    return std::find(kCallbacks.begin(), kCallbacks.end(), callbackName) != kCallbacks.end();
}

// --- Helpers -------------------------------------------------------------------------------------

std::optional<Updater::Date> Updater::ledgerDate(const std::string& key) const
{
    // Without ledger functions nothing counts as tried, failed or announced, and record() drops
    // its marks.
    return ledger.last ? ledger.last(key) : std::nullopt;
}

void Updater::record(const std::string& key, Date date)
{
    if (ledger.record)
        ledger.record(key, date);
}

std::string Updater::runningBuild() const
{
    auto build = facilities_.platform.bundle.info("CFBundleVersion");
    // With "0" as the fallback, a recorded build such as 121 counts as newer than the running one.
    return build.get<std::string>() ? *build.get<std::string>() : "0";
}

} // namespace velmot
