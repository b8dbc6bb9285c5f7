#pragma once

#include "velmot/health/Health.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unicode/timezone.h>

namespace velmot::AlertSim {

using Date = Health::Date;

// Monday 2 November 2026, 09:00 UTC: the first morning of every simulated month.
inline constexpr std::chrono::seconds kMonthStart { 1'793'610'000 };

// Makes the Health of one launch, wired to the simulation's clock and notification centre.
// Calling it again is a relaunch: a fresh Health whose ledger is read again.
using Factory = std::function<std::shared_ptr<Health>(std::function<Date()> now,
    std::function<void(const Health::Alert&)> alert, std::function<void(const std::string&)> withdraw)>;

// Launches whose ledger lives in `file` (read at each launch) and whose calendar days are those
// of `zone`, which must outlive every Health made.
Factory fromLedger(std::filesystem::path file, const icu::TimeZone& zone);

// Stands in for the system's notification centre: what appeared, and what is still on screen.
class Centre {
public:
    std::vector<Health::Alert> posted;
    std::map<std::string, Health::Alert> shown;
    int64_t unnamed = 0;

    // A banner with an id replaces the one on screen with that id; one without gets a number.
    void post(const Health::Alert& alert);
    void withdraw(const std::string& id) { shown.erase(id); }
};

struct SecureInputMonth {
    int64_t minute = 0; // banners from the minute check
    int64_t offAgain = 0;
    int64_t blocked = 0; // banners for takes it blocked
    int64_t left = 0; // still on screen at the end
};

struct MicMonth {
    int64_t failures = 0;
    int64_t banners = 0;
    int64_t workingAgain = 0;
    int64_t left = 0;
};

// 22 workdays of 09:00 to 17:00, a minute check a minute, with "Terminal" holding secure input
// fifteen times a day, blocking five takes a day, and a relaunch at 13:00. Main sequence.
SecureInputMonth secureInputMonth(const Factory& factory);

// 30 days of a take every six minutes from 09:00 to 17:00, a share `failing` of them failing
// (from a fixed pseudo-random sequence), launched each morning. Main sequence.
MicMonth micMonth(double failing, const Factory& factory);

} // namespace velmot::AlertSim
