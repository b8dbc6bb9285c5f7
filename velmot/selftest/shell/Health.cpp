/*
 * Checks how Health turns reports into banners and a menu line, and how Heartbeat tells a crash
 * from an orderly end. The monitor part drives one Health through a fixed series of reports, and
 * each check builds on the state left by the calls before it, so their order matters. The
 * heartbeat part writes a beat to a scratch file, reads it back and judges it against a boot time.
 */
#include "velmot/health/AlertLedger.hpp"
#include "velmot/health/Health.hpp"
#include "velmot/health/Heartbeat.hpp"
#include "velmot/platform/Clock.hpp"
#include "velmot/platform/StateWrites.hpp"
#include "velmot/selftest/kit/ScratchFolder.hpp"
#include "velmot/selftest/kit/SelfTest.hpp"

#include <unicode/timezone.h>

namespace velmot {

namespace {

using Date = std::chrono::system_clock::time_point;

Date instant(int64_t seconds) { return Date(std::chrono::seconds(seconds)); }

// The health clock's start and the crashed run's last beat; a boot before that beat.
const Date kT0 = instant(1793900000);
// This is 900,000 seconds, or 10 days and 10 hours, before kT0. With the boot that far back, a
// restart of the machine can't explain why the beats stopped.
const Date kB0 = instant(1793000000);

std::string shown(const std::optional<std::string>& text) { return text.value_or("nil"); }

void monitor(Checks& checks)
{
    checks.heading("Health");
    // Health reads this variable through a lambda that captures it by reference, so adding to it
    // below moves Health's time forward.
    Date now = kT0;
    std::vector<std::string> posted;
    AlertLedger ledger(std::nullopt);
    // The zone the scenario was written for; a day boundary never falls inside it anyway.
    Health health(
        ledger, [&] { return now; }, [&](const Health::Alert& alert) { posted.push_back(alert.title); },
        [](const std::string&) { }, *icu::TimeZone::getGMT());

    health.report("take.failed", "velmot heard nothing", "velmot heard nothing");
    checks.expect(posted, { "velmot heard nothing" }, "the first failed take alerts, under its own title");
    health.report("take.failed", "velmot heard nothing", "velmot heard nothing");
    health.report("take.failed", "velmot caught no words", "velmot caught no words");
    checks.expect(static_cast<int64_t>(posted.size()), 1, "a streak of failed takes alerts once");
    checks.expect(shown(health.summary()), "velmot caught no words", "and the menu shows the latest");
    health.report("doctor.accessibility", "accessibility: not granted");
    checks.expect(shown(health.summary()), "velmot caught no words (+1 more)", "the menu counts the rest");
    now += std::chrono::seconds(60);
    health.clear("take.failed");
    // The two banners expected in all are the first failed take and the accessibility report, so
    // clearing the take must add none.
    checks.expect(static_cast<int64_t>(posted.size()), 2, "a working take is not announced: the row goes");
    checks.expect(shown(health.summary()), "accessibility: not granted", "and the menu has the rest");
}

// Writes one beat as the uninstaller's switch stands while it removes files, and puts the switch
// back as it was.
void writeAfterUninstall(const Heartbeat::Beat& beat, const std::filesystem::path& file)
{
    // The switch is shared by the whole process. Its earlier value is kept and put back, instead
    // of plain false, so that a switch that was already on stays on.
    const bool before = platform::StateWrites::stopped.exchange(true);
    Heartbeat::write(beat, file);
    platform::StateWrites::stopped.store(before);
}

void heartbeat(Checks& checks)
{
    checks.heading("Heartbeat");
    const platform::SystemClock clock;
    const auto zone = std::unique_ptr<icu::TimeZone>(icu::TimeZone::getGMT()->clone());
    const ScratchFolder scratch("velmot-beat-");
    const auto file = scratch.path() / "heartbeat.json";

    Heartbeat::write({ kT0, false }, file);
    auto crashed = Heartbeat::read(file);
    checks.expect(Heartbeat::uncleanExit(crashed, kB0, *zone).has_value(), true, "a crash is reported at the next launch");
    const auto booted = Heartbeat::bootTime(clock);
    // This beat is recent and follows the real boot time, so the flag that marks an orderly quit
    // is what has to set it apart from a crash.
    checks.expect(Heartbeat::uncleanExit(Heartbeat::Beat { clock.wallNow(), true }, booted, *zone), std::optional<std::string>(),
        "an orderly quit is not");
    checks.expect(Heartbeat::uncleanExit(std::nullopt, booted, *zone), std::optional<std::string>(), "nor is a first launch");

    std::error_code ignored;
    // The first beat left this file behind. It has to go first, or the check below could not tell
    // an old file from a new write.
    std::filesystem::remove(file, ignored);
    writeAfterUninstall({ clock.wallNow(), false }, file);
    checks.expect(std::filesystem::exists(file, ignored), false,
        "after Uninstall, the minute check writes nothing back, whatever the Trash said");
}

} // namespace

void SelfTest::health(Checks& checks)
{
    // The monitor's own log lines are no part of the report.
    stderrText([&] { monitor(checks); });
    heartbeat(checks);
}

} // namespace velmot
