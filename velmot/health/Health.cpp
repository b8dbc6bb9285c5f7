/*
 * Keeps the list of open problems, one per id, and decides for each whether it also raises an
 * alert. report adds or updates a problem and hands it to decide, which asks the ledger whether
 * the same alert was shown too recently. While isHolding is true, problems stay undecided and
 * notices queue up until releaseDeferred is called after the hold. clear removes a problem and
 * withdraws its alert, and summary words the list in one line.
 */
#include "velmot/health/Health.hpp"

#include "velmot/health/Notifications.hpp"
#include "velmot/platform/Log.hpp"

#include <algorithm>

namespace velmot {

namespace {

std::string defaultTitle(const std::string& text) { return "Velmot — " + text; }

double secondsBetween(Health::Date later, Health::Date earlier)
{
    return std::chrono::duration<double>(later - earlier).count();
}

} // namespace

Health::Health(AlertLedger& ledger, std::function<Date()> now, std::function<void(const Alert&)> alert,
    std::function<void(const std::string&)> withdraw, const icu::TimeZone& zone, Callbacks callbacks)
    : ledger_(ledger)
    , now_(std::move(now))
    , alert_(std::move(alert))
    , withdraw_(std::move(withdraw))
    , zone_(zone)
    , callbacks_(std::move(callbacks))
{
    // The hold for an undecided notification permission is measured from here, not from the first
    // report.
    asked = now_();
}

std::string Health::ledgerKey(const std::string& id, const std::string& text)
{
    // Secure input is remembered per text, so a changed text counts as a new alert with its own
    // history; other ids share one entry whatever their text says.
    return id == "take.secureInput" ? id + " " + text : id;
}

bool Health::isHolding() const
{
    // Onboarding holds for as long as it is visible, while the undecided permission below stops
    // holding after kPromptHoldSeconds.
    if (callbacks_.onboardingVisible && callbacks_.onboardingVisible())
        return true;
    if (callbacks_.notificationsUndecided && callbacks_.notificationsUndecided())
        return secondsBetween(now_(), asked) < kPromptHoldSeconds;
    return false;
}

bool Health::sameDay(Date a, Date b) const
{
    auto localDay = [this](Date date) {
        auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
        int32_t raw = 0, dst = 0;
        UErrorCode status = U_ZERO_ERROR;
        zone_.getOffset(static_cast<UDate>(millis), false, raw, dst, status);
        if (U_FAILURE(status))
            raw = dst = 0;
        auto local = millis + int64_t(raw) + int64_t(dst);
        constexpr int64_t kDay = 86'400'000;
        // Division rounds towards zero, so times before 1970 need the shift: -1 ms gives day -1,
        // where a plain division would give 0 and merge two days.
        return local >= 0 ? local / kDay : (local - kDay + 1) / kDay;
    };
    return localDay(a) == localDay(b);
}

void Health::decide(Problem& problem)
{
    problem.decided = true;
    auto now = now_();
    auto key = ledgerKey(problem.id, problem.text);
    if (problem.id == "doctor.secure input" || problem.id == "model.unknown")
        return;
    auto last = ledger_.last(key);
    // A last date in the future means the clock was set back, and alerts again instead of staying
    // quiet until that date. Secure input goes by calendar day: shown at 23:50, it may alert again
    // at 00:10, though only 20 minutes have passed.
    bool alerts = !last || *last > now
        || (problem.id == "take.secureInput" ? !sameDay(*last, now) : secondsBetween(now, *last) >= kQuietSeconds);
    if (!alerts)
        return;
    ledger_.record(key, now);
    problem.announced = true;
    Alert alert;
    alert.title = problem.title;
    alert.body = problem.detail.value_or(problem.text);
    if (problem.id == "take.failed" || problem.id == "take.standIn")
        alert.category = std::string(Notifications::kTakeFailedCategory);
    alert.duringTake = problem.id == "doctor.microphone";
    alert.id = problem.id;
    alert_(alert);
}

void Health::changed()
{
    if (callbacks_.onChange)
        callbacks_.onChange();
}

void Health::report(const std::string& id, const std::string& text, std::optional<std::string> title,
    std::optional<std::string> detail)
{
    auto found = std::find_if(problems.begin(), problems.end(), [&](const Problem& p) { return p.id == id; });
    if (found != problems.end()) {
        if (found->text == text && found->detail == detail)
            return;
        // Must be worked out before the text is overwritten. For ids other than take.secureInput
        // the key stays the same, so a new text updates the entry without a new title or decision.
        bool keyChanged = ledgerKey(id, text) != ledgerKey(id, found->text);
        found->text = text;
        found->detail = std::move(detail);
        if (keyChanged) {
            found->title = title.value_or(defaultTitle(text));
            found->decided = false;
            if (!isHolding())
                decide(*found);
        }
        changed();
        return;
    }
    Problem problem;
    problem.id = id;
    problem.text = text;
    problem.detail = std::move(detail);
    problem.title = title.value_or(defaultTitle(text));
    problem.since = now_();
    if (!isHolding())
        decide(problem);
    logStamped("problem: " + text + (problem.decided && !problem.announced ? " (in the menu only)" : ""));
    problems.push_back(std::move(problem));
    changed();
}

void Health::clear(const std::string& id, const std::optional<std::string>&)
{
    withdraw_(id);
    auto found = std::find_if(problems.begin(), problems.end(), [&](const Problem& p) { return p.id == id; });
    if (found == problems.end())
        return;
    // Copied because erase destroys the problem, and the log line still needs its text.
    auto text = found->text;
    problems.erase(found);
    logStamped("resolved: " + text);
    changed();
}

void Health::releaseDeferred()
{
    if (isHolding())
        return;
    // A decision calls out to `alert`, which must not change `problems`; index anyway, to be safe.
    for (size_t i = 0; i < problems.size(); ++i)
        if (!problems[i].decided)
            decide(problems[i]);
    // Moved out first, so a notice added during an alert_ call goes to the member list and not
    // into the one being looped over.
    auto queued = std::move(notices);
    notices.clear();
    for (const auto& notice : queued)
        alert_(notice);
}

void Health::notify(const std::string& title, const std::string& body)
{
    Alert alert { title, body, std::nullopt, false, std::nullopt };
    if (isHolding())
        notices.push_back(std::move(alert));
    else
        alert_(alert);
}

std::optional<std::string> Health::summary() const
{
    if (problems.empty())
        return std::nullopt;
    if (problems.size() == 1)
        return problems.front().text;
    // Three problems give the first one's text followed by " (+2 more)".
    return problems.front().text + " (+" + std::to_string(problems.size() - 1) + " more)";
}

} // namespace velmot
