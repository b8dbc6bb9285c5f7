/*
 * Checks the shell's first round: when health problems alert, who is blamed for secure input, how
 * model retries space out, how long a message lasts, and how menu problems are ordered and worded.
 * The health part is one long scenario on a hand-moved clock, in which each step builds on the
 * alerts, ledger and open problems left by the steps before it, so its order matters. It gathers
 * rows as text, and alertPolicy compares them once the scenario is over. The other checks are
 * independent of each other and pass their times in, so nothing here waits.
 */
#include "velmot/selftest/shell/UxShellRounds.hpp"

#include "velmot/health/AlertLedger.hpp"
#include "velmot/health/DoctorReport.hpp"
#include "velmot/health/Health.hpp"
#include "velmot/models/ModelRetry.hpp"
#include "velmot/selftest/kit/SelfTest.hpp"
#include "velmot/selftest/shell/UxShellKit.hpp"
#include "velmot/ui/model/MenuBarController.hpp"
#include "velmot/ui/model/MenuProblem.hpp"

#include <memory>
#include <ostream>
#include <unicode/simpletz.h>
#include <vector>

namespace velmot::uxshell {

namespace {

using Date = std::chrono::system_clock::time_point;
using Verdict = DoctorReport::SecureInputVerdict;

// 5 November 2026, 17:33:20 UTC.
const Date kT0 = Date(std::chrono::seconds(1'793'900'000));

// Takes fractional and negative seconds, such as 5.9 or -1; the cast cuts the result to the system
// clock's own tick.
Date later(Date at, double seconds)
{
    return at + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds));
}

// --- The health scenario's printed values ---------------------------------------------------------

std::string shown(const char* text) { return text; }
// The size_t and int overloads let a row compare shown_.size() with a plain 1: both sides become
// the text "1", so the differing types never meet.
std::string shown(size_t number) { return std::to_string(number); }
std::string shown(int number) { return std::to_string(number); }
// An absent value prints as nil without quotes, which is the same text a string holding "nil"
// would give.
std::string shown(const std::optional<std::string>& text) { return text.value_or("nil"); }
// Prints a list in brackets with each text quoted, so no entries give [] and one gives
// ["take.failed"]. A row that compares a list therefore checks its length, order and content at
// once.
std::string shown(const std::vector<std::string>& texts)
{
    std::string out;
    for (const auto& text : texts)
        out += (out.empty() ? "" : ", ") + printed::quotedText(text);
    return "[" + out + "]";
}

// Both sides are already text here, so rows of different value types fit in one vector and can be
// compared after the scenario has gone.
struct Row {
    std::string actual;
    std::string expected;
    std::string label;
};

// The day rows were written for a Mac one hour east of UTC, where 23:33 and 06:43 UTC fall on one
// calendar day; the zone is pinned so the machine's own does not decide them.
const icu::SimpleTimeZone& scenarioZone()
{
    static const icu::SimpleTimeZone zone(3'600'000, icu::UnicodeString("GMT+01:00"));
    return zone;
}

// The failed take, the stand-in microphone and the rest, as the scenario reports them.
constexpr std::string_view kFailedTake = "take.failed";
constexpr std::string_view kStandIn = "take.standIn";
// A separate id from kBlocked, though both concern secure input: the scenario expects this one to
// stay in the menu and kBlocked to alert.
constexpr std::string_view kSecureMinute = "doctor.secure input";
constexpr std::string_view kUnknownModel = "model.unknown";
constexpr std::string_view kAccessibility = "doctor.accessibility";
constexpr std::string_view kMicrophone = "doctor.microphone";
constexpr std::string_view kBlocked = "take.secureInput";

// Plays one person's health history against a real Health monitor. The monitor reads the clock and
// the two hold flags through callbacks, so run() steers it by changing fields, and it answers by
// filling shown_ and withdrawn_. run() is meant for one call on a new object, since its counts
// assume empty lists and a clock at kT0.
class HealthScenario {
public:
    std::vector<Row> run();

private:
    // The callbacks capture this and read the fields when they are called, so setting clock_ or
    // onboarding_ takes effect without a new monitor. The scenario object must therefore stay
    // where it is while a monitor lives. With keepsWithdrawals false, withdrawals are dropped
    // instead of recorded.
    std::unique_ptr<Health> monitor(AlertLedger& ledger, bool keepsWithdrawals)
    {
        auto made = std::make_unique<Health>(
            ledger, [this] { return clock_; }, [this](const Health::Alert& alert) { shown_.push_back(alert); },
            [this, keepsWithdrawals](const std::string& id) {
                if (keepsWithdrawals)
                    withdrawn_.push_back(id);
            },
            scenarioZone(), Health::Callbacks { {}, [this] { return onboarding_; }, [this] { return undecided_; } });
        return made;
    }
    // Stands for a relaunch: the new monitor begins with no open problems but gets the same
    // ledger_, so whatever still holds back an alert afterwards has to come from the ledger.
    void launch() { health_ = monitor(ledger_, true); }
    template <class A, class E> void note(const A& actual, const E& expected, std::string label)
    {
        rows_.push_back({ shown(actual), shown(expected), std::move(label) });
    }
    // The id is the same for every app and only the words change. The third argument is the
    // alert's own title, which the rows expect as it stands, without the "Velmot — " prefix.
    void blocked(const std::string& app)
    {
        health_->report(std::string(kBlocked), app + " is blocking typing", app + " is blocking Velmot\u2019s typing");
    }
    void failedTake() { health_->report(std::string(kFailedTake), "Velmot heard nothing"); }
    void microphoneOff() { health_->report(std::string(kMicrophone), "Microphone access is off"); }
    std::vector<std::string> titles() const
    {
        std::vector<std::string> out;
        for (const auto& alert : shown_)
            out.push_back(alert.title);
        return out;
    }
    // Reads the oldest alert since shown_ was last cleared, and gives nothing when there is none,
    // so a missing alert fails its row instead of reading an empty vector.
    std::optional<std::string> firstCategory() const
    {
        return shown_.empty() ? std::nullopt : shown_.front().category;
    }

    Date clock_ = kT0;
    std::vector<Health::Alert> shown_;
    std::vector<std::string> withdrawn_;
    // What the welcome window and the notification prompt answer.
    bool onboarding_ = false;
    bool undecided_ = false;
    // Lives outside the monitor so that it survives launch(), and is declared before health_ so
    // that it is destroyed after it.
    AlertLedger ledger_ { std::nullopt };
    std::unique_ptr<Health> health_;
    std::vector<Row> rows_;
};

std::vector<Row> HealthScenario::run()
{
    // A failed take alerts, under its problem's id.
    launch();
    failedTake();
    note(firstCategory(), "velmot.take-failed", "a failed take carries Open Mic Check");
    note(shown_.empty() ? std::nullopt : shown_.front().id, "take.failed", "under the problem's id, so the next replaces it");
    // The take works again a minute and a half later.
    clock_ = later(clock_, 90);
    health_->clear(std::string(kFailedTake));
    note(shown_.size(), 1, "a take that works again sends no resolved notice, however long the failure lasted");
    note(withdrawn_, std::vector<std::string> { "take.failed" }, "and takes the failed take's banner back");
    // Failures that come back inside six hours, a relaunch among them.
    int n = 0;
    // Each turn takes 630 seconds: 600 until the failure and 30 until the clear. From 90 seconds
    // that makes 34 turns, with the last failure at 21,480 and the last clear at 21,510, both
    // short of the 21,600 at which six hours are up.
    while (later(clock_, 630) < later(kT0, 21'600)) {
        clock_ = later(clock_, 600);
        failedTake();
        health_->releaseDeferred();
        clock_ = later(clock_, 30);
        health_->clear(std::string(kFailedTake));
        n += 1;
        // The relaunch comes right after a clear, 6,390 seconds in, so the later turns show that
        // the six hours outlast a monitor.
        if (n == 10)
            launch();
    }
    note(shown_.size(), 1, std::to_string(n) + " returns inside six hours, a relaunch among them, stay in the menu");
    // One withdrawal from the first clear and one from each turn, 35 in all, although only the
    // first failure had put up a banner.
    note(withdrawn_.size(), static_cast<size_t>(n + 1),
        "every clear takes its id's banner back, which costs nothing when there is none");
    // Six hours after the last alert.
    clock_ = later(kT0, 21'600);
    // Set from kT0 and not from the loop's end, so this failure falls exactly six hours after the
    // first alert and checks the limit itself.
    failedTake();
    note(shown_.size(), 2, "six hours after the last alert, the next return alerts");
    // A relaunch, then a take that works; then a stand-in microphone.
    launch();
    // The list still holds the 35 earlier withdrawals, and the next row compares it whole.
    withdrawn_.clear();
    health_->clear(std::string(kFailedTake));
    note(withdrawn_, std::vector<std::string> { "take.failed" },
        "a relaunch, then a take that works: the banner the last launch posted is taken back");
    // Sent at the same moment as the failed take's second alert, so it can only alert if the six
    // hours are counted for each problem apart.
    health_->report(std::string(kStandIn), "Next take uses MacBook Pro Microphone");
    note(shown_.size(), 3, "another problem has its own six hours");
    health_->clear(std::string(kStandIn));
    shown_.clear();
    // Problems that only the menu shows.
    health_->report(std::string(kSecureMinute), "Secure input is on in Terminal");
    health_->report(std::string(kUnknownModel), "Velmot doesn't know the model parakeet-tdt-0.6b-v4");
    note(shown_.size(), 0, "secure input as the minute check finds it, and an unknown model, are menu rows only");
    note(health_->problems.size(), 2, "both in the menu");
    health_->clear(std::string(kSecureMinute));
    note(shown_.size(), 0, "and its end is no banner");
    // Takes blocked by secure input in one app, across a relaunch.
    blocked("Terminal");
    note(titles(), std::vector<std::string> { "Terminal is blocking Velmot\u2019s typing" }, "a take blocked by secure input alerts");
    clock_ = later(clock_, 600);
    blocked("Terminal");
    // Seven more hours take the clock past the six-hour limit, so only the rule of one alert per
    // app and day can keep Terminal quiet. In the pinned zone its first alert was at 00:33 on 6
    // November and this report comes at 07:43 the same day; in UTC the two would fall on different
    // dates.
    clock_ = later(clock_, 25'200);
    launch();
    blocked("Terminal");
    note(shown_.size(), 1, "the same app blocking takes again that day, after a relaunch too, stays in the menu");
    // Another app blocking while the row is up, and the next day.
    blocked("1Password");
    // The count is turned into a word so that it fits in one list with the title. When it is
    // wrong, the row prints how many alerts were sent, and the guard keeps back() off an empty
    // vector.
    note(std::vector<std::string> { shown_.size() == 2 ? "news" : std::to_string(shown_.size()) + " sent",
             shown_.empty() ? "" : shown_.back().title },
        std::vector<std::string> { "news", "1Password is blocking Velmot\u2019s typing" },
        "another app blocking a take while the row is up is news, in its own name");
    blocked("Terminal");
    note(shown_.size(), 2, "and Terminal again that day is not");
    health_->clear(std::string(kBlocked));
    // One day on, the clock reads 07:43 on 7 November in the pinned zone, so Terminal's alert of
    // the day before no longer counts.
    clock_ = later(clock_, 86'400);
    blocked("Terminal");
    note(shown_.size(), 3, "the next day is");
    // The welcome window on screen holds alerts.
    health_->clear(std::string(kBlocked));
    health_->clear(std::string(kUnknownModel));
    shown_.clear();
    withdrawn_.clear();
    clock_ = later(clock_, 21'600);
    onboarding_ = true;
    // No alert title is given here, so the alert is expected to build one from the problem's
    // title, "Velmot — Accessibility is off", and to take the detail as its body.
    health_->report(std::string(kAccessibility), "Accessibility is off", std::nullopt, "Turn it on.");
    microphoneOff();
    note(shown_.size(), 0, "nothing alerts while onboarding is on screen");
    note(health_->problems.size(), 2, "though the menu has both");
    // Clearing the microphone during the hold leaves accessibility as the only problem to send
    // when the hold ends.
    health_->clear(std::string(kMicrophone));
    health_->releaseDeferred();
    note(shown_.size(), 0, "releasing while the hold lasts sends nothing");
    note(withdrawn_, std::vector<std::string> { "doctor.microphone" }, "and a held problem that cleared is only taken back, never sent");
    onboarding_ = false;
    health_->releaseDeferred();
    note(titles(), std::vector<std::string> { "Velmot — Accessibility is off" },
        "when the hold ends, what is still wrong alerts once; what cleared does not");
    note(shown_.empty() ? std::nullopt : std::optional(shown_.front().body), "Turn it on.", "with the detail as the body");
    note(firstCategory(), std::optional<std::string>(), "and no Mic Check on a permission");
    health_->releaseDeferred();
    note(shown_.size(), 1, "and only once");
    // A held problem that comes back, and a notice held like one.
    clock_ = later(clock_, 30);
    // Only 30 seconds have passed, yet this must alert: the earlier report was held and never
    // sent, so no six hours had begun for the microphone.
    microphoneOff();
    note(shown_.size(), 2, "a held problem that cleared unannounced alerts when it returns");
    shown_.clear();
    onboarding_ = true;
    health_->notify("Velmot stopped unexpectedly", "…");
    note(shown_.size(), 0, "a notice is held like a problem");
    onboarding_ = false;
    health_->releaseDeferred();
    note(titles(), std::vector<std::string> { "Velmot stopped unexpectedly" }, "and goes out when the hold ends");
    note(shown_.empty() ? std::nullopt : shown_.front().id, std::optional<std::string>(), "under an id of its own");
    shown_.clear();
    // An undecided notification prompt at launch.
    AlertLedger fresh(std::nullopt);
    undecided_ = true;
    // The new ledger matters for the rows below: accessibility alerted half a minute ago on
    // ledger_, and would be kept quiet there when it is reported again.
    health_ = monitor(fresh, false);
    const Date asked = clock_;
    failedTake();
    // The two-minute hold is tested on both sides of its end: at 119 seconds the failed take is
    // still held, and at 120 it goes out.
    clock_ = later(asked, 119);
    health_->releaseDeferred();
    note(shown_.size(), 0, "an undecided prompt holds alerts inside two minutes of launch");
    clock_ = later(asked, 120);
    health_->releaseDeferred();
    note(titles(), std::vector<std::string> { "Velmot — Velmot heard nothing" }, "at two minutes what is held goes out");
    health_->report(std::string(kAccessibility), "Accessibility is off");
    note(shown_.size(), 2, "and later problems alert at once, prompt answered or not");
    // The prompt's two minutes are over by now, so only the welcome window can be holding the
    // microphone's alert.
    onboarding_ = true;
    microphoneOff();
    note(shown_.size(), 2, "the welcome window still holds them, with no cap");
    shown_.clear();
    // The prompt asked some minutes after launch.
    clock_ = later(clock_, 300);
    AlertLedger another(std::nullopt);
    onboarding_ = false;
    // A third ledger, because the failed take alerted on the second one ten minutes before it is
    // reported again below. undecided_ is still true, so the prompt's hold applies to this monitor
    // as well.
    health_ = monitor(another, false);
    clock_ = later(clock_, 300);
    // Moves the start of the two minutes from launch to the moment the prompt was asked. Five
    // minutes have passed since this monitor was made, so counted from launch the hold would be
    // over and the failed take would alert at once.
    health_->asked = clock_;
    failedTake();
    note(shown_.size(), 0, "asked five minutes after launch, the prompt still holds alerts");
    clock_ = later(clock_, 119);
    health_->releaseDeferred();
    note(shown_.size(), 0, "for two minutes from the asking");
    clock_ = later(clock_, 1);
    health_->releaseDeferred();
    note(shown_.size(), 1, "and no longer");
    // health_ is a member and would outlive the local ledgers it was built on, so the monitor has
    // to go before this function returns.
    health_.reset();
    return rows_;
}

// The category an alert for `id` carries, as a monitor with nothing in its ledger gives it.
std::string categoryFor(const std::string& id)
{
    AlertLedger ledger(std::nullopt);
    std::optional<Health::Alert> alert;
    Health health(
        ledger, [] { return kT0; }, [&](const Health::Alert& a) { alert = a; }, [](const std::string&) { },
        scenarioZone());
    health.report(id, "x");
    if (!alert)
        return "no alert";
    return alert->category.value_or("none");
}

std::string verdictText(const Verdict& verdict)
{
    switch (verdict.kind) {
    case Verdict::Kind::held:
        return "held(" + printed::quotedText(verdict.holder) + ")";
    case Verdict::Kind::skip:
        return "skip";
    case Verdict::Kind::clear:
        break;
    }
    return "clear";
}

// The title passes through sentenceCase here, so "velmot heard nothing" is already "Velmot heard
// nothing" when ordered() receives it.
MenuProblem row(std::string id, std::string title, MenuProblem::Action action, std::optional<std::string> detail = {})
{
    return { std::move(id), sentenceCase(title), std::move(detail), std::move(action) };
}

// Everything but the id is fixed, so a difference in the resulting action comes from the id alone.
MenuProblem fromHealth(const std::string& id)
{
    return MenuProblem::fromHealth({ id, "x", std::nullopt, "x", kT0, false, false });
}

std::vector<std::string> ids(const std::vector<MenuProblem>& rows)
{
    std::vector<std::string> out;
    for (const auto& r : rows)
        out.push_back(r.id);
    return out;
}

} // namespace

// --- Round one -----------------------------------------------------------------------------------

void alertPolicy(Checks& checks)
{
    checks.heading("Health policy");
    // The monitor logs every problem it raises and clears; the scenario's are not the person's.
    std::vector<Row> rows;
    std::vector<std::string> categories;
    // Only the code that logs runs inside the capture. The rows and categories are declared
    // outside it, so they are still there to be compared once stderr is back to normal.
    SelfTest::stderrText([&] {
        rows = HealthScenario().run();
        for (const char* id : { "take.failed", "take.standIn", "take.secureInput", "take.transcription", "doctor.microphone" })
            categories.push_back(categoryFor(id));
    });
    for (const auto& row : rows)
        checks.expect(row.actual, row.expected, row.label);
    checks.expect(categories,
        std::vector<std::string> { "velmot.take-failed", "velmot.take-failed", "none", "none", "none" },
        "Open Mic Check on the take problems a microphone explains, and nothing else");
}

void secureInputVerdict(Checks& checks)
{
    checks.heading("DoctorReport.secureInputVerdict");
    const platform::PropertyDict onConsole { { "kCGSSessionOnConsoleKey", true } };
    const platform::PropertyDict locked { { "kCGSSessionOnConsoleKey", true }, { "CGSSessionScreenIsLocked", true } };
    const platform::PropertyDict elsewhere { { "kCGSSessionOnConsoleKey", false } };
    struct Case {
        const char* label;
        std::optional<std::string> holder;
        std::optional<platform::PropertyDict> session;
        const char* expected;
    };
    // Holders repeat across sessions to separate the two inputs: loginwindow clears on an open
    // screen but is skipped on a locked one, and Terminal is skipped off the console but held when
    // there is no session, so a missing dictionary does not count as being off the console.
    const Case cases[] = {
        { "an app holding it on an unlocked screen is the problem, by name", "1Password", onConsole, "held(\"1Password\")" },
        { "nobody holding it clears", std::nullopt, onConsole, "clear" },
        { "loginwindow is never the app to click away from", "loginwindow", onConsole, "clear" },
        { "a locked screen is skipped, neither raised nor cleared", "loginwindow", locked, "skip" },
        { "and so is a session that is not on the console", "Terminal", elsewhere, "skip" },
        { "no session dictionary is judged on the holder alone", "Terminal", std::nullopt, "held(\"Terminal\")" },
    };
    for (const auto& c : cases)
        checks.expect(verdictText(DoctorReport::secureInputVerdict(c.holder, c.session)), std::string(c.expected), c.label);
}

void modelRetryBackoff(Checks& checks, const Rules& rules)
{
    checks.heading("RetryBackoff");
    RetryBackoff backoff;
    checks.expect(backoff.due(kT0), true, "the first retry is due at once");
    std::vector<int64_t> gaps;
    Date at = kT0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        // The attempt goes through the rules handed in, so a different rule changes the gaps
        // measured here. Each attempt is made exactly when the last one fell due, which makes next
        // minus at the pure delay. Doubling from 60 seconds gives 960 at the fifth attempt; the
        // sixth would be 1,920 and is held to 1,800.
        rules.retryAttempt(backoff, at);
        gaps.push_back(std::chrono::duration_cast<std::chrono::seconds>(backoff.next - at).count());
        at = backoff.next;
    }
    checks.expect(gaps, std::vector<int64_t> { 60, 120, 240, 480, 960, 1800, 1800, 1800 },
        "1, 2, 4, 8, 16 minutes, then every half hour");
    checks.expect(backoff.due(later(backoff.next, -1)), false, "not before its time");
    checks.expect(backoff.due(backoff.next), true, "and due at it");
}

void messageSlot(Checks& checks)
{
    checks.heading("MessageSlot");
    MessageSlot slot;
    using Message = std::optional<std::string>;
    checks.expect(slot.current(kT0), Message(), "empty until something is shown");
    slot.show("No audio from AirPods", 6, kT0);
    checks.expect(slot.current(later(kT0, 5.9)), Message("No audio from AirPods"), "a message lasts its time");
    checks.expect(slot.current(later(kT0, 6)), Message(), "and is gone at it");
    // Shown at second 1 for 4 seconds, so it ends at second 5. The older message would have run
    // until second 6, so finding nothing at 5.5 shows that it was replaced and does not come back.
    slot.show("Copied 12 characters", 4, later(kT0, 1));
    checks.expect(slot.current(later(kT0, 4.5)), Message("Copied 12 characters"), "a newer message replaces the older");
    checks.expect(slot.current(later(kT0, 5.5)), Message(), "on its own clock");
}

void problemOrder(Checks& checks)
{
    checks.heading("MenuProblem.ordered");
    using Action = MenuProblem::Action;
    // The rows start out of order, with the missing microphone first, and accessibility appears
    // twice. Only the second copy has a detail, which tells the two apart when one is dropped.
    const std::vector<MenuProblem> rows {
        row("mic.missing", "Yeti is not connected", Action::micCheck()),
        row("take.failed", "velmot heard nothing", Action::micCheck()),
        row("doctor.secure input", "Secure input is on in 1Password", Action::secureInput()),
        row("doctor.accessibility", "Accessibility is off", Action::permission(Blocked::accessibility)),
        row("doctor.accessibility", "Accessibility is off", Action::permission(Blocked::accessibility), "again"),
    };
    auto ordered = MenuProblem::ordered(rows);
    checks.expect(ids(ordered),
        std::vector<std::string> { "doctor.accessibility", "take.failed", "doctor.secure input", "mic.missing" },
        "a permission first, then the failed take, secure input and the missing mic, one row per id");
    // "no rows" stands in for an empty result, which would otherwise look like the absent detail
    // this row expects.
    checks.expect(ordered.empty() ? std::optional<std::string>("no rows") : ordered.front().detail, std::optional<std::string>(),
        "the first report of an id is the one kept");
    checks.expect(ordered.size() > 1 ? ordered[1].title : std::string(), std::string("Velmot heard nothing"),
        "rows are in sentence case");
    checks.expect(actionName(fromHealth("take.standIn").action), std::string("micCheck"),
        "a stand-in microphone from Health offers Mic Check");
    checks.expect(actionName(fromHealth("doctor.input monitoring").action), std::string("permission(inputMonitoring)"),
        "a permission opens its settings pane");
    checks.expect(actionName(fromHealth("take.secureInput").action), std::string("secureInput"),
        "a take blocked by secure input offers the app, not Mic Check");
    // The two reports have different ids, so this row checks that both secure input problems end
    // up as one.
    checks.expect(MenuProblem::ordered({ fromHealth("take.secureInput"), fromHealth("doctor.secure input") }).size(), size_t(1),
        "and shares one row with the minute check's secure input");
}

void appWording(Checks& checks)
{
    checks.heading("DoctorReport.appWording");
    std::vector<DoctorReport::AppWording> wordings;
    for (const char* name : { "microphone", "accessibility", "input monitoring" })
        if (auto wording = DoctorReport::appWording(name))
            wordings.push_back(*wording);
    wordings.push_back(DoctorReport::secureInputWording("1Password"));
    checks.expect(wordings.size(), size_t(4), "every check the health timer runs has app wording");
    std::string all;
    for (const auto& w : wordings)
        all += (all.empty() ? "" : " ") + w.title + " " + w.detail + " " + w.resolved;
    // The search is case-sensitive, so the names Velmot and Terminal may appear in the wording
    // while the lower-case command may not. The texts are joined with spaces, so a lower-case
    // velmot that ends one text is found too, unless it closes the last.
    const bool commandLine = all.find("velmot setup") != std::string::npos || all.find("terminal") != std::string::npos
        || all.find("velmot ") != std::string::npos;
    checks.expect(commandLine, false, "no command line and no terminal in it");
    checks.expect(DoctorReport::secureInputWording("1Password").title, std::string("Secure input is on in 1Password"),
        "secure input names the app holding it");
}

} // namespace velmot::uxshell
