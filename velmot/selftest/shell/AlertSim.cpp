/*
 * Plays a month of use against Health in simulated time and counts the banners that come out. Each
 * simulated day builds a Launch from the given factory, sets the clock minute by minute before
 * calling into Health, and drops the Launch when the day ends. The clock and the centre are made
 * once per simulation, so they carry over from launch to launch. The totals are read after the
 * last day, from the titles posted and from the banners not withdrawn.
 */
#include "velmot/selftest/shell/AlertSim.hpp"

#include "velmot/health/AlertLedger.hpp"
#include "velmot/health/DoctorReport.hpp"

#include <optional>

namespace velmot::AlertSim {

namespace {

constexpr std::chrono::seconds kDay { 86'400 };
constexpr std::chrono::seconds kMinute { 60 };
constexpr std::chrono::seconds kTakeTime { 30 };

const std::string kHolder = "Terminal";

// The clock a simulation sets and its Health reads.
struct SimClock {
    Date now;
    std::function<Date()> reader()
    {
        // The reader points at this clock instead of copying the time, so setting now moves the
        // time Health sees. The clock must stay in place and outlive its readers.
        return [this] { return now; };
    }
};

struct Launch {
    Launch(const Factory& factory, Centre& centre, SimClock& clock)
        : health(factory(clock.reader(), [&centre](const Health::Alert& alert) { centre.post(alert); },
            [&centre](const std::string& id) { centre.withdraw(id); }))
    {
    }
    std::shared_ptr<Health> health;
};

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// Interval i of workday v: the minutes j with 32i < j < 32i + 5 + ((3v + 7i) mod 14).
std::optional<int> heldInterval(int day, int minute)
{
    // On day 0, interval 0 covers minutes 1 to 4 and interval 1, with 5 + 7 = 12, covers 33 to 43.
    // The longest lasts 17 minutes, so intervals starting 32 apart never overlap.
    for (int i = 0; i < 15; ++i)
        if (32 * i < minute && minute < 32 * i + 5 + (3 * day + 7 * i) % 14)
            return i;
    return std::nullopt;
}

// The same numbers for every run: a 64-bit linear congruential generator seeded with 2026.
class Draws {
public:
    double next()
    {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        // The top 53 bits divided by 2 to the power 53 give a number from 0 up to, but not
        // including, 1. A share of 0 therefore fails no take and a share of 1 fails them all.
        return static_cast<double>(state_ >> 11) / 9007199254740992.0;
    }

private:
    uint64_t state_ = 2026;
};

} // namespace

Factory fromLedger(std::filesystem::path file, const icu::TimeZone& zone)
{
    return [file = std::move(file), &zone](std::function<Date()> now, std::function<void(const Health::Alert&)> alert,
               std::function<void(const std::string&)> withdraw) {
        struct Held {
            explicit Held(const std::filesystem::path& file)
                : ledger(file)
            {
            }
            AlertLedger ledger;
            std::optional<Health> health;
        };
        auto held = std::make_shared<Held>(file);
        held->health.emplace(held->ledger, std::move(now), std::move(alert), std::move(withdraw), zone);
        // The pointer leads to the Health but shares ownership of the whole Held, so the ledger
        // lives as long as the Health is in use.
        return std::shared_ptr<Health>(held, &*held->health);
    };
}

void Centre::post(const Health::Alert& alert)
{
    posted.push_back(alert);
    // Goes up on every post, named or not, so the number that keys a banner without an id is not
    // used twice.
    ++unnamed;
    shown.insert_or_assign(alert.id.value_or(std::to_string(unnamed)), alert);
}

SecureInputMonth secureInputMonth(const Factory& factory)
{
    Centre centre;
    SimClock clock;
    const auto wording = DoctorReport::secureInputWording(kHolder);
    for (int v = 0; v <= 21; ++v) {
        // Skips weekends: day 4 is a Friday, and day 5 falls 5 + 2 = 7 days after the first
        // Monday.
        const Date start { kMonthStart + (v + 2 * (v / 5)) * kDay };
        Launch launch(factory, centre, clock);
        std::optional<std::string> lastHolder;
        for (int j = 0; j <= 480; ++j) {
            clock.now = start + j * kMinute;
            if (j == 240) {
                // The agent starts again: the first one is gone before the second begins.
                launch.health.reset();
                launch = Launch(factory, centre, clock);
                // A relaunched agent remembers no holder and needs two ticks again. On day 2 an
                // interval covers minutes 225 to 241, so the tick at 240 only notes the holder and
                // the one at 241 reports it.
                lastHolder.reset();
            }
            auto& health = *launch.health;
            auto held = heldInterval(v, j);
            if (held) {
                // Said only when the same holder is seen on two ticks in a row.
                if (lastHolder == kHolder)
                    health.report("doctor.secure input", wording.title, std::nullopt, wording.detail);
                lastHolder = kHolder;
            } else {
                health.clear("doctor.secure input");
                health.clear("take.secureInput");
                lastHolder.reset();
            }
            health.releaseDeferred();
            // Intervals 1, 4, 7, 10 and 13 each block one take in their third minute, which even
            // the shortest interval, four minutes long, still covers.
            if (held && *held % 3 == 1 && j == 32 * *held + 3) {
                clock.now += kTakeTime;
                health.report("take.secureInput", "Terminal is blocking typing", "Terminal is blocking Velmot\u2019s typing",
                    "Nothing was typed. The transcript is on the clipboard: press \u2318V.");
            }
        }
    }
    SecureInputMonth month;
    for (const auto& alert : centre.posted) {
        bool blocking = contains(alert.title, "blocking");
        month.minute += blocking ? 0 : 1;
        month.blocked += blocking ? 1 : 0;
        month.offAgain += contains(alert.title, "off again") ? 1 : 0;
    }
    month.left = static_cast<int64_t>(centre.shown.size());
    return month;
}

MicMonth micMonth(double failing, const Factory& factory)
{
    Centre centre;
    SimClock clock;
    Draws draws;
    MicMonth month;
    for (int d = 0; d <= 29; ++d) {
        const Date start { kMonthStart + d * kDay };
        Launch launch(factory, centre, clock);
        auto& health = *launch.health;
        for (int k = 0; k < 480; ++k) {
            clock.now = start + k * kMinute;
            health.releaseDeferred();
            if (k % 6 != 0)
                continue;
            clock.now += kTakeTime;
            if (draws.next() < failing) {
                ++month.failures;
                health.report("take.failed", "Velmot heard nothing from USB Audio", "Velmot heard nothing from USB Audio",
                    "The microphone delivered no sound. Check it is connected, or choose another.");
            } else {
                health.clear("take.failed");
                health.clear("take.standIn");
            }
        }
    }
    month.banners = static_cast<int64_t>(centre.posted.size());
    for (const auto& alert : centre.posted)
        month.workingAgain += contains(alert.title, "working again") ? 1 : 0;
    month.left = static_cast<int64_t>(centre.shown.size());
    return month;
}

} // namespace velmot::AlertSim
