#pragma once

#include "velmot/lifecycle/LaunchSupport.hpp"
#include "velmot/lifecycle/UpdateAttempt.hpp"
#include "velmot/platform/RunLoop.hpp"
#include "velmot/platform/UpdateFramework.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmot::platform {
struct Platform;
}

namespace velmot {

// The update framework's delegate and what the application adds on top of it: each version found
// titles the menu in every run and posts its banner once ever; a downloaded update installs while
// the machine is idle, else when the application quits, never twice behind the person's back; the
// relaunch waits for a take in flight; a comeback job brings Velmot back when an install fails.
// Constructing one has no effect; `start` begins its work. Main sequence.
class Updater final : public platform::UpdaterDelegate, public std::enable_shared_from_this<Updater> {
public:
    using Date = std::chrono::system_clock::time_point;
    using StartFramework = std::function<std::unique_ptr<platform::UpdaterController>(platform::UpdaterDelegate&)>;

    // The agent's alert ledger, its memory across launches. Unset: nothing is known or kept.
    struct Ledger {
        std::function<std::optional<Date>(const std::string& key)> last;
        std::function<void(const std::string& key, Date date)> record;
    };
    struct Facilities {
        platform::Platform& platform;
        LaunchSupport& launch;
        // Starts the framework with this delegate; nothing (or a null answer): the framework did
        // not start.
        StartFramework startFramework;
        // ~/Library/Caches/velmot/update-attempt.json
        std::filesystem::path attemptFile;
    };
    // What the updater tells its owner and asks of it, on the main sequence. Unset: nobody is
    // told, no take is ever busy, and an interrupt does nothing.
    struct Callbacks {
        // A version found: once per version in each run.
        std::function<void(const std::string& version)> onUpdateFound;
        // A version's first finding ever, as the ledger knows it.
        std::function<void(const std::string& version)> onUpdateNews;
        // A take in flight: the idle install waits for it and the relaunch is postponed.
        std::function<bool()> isBusy;
        // Cuts the take in flight short when the relaunch has waited long enough.
        std::function<void()> interruptTake;
    };

    static constexpr double kIdleInterval = 60;
    static constexpr double kIdleTolerance = 10;

    Updater(Facilities facilities, std::ostream& err, Callbacks callbacks = {});
    ~Updater() override;
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // Set by the run wiring once the ledger is open.
    Ledger ledger;

    // Once per run: the framework (on the next turn of the main sequence), the quit, power-off and
    // take-stage observers, and the record of an install that did not happen.
    void start();
    // The person's check; without a framework, a line on standard error.
    void checkForUpdates();

    void found(const std::string& version);
    UpdateAttempt attempt(const platform::UpdateItem& item) const;
    // Keeps `attempt` for the quit; answers whether `install` may be used while idle.
    bool stage(UpdateAttempt attempt, platform::Task install);
    void installIfIdle(Date now, bool locked, bool windowOpen, double sinceInput);
    bool screenLocked() const;
    bool windowOpen() const;
    void noteFailedInstall(const std::string& runningBuild, Date now, const std::filesystem::path& url);
    // The application quits: records the staged update's attempt unless nothing will install.
    void quitting(Date now, const std::filesystem::path& url);
    void endSheets();
    // Books the comeback job for this process; false for a bare executable without `agent`, or when
    // launchd did not take it.
    bool scheduleComeback(bool agent, int after, bool waitForInstall);

    // The framework's callbacks.
    void validUpdateFound(const platform::UpdateItem& item) override;
    bool willInstallOnQuit(const platform::UpdateItem& item, platform::Task installNow) override;
    void willInstallNow(const platform::UpdateItem& item) override;
    void userMadeChoice(platform::UpdateChoice choice, const platform::UpdateItem& item) override;
    bool shouldPostponeRelaunch(const platform::UpdateItem& item, platform::Task continueRelaunch) override;
    void willRelaunch() override;
    bool implements(std::string_view callbackName) const override;
    // Whether every Updater implements the framework callback of that name.
    static bool instancesImplement(std::string_view callbackName);

    // Reads.
    const std::optional<UpdateAttempt>& installsOnQuit() const { return installsOnQuit_; }
    bool holdsInstallNow() const { return static_cast<bool>(installNow_); }
    bool idleTimerRunning() const { return idleTimer_.has_value(); }
    bool comebackBooked() const { return comebackBooked_; }
    platform::UpdaterController* controller() const { return controller_.get(); }
    const Callbacks& callbacks() const { return callbacks_; }

private:
    std::optional<Date> ledgerDate(const std::string& key) const;
    void record(const std::string& key, Date date);
    std::string runningBuild() const;
    void idleTick();
    void waitForTake(platform::Task proceed, double start, std::optional<double> interruptedAt);

    Facilities facilities_;
    std::ostream& err_;
    Callbacks callbacks_;
    std::unique_ptr<platform::UpdaterController> controller_;
    std::optional<std::string> announced_;
    std::optional<UpdateAttempt> installsOnQuit_;
    platform::Task installNow_;
    std::optional<platform::RepeatingTimer> idleTimer_;
    Date lastTake_;
    std::optional<double> poweredOffAt_;
    bool comebackBooked_ = false;
    bool started_ = false;
    std::vector<platform::Subscription> observers_;
    // Last: work posted for later holds it weakly.
    std::shared_ptr<Updater*> self_ = std::make_shared<Updater*>(this);
};

} // namespace velmot
