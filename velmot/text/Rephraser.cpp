/*
 * Takes a take's rephrase state from key press to the text that gets typed. begin() resets that
 * state, flagsChanged() and prewarm() add to it while the take is spoken, and request() hands it
 * over as a value. rewrite() then runs the engine on the pool, and finished() chooses between its
 * reply and the spoken text back on the main sequence. The rewrite in progress is kept apart from
 * the take's state, so a new take can begin while an earlier one is still being rewritten.
 */
#include "velmot/text/Rephraser.hpp"

#include "velmot/platform/Log.hpp"
#include "velmot/platform/Unicode.hpp"
#include "velmot/text/RephraseGuard.hpp"

#include <fmt/format.h>

namespace velmot {

namespace {

    // The bounds include both ends of the text: three characters give four bounds.
    size_t characters(std::string_view text) { return unicode::characterBounds(text).size() - 1; }

} // namespace

Rephraser::Rephraser(Facilities facilities, Chat chat)
    : system_(facilities)
    , engine_(defaultEngine(facilities.languageModel, std::move(chat)))
{
}

// The pending reply holds a bare `this`. Clearing the flag makes it return without touching the
// destroyed object, and `done` is then not called.
Rephraser::~Rephraser()
{
    *alive_ = false;
    // The work behind a running rewrite stops rather than waiting out its time-out.
    if (running_)
        running_->race->finish(RephraseFallback::cancelled());
}

void Rephraser::begin(const Hotkey& hotkey, const std::optional<LatchKey>& latch)
{
    auto read = RephraseSettings::fromFile();
    // An empty settings_ is the off switch: modifier_ stays empty too, so flagsChanged(),
    // prewarm() and request() all return early.
    settings_ = read.on ? std::make_optional(std::move(read)) : std::nullopt;
    modifier_ = settings_ ? RephraseModifiers::resolve(settings_->modifier, hotkey, latch ? &*latch : nullptr)
                          : std::nullopt;
    held_ = false;
    warm_.reset();
}

void Rephraser::flagsChanged(uint64_t flags)
{
    // Letting go of the modifier does not unmark the take; only begin() clears held_.
    if (!modifier_ || held_)
        return;
    const uint64_t wanted = flag(*modifier_);
    if ((flags & wanted) != wanted)
        return;
    held_ = true;
    logStamped(fmt::format("  {} held: this take will be rephrased", rawValue(*modifier_)));
    prewarm(RephraseStyle::rephrase);
}

void Rephraser::prewarm(RephraseStyle style)
{
    if (!settings_ || settings_->model.kind == RephraseModel::Kind::omlx)
        return;
    // A session for another style is not kept beside this one: the code below replaces or drops
    // it.
    if (warm_ && warm_->style == style)
        return;
    if (AppleRephrase::problem(system_.languageModel)) {
        warm_.reset();
        return;
    }
    auto session = AppleRephrase::session(system_.languageModel, style);
    session->prewarm();
    warm_ = AppleRephrase::Warm { style, std::move(session) };
}

std::optional<RephraseRequest> Rephraser::request()
{
    // Taken out before the settings check, so warm_ ends up empty on either path and one session
    // never serves two requests.
    auto warm = std::exchange(warm_, std::nullopt);
    if (!settings_)
        return std::nullopt;
    return RephraseRequest { *settings_, held_, std::move(warm) };
}

void Rephraser::rewrite(std::string text, RephraseStyle style, RephraseRequest request, Done done)
{
    auto race = RephraseRace::make();
    // The race pointer also identifies this rewrite: finished() compares it to tell whether
    // running_ is still its own.
    running_ = Running { race, text };
    const auto started = system_.clock.wallNow();
    const double timeout = request.settings.timeout;
    // The background work holds only values: the engine, the request's parts and the race.
    auto work = [engine = engine_, text, style, model = request.settings.model, warm = std::move(request.warm),
                    timeout](std::stop_token stop) { return engine(text, style, model, warm, timeout, stop); };
    // The first function runs in the background and its result goes to the second. The clock is
    // captured by reference, so it must outlive the task.
    system_.pool.postWithReply(
        [race, text, timeout, &clock = system_.clock, work = std::move(work)]() mutable {
            return Rephrase::outcome(text, timeout, race, clock, std::move(work));
        },
        [this, alive = std::weak_ptr<bool>(alive_), race, text, style, started, done = std::move(done)](
            std::pair<std::string, std::optional<RephraseFallback>> outcome) {
            if (auto live = alive.lock(); live && *live)
                finished(race, text, style, started, std::move(outcome), done);
        });
}

void Rephraser::finished(const std::shared_ptr<RephraseRace>& race, const std::string& text, RephraseStyle style,
    std::chrono::system_clock::time_point started, std::pair<std::string, std::optional<RephraseFallback>> outcome,
    const Done& done)
{
    // Counted from before the work was posted, so any wait for a pool thread is included.
    const std::chrono::duration<double> elapsed = system_.clock.wallNow() - started;
    const std::string took = fmt::format("{:.2f}s", elapsed.count());
    const std::string head = fmt::format("  rephrase ({})", rawValue(style));
    std::string result;
    std::optional<RephraseFallback> fallback;
    // Failure is checked first, so the guard judges only real replies; a verdict from it means the
    // reply is rejected.
    if (auto& [rewritten, failed] = outcome; failed) {
        logStamped(fmt::format("{} fell back after {}: {} — typing the take as spoken", head, took, failed->logged()));
        result = text;
        fallback = std::move(failed);
    } else if (auto verdict = RephraseGuard::verdict(text, rewritten, style)) {
        logStamped(fmt::format("{} kept as spoken after {}: {}", head, took, verdict->log));
        result = text;
        fallback = RephraseFallback::kept(verdict->note);
    } else {
        logStamped(fmt::format("{} in {} · {} → {} chars", head, took, characters(text), characters(rewritten)));
        result = std::move(rewritten);
    }
    // A newer rewrite that took over meanwhile keeps its own.
    if (running_ && running_->race == race)
        running_.reset();
    // Called last, once running_ is settled, so `done` may start another rewrite without having it
    // cleared here.
    if (done)
        done(std::move(result), std::move(fallback));
}

Rephraser::Engine Rephraser::defaultEngine(platform::LanguageModel& languageModel, Chat chat)
{
    // Each copy of the engine refers to the language model, which must outlive them all.
    return [&languageModel, chat = std::move(chat)](const std::string& text, RephraseStyle style,
               const RephraseModel& model, const std::optional<AppleRephrase::Warm>& warm, double timeout,
               std::stop_token stop) {
        if (model.kind == RephraseModel::Kind::omlx)
            return chat(text, style, model.id, timeout, std::move(stop));
        // No time-out is passed here; this path can be ended early only through the stop token.
        return AppleRephrase::rewrite(languageModel, text, style, warm, std::move(stop));
    };
}

} // namespace velmot
