/*
 * Checks how often Velmot speaks up over weeks of use, running the real ledger, updater, heartbeat
 * and menu code against simulated clocks and comparing the counts with fixed constants. The update
 * month is driven by Month, which builds a fresh updater and ledger per launch over the same two
 * files, so whatever must last between launches has to pass through the disk. Its counters fill as
 * the script runs and are read afterwards. The alert months take their numbers from AlertSim, with
 * a ledger file each. SelfTest::r9Shell runs the groups in a fixed order.
 */
#include "velmot/health/AlertLedger.hpp"
#include "velmot/health/Health.hpp"
#include "velmot/health/Heartbeat.hpp"
#include "velmot/health/StateRecords.hpp"
#include "velmot/lifecycle/LaunchSupport.hpp"
#include "velmot/lifecycle/Uninstall.hpp"
#include "velmot/lifecycle/UpdateAttempt.hpp"
#include "velmot/lifecycle/Updater.hpp"
#include "velmot/platform/Clock.hpp"
#include "velmot/platform/Environment.hpp"
#include "velmot/platform/TemporaryFolder.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/selftest/kit/Scratch.hpp"
#include "velmot/selftest/kit/ScratchFiles.hpp"
#include "velmot/selftest/kit/ScratchFolder.hpp"
#include "velmot/selftest/kit/SelfTest.hpp"
#include "velmot/selftest/shell/AlertSim.hpp"
#include "velmot/selftest/shell/R9Shell.hpp"
#include "velmot/ui/model/MenuBarController.hpp"
#include "velmot/ui/model/MenuProblem.hpp"

#include <algorithm>
#include <iostream>
#include <sys/stat.h>

namespace velmot {

namespace fs = std::filesystem;

namespace R9Shell {

namespace {

using Date = std::chrono::system_clock::time_point;
// Simulated time starts here. The ledger dates and the heartbeat's beat are offsets from it, so
// those rows do not depend on the day the check runs.
constexpr Date kT { AlertSim::kMonthStart };
constexpr std::chrono::seconds kDay { 86'400 };
// Stated here and not read from AlertLedger, so a changed limit there fails the row in
// alertLedgerFile until this number follows.
constexpr int64_t kLedgerLimit = 64; // entries the alert ledger keeps

// A scratch folder named but not made: the writers under test make it. Removed at the end.
struct NamedScratch : platform::RemovedOnExit {
    explicit NamedScratch(std::string_view name)
        : RemovedOnExit(SelfTestScratch::scratch(name))
    {
    }
};

// The zone the month's numbers were written for: its days run from midnight UTC.
const icu::TimeZone& monthZone()
{
    // ICU gives the caller ownership of a created zone. The static keeps it for the life of the
    // process, so the returned reference stays valid for the lambdas that hold it.
    static const std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone("UTC"));
    return *zone;
}

std::string glyphName(GlyphState state)
{
    // There is no default, which lets a compiler warn about a state added later without a name.
    // attention breaks out to the last return, so the function has a value on every path.
    switch (state) {
    case GlyphState::idle:
        return "idle";
    case GlyphState::listening:
        return "listening";
    case GlyphState::handsFree:
        return "hands-free";
    case GlyphState::transcribing:
        return "transcribing";
    case GlyphState::loading:
        return "model loading";
    case GlyphState::attention:
        break;
    }
    return "needs attention";
}

platform::sim::SimEnvironment machine(Date wallStart)
{
    // wallStart is the simulated wall clock's first reading. No temporary home is asked for; the
    // callers put their files in scratch folders.
    platform::sim::SimOptions options;
    options.temporaryHome = false;
    options.wallStart = wallStart;
    return platform::sim::SimEnvironment(options);
}

// Drives one Updater per launch of the app, as the month's script says.
class Month {
public:
    // The running build stays 100 all month while the update on offer is 999. That difference is
    // what makes a relaunch after install() look like a refusal.
    static constexpr const char* kRunningBuild = "100";

    Month(platform::sim::SimEnvironment& env, const fs::path& folder)
        : env_(env)
        , ledgerFile_(folder / "alerts.json")
        , attemptFile_(folder / "update-attempt.json")
    {
    }

    // Counters for the whole month, kept here because the updater is replaced at each launch. rows
    // and banners go up from the updater's callbacks, the others from the script.
    int64_t rows = 0;
    int64_t banners = 0;
    int64_t announcements = 0;
    int64_t installs = 0;
    int64_t staged = 0;
    // Set on the first day alone. If nothing was staged that day it stays false, and the row that
    // reads it fails.
    bool waited = false;

    // One start of the app: new ledger and updater objects over the old files. The attempt on disk
    // is judged before noteFailedInstall gets the same file, and an announced verdict is written
    // back, so a later launch finds it already said.
    void launch(Date at)
    {
        env_.clock().setWall(at); // the launch is the last take
        // Shared by the updater's two ledger functions and by ledger_, so attempt() sees at once
        // what the updater records.
        auto ledger = std::make_shared<AlertLedger>(ledgerFile_);
        Updater::Callbacks callbacks;
        callbacks.onUpdateFound = [this](const std::string&) { ++rows; };
        callbacks.onUpdateNews = [this](const std::string&) { ++banners; };
        auto updater = std::make_shared<Updater>(
            Updater::Facilities { env_.platform(), launchSupport_, {}, attemptFile_ }, std::cerr, std::move(callbacks));
        // Wired before noteFailedInstall runs, since the updater reaches the ledger through these
        // two functions.
        updater->ledger = { [ledger](const std::string& key) { return ledger->last(key); },
            [ledger](const std::string& key, Date date) { ledger->record(key, date); } };
        auto record = UpdateAttempt::read(attemptFile_);
        // The announce case dereferences record without a check, so that verdict must go with a
        // record that was read.
        switch (UpdateAttempt::verdict(record, kRunningBuild, at)) {
        case UpdateAttempt::Verdict::announce:
            ++announcements;
            record->announced = true;
            record->write(attemptFile_);
            break;
        case UpdateAttempt::Verdict::clear:
            UpdateAttempt::clear(attemptFile_);
            break;
        case UpdateAttempt::Verdict::show:
        case UpdateAttempt::Verdict::none:
            break;
        }
        updater->noteFailedInstall(kRunningBuild, at, attemptFile_);
        // Replaced last, once the new updater is complete. In a relaunch this lets go of the
        // updater whose install call is still running.
        ledger_ = std::move(ledger);
        current_ = std::move(updater);
    }

    // Thirty launches, one a day. The first day is meant to stage, wait, install and be refused;
    // the days after it find that refusal through attempt() and must not stage again. The times
    // given to idle() are plain arguments and do not move clock_; install() does.
    void run()
    {
        for (int day = 0; day < 30; ++day) {
            clock_ = kT + day * kDay;
            launch(clock_);
            // Found twice, though one row per launch is expected: 60 calls here and one in
            // finalLaunch() must give 31 rows, not 61.
            current_->found("9.9.9");
            current_->found("9.9.9");
            if (current_->stage(attempt(), [this] { install(); })) {
                ++staged;
                // Three calls that must be turned down, each with one thing in the way: 300
                // seconds since the take, then an open window at 660, then input 60 seconds ago at
                // 660.
                idle(clock_ + seconds(300), false, false, 3600);
                idle(clock_ + seconds(660), false, true, 3600);
                idle(clock_ + seconds(660), false, false, 60);
                // Read before the fourth call, which has nothing in its way: 660 seconds is past
                // the ten minutes, and 3,600 since the last input is past the five.
                if (day == 0)
                    waited = installs == 0;
                idle(clock_ + seconds(660), false, false, 3600);
            }
            // On the first day this reaches the updater made by the relaunch, and the attempt now
            // carries the failure. It must be declined, or the locked screen on the next line
            // would install a second time.
            current_->stage(attempt(), [this] { install(); });
            idle(clock_ + seconds(3600), true, false, 3600);
            // A quit nine hours in, with the attempt file at hand. The month expects one
            // announcement in all, so a quit must not bring the notice back.
            current_->quitting(clock_ + seconds(32'400), attemptFile_);
        }
    }

    void finalLaunch()
    {
        // Day 30, on the same files but with a newer version. 9.9.9 has had its banner by now, so
        // another one shows that the hush goes by version.
        launch(kT + 30 * kDay);
        current_->found("9.9.10");
    }

private:
    static std::chrono::seconds seconds(int64_t count) { return std::chrono::seconds(count); }

    UpdateAttempt attempt() const
    {
        // Dated clock_, the launch, which counts as the last take. The final field says whether
        // the ledger holds a failure for build 999. It reads ledger_, so launch() must have run
        // first.
        return { "9.9.9", "999", "https://updates.velmot.invalid/download/Velmot-9.9.9.dmg", clock_,
            ledger_->last("update.failed 999").has_value() };
    }

    // The updater may be replaced by a relaunch inside its own call: it is kept until it returns.
    void idle(Date now, bool locked, bool windowOpen, double sinceInput)
    {
        auto updater = current_;
        updater->installIfIdle(now, locked, windowOpen, sinceInput);
    }

    // The Mac refuses the install, and the app comes back on the same build two minutes later.
    void install()
    {
        // Runs inside installIfIdle. The attempt is written while clock_ still holds the launch
        // time, so the relaunch 120 seconds later reads a record two minutes old for build 999
        // while build 100 is running.
        ++installs;
        attempt().write(attemptFile_);
        clock_ += seconds(120);
        launch(clock_);
    }

    // Held by reference, so the machine must outlive the month.
    platform::sim::SimEnvironment& env_;
    RecordingLaunchSupport launchSupport_;
    fs::path ledgerFile_;
    fs::path attemptFile_;
    Date clock_ = kT;
    std::shared_ptr<AlertLedger> ledger_;
    // Declared last and so released first, ahead of the launch support it was built with.
    std::shared_ptr<Updater> current_;
};

} // namespace

IdleRule updaterRule()
{
    // Shared, because a std::function copies what it holds and the copies of the rule must use one
    // machine. Its clock is not moved here: a call takes the current reading as its take and
    // passes the later time as an argument.
    auto env = std::make_shared<platform::sim::SimEnvironment>(platform::sim::SimOptions { .wallStart = kT, .temporaryHome = false });
    return [env](double sinceTake, bool locked, bool windowOpen, double sinceInput, bool busy) {
        RecordingLaunchSupport launch;
        const Date take = env->clock().wallNow();
        Updater::Callbacks callbacks;
        callbacks.isBusy = [busy] { return busy; };
        auto updater = std::make_shared<Updater>(
            Updater::Facilities { env->platform(), launch, {}, fs::path() }, std::cerr, std::move(callbacks));
        bool installed = false;
        updater->stage({ "9.9.9", "999", std::nullopt, take, false }, [&installed] { installed = true; });
        // Turns seconds held in a double into the clock's own ticks, dropping what is finer. 540
        // gives the take plus nine minutes.
        auto later = std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(sinceTake));
        // installed is read straight after this returns, so the rule counts an install made during
        // the call.
        updater->installIfIdle(take + later, locked, windowOpen, sinceInput);
        return installed;
    };
}

void idleInstallRows(Checks& checks, const IdleRule& rule)
{
    // The arguments are seconds since the take, locked, window open, seconds since input, and
    // busy. The rows bracket the limits: 540 against 600 for the take, 240 against 300 for the
    // input. A locked screen lifts both waits, as 60 and 0 show here, but not an open window or a
    // take under way.
    checks.expect(rule(60, true, false, 0, false), true, "idle: the screen locked");
    checks.expect(rule(540, false, false, 3600, false), false, "not nine minutes after a take");
    checks.expect(rule(600, false, false, 300, false), true, "but ten, with nothing typed or clicked for five");
    checks.expect(rule(600, false, false, 240, false), false, "not while the keyboard or mouse was used four minutes ago");
    checks.expect(rule(3600, true, false, 3600, true), false, "never with a take under way");
    checks.expect(std::vector<bool> { rule(3600, true, true, 3600, false), rule(3600, false, true, 3600, false) }, { false, false },
        "nor with a window of Velmot's open, locked or not: Settings' unsaved words, an Uninstall sheet");
}

// Pins the zone, so counts per calendar day come out the same wherever the check runs.
void alertMonths(Checks& checks) { alertMonths(checks, monthZone()); }

void alertMonths(Checks& checks, const icu::TimeZone& zone)
{
    // Every launch of the months logs its problems, hundreds a month: kept unless a row fails.
    SelfTest::keepingLog(checks, [&] { alertMonthRows(checks, zone); });
}

void alertMonthRows(Checks& checks, const icu::TimeZone& zone)
{
    checks.heading("Health over weeks (before round 9: 659 + 110 blocked, 170 and 448 banners)");
    const NamedScratch scratch("alerts");
    // One ledger file per month, so that a banner recorded for one dongle cannot hush the other's.
    auto make = [&](const char* name) { return AlertSim::fromLedger(scratch.path() / (std::string(name) + ".json"), zone); };
    auto secure = AlertSim::secureInputMonth(make("secure"));
    auto mic4 = AlertSim::micMonth(0.04, make("mic4"));
    auto mic10 = AlertSim::micMonth(0.1, make("mic10"));

    auto& out = checks.out();
    out << "  secure input, 22 workdays: " << secure.minute << " from the minute check, " << secure.blocked << " for blocked takes\n";
    out << "  a 4 % dongle, 30 days: " << mic4.failures << " failed takes, " << mic4.banners << " banners\n";
    out << "  a 10 % dongle, 30 days: " << mic10.failures << " failed takes, " << mic10.banners << " banners\n";

    checks.expect(secure.minute, int64_t { 0 }, "Terminal holding secure input all month: no banner from the minute check");
    checks.expect(secure.offAgain, int64_t { 0 }, "and no \u201Coff again\u201D");
    checks.expect(secure.blocked, int64_t { 22 }, "a take it blocked: one banner a workday, the 13:00 relaunch none");
    checks.expect(secure.left, int64_t { 0 }, "each taken back once Terminal let go");
    // An exact count, so the simulated failures must fall alike in every run. 89 of 2,400 is 3.7
    // %, close to the 0.04 asked for.
    checks.expect(mic4.failures, int64_t { 89 }, "the 4 % dongle fails 89 takes of 2,400");
    checks.expect(mic4.banners, int64_t { 34 }, "34 banners where there were 170: at most one per six hours");
    checks.expect(mic10.failures, int64_t { 244 }, "the 10 % dongle fails 244");
    checks.expect(mic10.banners, int64_t { 49 }, "49 where there were 448: at most twice in a working day");
    checks.expect(mic4.workingAgain + mic10.workingAgain, int64_t { 0 }, "no \u201Cworking again\u201D in either");
    checks.expect(mic4.left + mic10.left, int64_t { 0 }, "and nothing left in Notification Center once takes work");
}

void alertLedgerFile(Checks& checks)
{
    checks.heading("AlertLedger");
    const NamedScratch scratch("ledger");
    const auto file = scratch.path() / "alerts.json";

    // AlertLedger(file) is a new object at each use, so a value read back has gone through the
    // file and not through memory.
    AlertLedger(file).record("take.failed", kT);
    auto first = AlertLedger(file).last("take.failed");
    {
        AlertLedger third(file);
        // With take.failed, 101 entries have gone in. Keeping 64 means dropping 37: take.failed
        // and 1.0 to 1.35, which leaves 1.36 to 1.99.
        for (int i = 0; i < 100; ++i)
            third.record("update.available 1." + std::to_string(i), kT + std::chrono::seconds(i));
    }
    // The oldest fell off when "take.failed" is gone; the entries kept measure the limit.
    int64_t second = -1;
    // second stays −1 while take.failed is still there, which tells a ledger that kept its oldest
    // entry from one that kept the wrong number.
    if (AlertLedger fourth(file); !fourth.last("take.failed")) {
        second = 0;
        for (int i = 0; i < 100; ++i)
            second += fourth.last("update.available 1." + std::to_string(i)) ? 1 : 0;
    }
    try {
        ScratchFiles::write(file, "{not json");
    } catch (const std::exception& error) {
        // The check goes on after a failed write. The good file would then still hold 1.99, so the
        // garbled-file row fails as well.
        checks.caught("write a broken ledger", error);
    }
    // 1.99 was the newest entry and among those kept, so finding nothing shows that the broken
    // text was read as an empty ledger.
    auto third = AlertLedger(file).last("update.available 1.99");
    AlertLedger(file).record("take.failed", kT);
    auto fourth = AlertLedger(file).last("take.failed");

    // Empty when stat fails, so a missing file is not taken for one with mode 0. The mask keeps
    // the permission, set-id and sticky bits and drops the file type.
    std::optional<int64_t> mode;
    struct stat facts { };
    if (::stat(file.c_str(), &facts) == 0)
        mode = facts.st_mode & 07777;
    // No value when the folder is missing, an empty list when the ledger is alone in it. The row
    // wants the second.
    std::optional<std::vector<std::string>> beside;
    std::error_code error;
    if (fs::is_directory(scratch.path(), error)) {
        beside.emplace();
        for (const auto& name : ScratchFiles::names(scratch.path()))
            if (name != "alerts.json")
                beside->push_back(name);
    }
    // The plan takes the scratch folder as home, while the ledger's path is under the real one.
    // Cutting the real home off the front and putting plan.home in its place makes the two
    // comparable. The match is exact text, so a difference in case fails it.
    auto plan = Uninstall::plan(scratch.path(), 501, {}, {}, Uninstall::records());
    const auto home = Uninstall::homePath(platform::Environment::home());
    auto ledgerPath = AlertLedger::url(platform::Environment::home()).lexically_normal().string();
    std::string relative = ledgerPath.starts_with(home) ? ledgerPath.substr(home.size()) : ledgerPath;
    auto paths = plan.paths();

    checks.expect(first, std::optional<Date>(kT), "what one launch records, the next reads back");
    checks.expect(second, int64_t { kLedgerLimit }, "past " + std::to_string(kLedgerLimit) + " entries the oldest fall off");
    checks.expect(third, std::optional<Date>(), "a garbled file reads as an empty ledger");
    checks.expect(fourth, std::optional<Date>(kT), "and the next record replaces it");
    checks.expect(mode, std::optional<int64_t>(0600), "owner-only");
    checks.expect(beside, std::optional<std::vector<std::string>>(std::vector<std::string> {}), "and written whole: nothing left beside it");
    checks.expect(std::find(paths.begin(), paths.end(), plan.home + relative) != paths.end(), true,
        "Uninstall names the ledger Velmot writes, case and all");
}

void crashOrPowerLoss(Checks& checks)
{
    checks.heading("Heartbeat.uncleanExit, by boot time");
    using std::chrono::seconds;
    // The second field tells an orderly quit: false here, true in the last uncleanExit row.
    const Heartbeat::Beat beat { kT, false };
    const auto& zone = monthZone();
    auto said = [&](const Heartbeat::Beat& at, std::optional<Date> booted) { return Heartbeat::uncleanExit(at, booted, zone); };

    checks.expect(said(beat, beat.at - seconds(10'800)).has_value(), true,
        "killed or crashed, the Mac up since before its last beat: said at the next launch");
    checks.expect(said(beat, beat.at + seconds(300)), std::optional<std::string>(),
        "power lost or a kernel panic, the Mac started after its last beat: nothing (both said before)");
    checks.expect(said(beat, std::nullopt).has_value(), true, "a boot time it cannot read says it, as before");
    checks.expect(said({ kT, true }, beat.at - seconds(60)), std::optional<std::string>(), "an orderly quit is never news");

    const platform::SystemClock clock;
    std::optional<bool> recent;
    if (auto booted = Heartbeat::bootTime(clock)) {
        auto now = std::chrono::system_clock::now();
        // 34,560,000 seconds is 400 days. A boot time that cannot be read leaves recent empty,
        // which fails the row.
        recent = *booted < now && *booted > now - seconds(34'560'000);
    }
    checks.expect(recent, std::optional<bool>(true), "kern.boottime reads as a date this side of now");
}

void quietRows(Checks& checks)
{
    checks.heading("MenuProblem.quiet, the menu without a status item");
    const ScratchFolder scratch(SelfTestScratch::prefix("menu"));
    // Set before the controller is built. Declared after the folder, it is also undone before the
    // folder goes.
    const platform::ScopedEnv settings("VELMOT_CONFIG", (scratch.path() / "config.json").string());

    const auto now = std::chrono::system_clock::now();
    const Health::Problem unknown { "model.unknown", "Velmot doesn't know the model parakeet-tdt-0.6b-v4",
        "It is using Parakeet v2 instead.", "", now, false, false };
    const Health::Problem failed { "take.failed", "Velmot heard nothing", std::nullopt, "", now, false, false };

    struct Look {
        std::string glyph;
        std::vector<std::string> rows;
    };
    // Kept outside the block because the rows read it once the menu and its machine are gone.
    std::vector<Look> looks;
    {
        auto env = machine(std::chrono::system_clock::now());
        // A Mac whose Fn key does nothing else, so the key's own row stays out of these.
        env.preferences().value("com.apple.HIToolbox", "AppleFnUsageType", int64_t { 0 });
        MenuBarController menu(
            MenuBarController::Settings { *Hotkey::named("fn"), "r9-no-such-microphone", 30, false, "parakeet-tdt-0.6b" },
            env.platform(), nullptr, 22);
        // Notes the glyph and the menu items that stand for a problem: they have an action and
        // bear a shown problem's title. Other items are left out, so the list holds problem rows
        // alone, in menu order.
        auto look = [&] {
            Look seen { glyphName(menu.glyphState()), {} };
            for (const auto& item : menu.menu().items()) {
                bool problem = item->hasAction()
                    && std::any_of(menu.shownProblems().begin(), menu.shownProblems().end(),
                        [&](const MenuProblem& row) { return row.title == item->title(); });
                if (problem)
                    seen.rows.push_back(item->title() + (item->symbolDescription() == "Problem" ? " [warning]" : " [quiet]"));
            }
            looks.push_back(std::move(seen));
        };
        look();
        menu.setHealthProblems({ unknown });
        look();
        // failed goes in second and must come out first, so the order is the menu's and not the
        // caller's.
        menu.setHealthProblems({ unknown, failed });
        look();
    }

    checks.expect(looks[0].rows, { "Your chosen microphone is not connected [quiet]" },
        "a chosen microphone that is off: a quiet row, the choice kept");
    checks.expect(looks[0].glyph, std::string("idle"), "and no badge on the glyph (it had one before)");
    checks.expect(looks[1].rows,
        { "Your chosen microphone is not connected [quiet]", "Velmot doesn't know the model parakeet-tdt-0.6b-v4 [quiet]" },
        "an unknown stored model: a quiet row too");
    checks.expect(looks[1].glyph, std::string("idle"), "still no badge");
    // With no rows there is no value, and the row fails without reading a first element that is
    // not there.
    std::optional<std::string> top;
    if (!looks[2].rows.empty())
        top = looks[2].rows.front();
    checks.expect(top, std::optional<std::string>("Velmot heard nothing [warning]"), "a take that fails comes first, a warning");
    checks.expect(looks[2].glyph, std::string("needs attention"), "and badges the glyph");
    checks.expect(MenuProblem::fromHealth(unknown).action == MenuProblem::Action::hub(HubPane::model), true,
        "the unknown model's row opens the Model pane");
}

void updateMonth(Checks& checks)
{
    // The month's launches log their idle installs: kept unless a row fails.
    SelfTest::keepingLog(checks, [&] { updateMonthRows(checks); });
}

void updateMonthRows(Checks& checks)
{
    checks.heading("Updater over 30 launches (before round 9: 30 banners, 29 failed-install notices, no idle install)");
    idleInstallRows(checks, updaterRule());

    const NamedScratch scratch("update");
    auto env = machine(kT);
    // Refers to env and writes into scratch, so both are made before it.
    Month month(env, scratch.path());
    month.run();
    // Read before the last launch, so that the difference afterwards is what 9.9.10 added.
    const int64_t bannersByDay30 = month.banners;
    month.finalLaunch();

    checks.expect(month.rows, int64_t { 31 }, "the menu row at every launch with an update out: 30 for 9.9.9, one for the next");
    checks.expect(bannersByDay30, int64_t { 1 }, "the banner once for 9.9.9 over 30 launches");
    checks.expect(month.banners - bannersByDay30, int64_t { 1 }, "and once for the next version");
    checks.expect(month.waited, true, "the staged update waits while a take was five minutes ago, a window is open, or the mouse moved");
    checks.expect(month.staged, int64_t { 1 }, "it is taken for an idle install once");
    checks.expect(month.installs, int64_t { 1 }, "installed once, ten minutes after the last take; refused, never tried again");
    checks.expect(month.announcements, int64_t { 1 }, "and the refusal said once, with the download, over a month of quits");
}

} // namespace R9Shell

void SelfTest::r9Shell(Checks& checks)
{
    // Nothing is caught here: should quietRows throw, the update month does not run.
    checks.out() << "\nRound 9 · shell\n";
    R9Shell::alertMonths(checks);
    R9Shell::alertLedgerFile(checks);
    R9Shell::crashOrPowerLoss(checks);
    R9Shell::quietRows(checks);
    R9Shell::updateMonth(checks);
}

} // namespace velmot
