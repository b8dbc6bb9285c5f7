#pragma once

#include "velmot/health/AlertLedger.hpp"
#include "velmot/health/HealthReports.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <unicode/timezone.h>

namespace velmot {

// The agent's one list of what is wrong now, and the rules that make a problem a banner.
// Main sequence only; the closures it is given must not block.
class Health {
public:
    using Date = std::chrono::system_clock::time_point;

    struct Problem {
        std::string id;
        std::string text;
        std::optional<std::string> detail;
        std::string title;
        Date since;
        bool announced = false;
        bool decided = false;
        bool operator==(const Problem&) const = default;
    };

    struct Alert {
        std::string title;
        std::string body;
        std::optional<std::string> category;
        bool duringTake = false;
        std::optional<std::string> id;
        bool operator==(const Alert&) const = default;
    };

    // What Health asks of the agent, handed in once at construction; an empty one does nothing
    // or answers false.
    struct Callbacks {
        // After a problem is added, reworded or cleared.
        std::function<void()> onChange;
        // While the welcome window shows, alerts and notices are held.
        std::function<bool()> onboardingVisible;
        // While the notification prompt is unanswered, they are held for a while from `asked`.
        std::function<bool()> notificationsUndecided;
    };

    static constexpr double kQuietSeconds = 21600;
    static constexpr double kPromptHoldSeconds = 120;

    // `zone` is the calendar's zone for "once per calendar day"; it must outlive Health.
    Health(AlertLedger& ledger, std::function<Date()> now, std::function<void(const Alert&)> alert,
        std::function<void(const std::string&)> withdraw, const icu::TimeZone& zone, Callbacks callbacks = {});

    void report(const std::string& id, const std::string& text, std::optional<std::string> title = std::nullopt,
        std::optional<std::string> detail = std::nullopt);
    // `resolved` is accepted from reporters and not shown: no banner says a problem is over.
    void clear(const std::string& id, const std::optional<std::string>& resolved = std::nullopt);
    void releaseDeferred();
    void notify(const std::string& title, const std::string& body);

    bool isHolding() const;
    std::optional<std::string> summary() const;
    static std::string ledgerKey(const std::string& id, const std::string& text);

    std::vector<Problem> problems;
    Date asked;
    std::vector<Alert> notices;

private:
    void decide(Problem& problem);
    void changed();
    bool sameDay(Date a, Date b) const;

    AlertLedger& ledger_;
    std::function<Date()> now_;
    std::function<void(const Alert&)> alert_;
    std::function<void(const std::string&)> withdraw_;
    const icu::TimeZone& zone_;
    Callbacks callbacks_;
};

// Health as the launch reports to it.
class HealthReporter final : public HealthReports {
public:
    explicit HealthReporter(Health& health)
        : health_(health)
    {
    }
    void report(const std::string& id, const std::string& text, const std::optional<std::string>& title,
        const std::optional<std::string>& detail) override
    {
        health_.report(id, text, title, detail);
    }

private:
    Health& health_;
};

} // namespace velmot
