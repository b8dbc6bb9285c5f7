// The agent's health ticks: the checks every few seconds and the upkeep every minute.
#include "velmot/app/RunAgent.hpp"

#include "velmot/core/Config.hpp"
#include "velmot/health/Heartbeat.hpp"
#include "velmot/input/SecureInput.hpp"
#include "velmot/models/ModelFailure.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/NotificationNames.hpp"
#include "velmot/text/VocabularyCorrector.hpp"

namespace velmot {

using platform::Seconds;
using namespace std::string_literals;

// --- Health ticks --------------------------------------------------------------------------------------

void RunAgent::startHealthChecks()
{
    doctor_ = std::make_unique<DoctorReport>(DoctorSystem { platform_, {} });
    auto home = platform::Environment::home();
    // Must be read before the first tick() below, which writes this run's beat to the same place
    // and would overwrite what the previous run left.
    auto beat = Heartbeat::read(Heartbeat::url(home));
    if (auto notice = Heartbeat::uncleanExit(beat, Heartbeat::bootTime(platform_.clock), *zone_)) {
        stamp("previous run ended unexpectedly");
        std::weak_ptr<Health> health = health_;
        platform_.runLoop.postDelayed(Seconds(2.0), platform::ClockKind::uptime, [health, notice = *notice] {
            if (auto alive = health.lock())
                alive->notify("Velmot stopped unexpectedly", notice);
        });
    }
    // The first round runs at once instead of waiting for the timer, and it needs doctor_, made
    // above. The timer and the wake observer then lead to the same tick().
    tick();
    std::weak_ptr<RunAgent*> self = self_;
    healthTimer_ = platform_.runLoop.repeating(Seconds(60), Seconds(6), [self] {
        if (auto agent = self.lock())
            (*agent)->tick();
    });
    observers_.push_back(platform_.workspaceCenter.observe(std::string(platform::names::workspaceDidWake), nullptr, [self](const platform::Notification&) {
        if (auto agent = self.lock())
            (*agent)->tick();
    }));
    // Ticks write the beat with false and this handler writes it with true, so the last beat tells
    // whether the run got as far as terminating. It captures the clock and the path rather than
    // the agent, so it needs no weak handle.
    observers_.push_back(platform_.appCenter.observe(std::string(platform::names::applicationWillTerminate), nullptr,
        [&clock = platform_.clock, url = Heartbeat::url(home)](const platform::Notification&) {
            Heartbeat::write({ clock.wallNow(), true }, url);
        }));
}

void RunAgent::tick()
{
    std::weak_ptr<Health> healthWeak = health_;
    // The callback may run after this tick has ended, so it holds Health weakly and releases the
    // deferred notices itself, apart from the release near the end of the tick.
    notifications_->refresh([healthWeak] {
        if (auto alive = healthWeak.lock())
            alive->releaseDeferred();
    });
    auto& health = *health_;
    const auto& key = launch_.settings.key;
    for (const auto& check : { doctor_->checkMicrophone(key), doctor_->checkAccessibility(), doctor_->checkInputMonitoring() }) {
        auto wording = DoctorReport::appWording(check.name);
        if (!wording)
            continue;
        // Report and clear must build the same id, or a problem once reported would never be
        // withdrawn. Only a fail reports; each other status clears.
        std::string id = "doctor." + check.name;
        if (check.status.kind == CheckStatus::Kind::fail)
            health.report(id, wording->title, std::nullopt, wording->detail);
        else
            health.clear(id, wording->resolved);
    }

    auto holder = SecureInput::holderName(platform_.session, platform_.workspace);
    auto verdict = DoctorReport::secureInputVerdict(holder, platform_.session.sessionDictionary());
    switch (verdict.kind) {
    case DoctorReport::SecureInputVerdict::Kind::skip:
        // Forgets the holder but leaves earlier reports standing, unlike the clear case.
        secureHolder_.reset();
        break;
    case DoctorReport::SecureInputVerdict::Kind::clear:
        secureHolder_.reset();
        health.clear("doctor.secure input", "secure input is off again");
        health.clear("take.secureInput", "secure input is off again");
        break;
    case DoctorReport::SecureInputVerdict::Kind::held:
        // A named holder is reported only when two ticks in a row see it. If the ticks find A, A,
        // B, B, the first only remembers A, the second reports A, the third remembers B without a
        // report, and the fourth reports B. A skip or clear in between starts the count again.
        if (secureHolder_ == verdict.holder) {
            auto wording = DoctorReport::secureInputWording(verdict.holder);
            health.report("doctor.secure input", wording.title, std::nullopt, wording.detail);
        }
        secureHolder_ = verdict.holder;
        break;
    }

    if (Config::isUnreadable()) {
        // A file whose bytes cannot be read at all (a FIFO, a device, one too large) has no
        // mistake to fix and no copy beside it: the detail says what is there instead.
        auto problem = Config::readProblem();
        health.report("config.unreadable", "Velmot can't read its settings file", std::nullopt,
            problem ? Config::path().string() + " cannot be read: " + *problem
                    + ", so Velmot is using its built-in settings and won't change it. Make it a readable "
                      "settings file, or delete it to start again."
                    : "Something in " + Config::path().string()
                    + " isn't right, so Velmot is using its built-in settings and won't change the file. A copy is "
                      "kept beside it. Fix the mistake, or delete the file to start again.");
    } else
        health.clear("config.unreadable", std::nullopt);

    // Runs after the checks above, so what they have just reported or cleared is already taken
    // into account.
    health.releaseDeferred();
    Heartbeat::write({ platform_.clock.wallNow(), false }, Heartbeat::url(platform::Environment::home()));
    minuteUpkeep();
}

void RunAgent::minuteUpkeep()
{
    auto now = platform_.clock.wallNow();
    // A failed model whose weights are here is tried again, with a back-off.
    if (menuBar_) {
        // The transcriber and its id are taken together, so a switch finishing on a pool thread
        // cannot leave one model's id beside another's engine.
        auto [current, id] = holder_->pair();
        if (auto model = retry_->due(menuBar_->model(), id, now, [](const TranscriptionModel& m) { return m.isDownloaded(); })) {
            // Marked as loading before the job is posted, because the job's result is accepted
            // only while the menu still shows this model as loading.
            menuBar_->setModelLoading(*model);
            std::weak_ptr<MenuBarController> menuBar = menuBar_;
            std::weak_ptr<ModelRetry> retry = retry_;
            auto& loop = platform_.runLoop;
            platform_.pool.post([transcriber = current, model = *model, menuBar, retry, &loop, stop = stop_.get_token()] {
                std::optional<std::string> failure;
                try {
                    transcriber->warmUp();
                } catch (const std::exception& error) {
                    failure = ModelFailure::text(error);
                }
                if (stop.stop_requested())
                    return;
                loop.post([menuBar, retry, model, failure] {
                    auto menu = menuBar.lock();
                    // If the person picked another model during the warm-up, the menu is no longer
                    // loading this one, and the late result is dropped without touching the menu
                    // or the back-off.
                    if (!menu || menu->model().loading() != model.id)
                        return;
                    menu->setModel(model.id, failure);
                    if (!failure)
                        if (auto backoff = retry.lock())
                            backoff->succeeded();
                });
            });
        }
    }
    // The Fn key's system use, as the Fn row shows it.
    if (menuBar_) {
        auto usage = doctor_->fnUsage();
        if (usage != menuBar_->fnUsage()) {
            menuBar_->setFnUsage(usage);
        }
    }
    // Sticky Keys read afresh, an old transcript let go, the vocabulary read ahead of the next take.
    if (monitor_)
        monitor_->readSticky(platform_.clock.uptime());
    TranscriptRecall::expire(now);
    VocabularyCache::prepare(VocabularyCorrector::resolvedURL(), platform_.pool);

    // The tap is made again while the agent is idle; not before the first launch decided how
    // the key is armed (the move alert may yet quit the app).
    if (!armingDecided_)
        return;
    bool missing = !trusted() || !inputGranted();
    // A locked take counts as not quiet even when busy() is false; with no monitor there is no
    // lock to respect.
    bool quiet = !busy() && (!monitor_ || monitor_->mode() != HotkeyMonitor::Mode::locked);
    // Arming is passed as a callable, so the tap is made again only if TapLife decides on it from
    // the two flags.
    switch (tapLife_->checked(quiet, missing, [this] { return armHotkey(); })) {
    case TapLife::Upkeep::untouched:
    case TapLife::Upkeep::marked:
    case TapLife::Upkeep::rebuilt:
        break;
    case TapLife::Upkeep::back:
        stamp("permission back — the hotkey tap is made again");
        if (menuBar_)
            menuBar_->clearBlocked();
        break;
    case TapLife::Upkeep::stillLost:
        // The next check is the next tick: the repeating timer's, or an earlier one when the
        // machine wakes.
        stamp("permission back, but the hotkey tap could not be made — trying again at the next check");
        if (menuBar_) {
            menuBar_->setBlocked(inputGranted() ? Blocked::accessibility : Blocked::inputMonitoring);
        }
        break;
    }
}

} // namespace velmot
