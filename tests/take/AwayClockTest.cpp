/*
 * Checks how AwayClock judges a sleep, a lock, a user switch or a return against the take that is
 * running. Each row of the table starts a clock with a remembered time, sends one absence through
 * meet at time 100, and compares three results: the questions the clock asked, the cut it returned
 * and the time it holds afterwards. Because the questions are compared as an ordered list, a
 * question asked needlessly or out of turn fails a row just as a wrong cut does.
 */
#include "velmot/take/Absence.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace velmot {
namespace {

// What an absence asked of the take, in order, and what it decided.
struct Asked {
    std::vector<std::string> questions;
    std::optional<AwayClock::Interruption> cut;
};

// Runs one absence against a clock with fixed answers. The clock is taken by reference because the
// caller reads the time it remembers after the call.
Asked meet(AwayClock& clock, Absence absence, double now, double pressBegan, bool released, bool inFlight, bool latched)
{
    Asked asked;
    // Each callback notes its name before it answers, so the list shows what was really asked,
    // even when the answer changes nothing.
    AwayClock::Take take { pressBegan,
        [&] {
            asked.questions.push_back("resync");
            return released;
        },
        [&] {
            asked.questions.push_back("inFlight");
            return inFlight;
        },
        [&] {
            asked.questions.push_back("latched");
            return latched;
        } };
    asked.cut = clock.interruption(absence, now, take);
    return asked;
}

TEST(AwayClockTest, whatEachAbsenceAsksAndCuts)
{
    using Cut = std::optional<AwayClock::Interruption>;
    struct Case {
        const char* name;
        std::optional<double> awayAt;
        Absence absence;
        double pressBegan;
        bool released, inFlight, latched;
        std::vector<std::string> questions;
        Cut cut;
        std::optional<double> awayAfter;
    };
    // The absence is met at 100 in each row, so a cut at 60 can only come from the remembered
    // time. A take begun at 50, away at 60 and back at 100 is cut at 60; one begun at 70 is spared
    // without a question, although all three answers would be true.
    const Case cases[] = {
        // Going away never resynchronises: a held key is still held while the lid closes.
        { "sleep cuts every take begun before it", std::nullopt, Absence::sleep, 90, true, false, false, { "inFlight" },
            AwayClock::Interruption { 100, false }, 100 },
        { "a lock replaces the time remembered", 40.0, Absence::lock, 90, false, true, false, { "inFlight" },
            AwayClock::Interruption { 100, true }, 100 },
        { "a take begun at the very instant is spared", std::nullopt, Absence::userSwitch, 100, false, true, false, {},
            std::nullopt, 100 },
        { "back cuts at the time it went away", 60.0, Absence::back, 50, false, true, false, { "resync", "inFlight" },
            AwayClock::Interruption { 60, true }, 60.0 },
        { "back spares a take begun after it went away", 60.0, Absence::back, 70, true, true, true, {}, std::nullopt, 60.0 },
        { "back with nothing in flight and nothing held", 60.0, Absence::back, 50, false, false, false,
            { "resync", "inFlight", "latched" }, std::nullopt, 60.0 },
        { "back to a hands-free take", 60.0, Absence::back, 50, false, false, true, { "resync", "inFlight", "latched" },
            AwayClock::Interruption { 60, false }, 60.0 },
        { "back to a hold whose release went unseen", 60.0, Absence::back, 50, true, false, false,
            { "resync", "inFlight", "latched" },
            AwayClock::Interruption { 60, false }, 60.0 },
        { "back with no going away seen cuts now and remembers nothing", std::nullopt, Absence::back, 50, false, true, false,
            { "resync", "inFlight" }, AwayClock::Interruption { 100, true }, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AwayClock clock { c.awayAt };
        auto asked = meet(clock, c.absence, 100, c.pressBegan, c.released, c.inFlight, c.latched);
        EXPECT_EQ(asked.questions, c.questions);
        EXPECT_EQ(asked.cut, c.cut);
        EXPECT_EQ(clock.awayAt, c.awayAfter);
    }
}

} // namespace
} // namespace velmot
