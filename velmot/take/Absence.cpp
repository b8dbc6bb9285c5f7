/*
 * Turns system notifications into absences and decides whether an absence or a return cuts a take
 * short, with the time of going away kept between the two calls.
 */
#include "velmot/take/Absence.hpp"

#include "velmot/platform/NotificationNames.hpp"

namespace velmot {

std::optional<Absence> absenceFrom(std::string_view name)
{
    if (name == platform::names::workspaceWillSleep)
        return Absence::sleep;
    if (name == platform::names::screenIsLocked)
        return Absence::lock;
    if (name == platform::names::sessionDidResignActive)
        return Absence::userSwitch;
    if (name == platform::names::workspaceDidWake || name == platform::names::screenIsUnlocked || name == platform::names::sessionDidBecomeActive)
        return Absence::back;
    return std::nullopt;
}

std::string_view absenceName(Absence absence)
{
    switch (absence) {
    case Absence::sleep:
        return "sleep";
    case Absence::lock:
        return "lock";
    case Absence::userSwitch:
        return "userSwitch";
    case Absence::back:
        return "back";
    }
    return "back";
}

std::optional<AwayClock::Interruption> AwayClock::interruption(Absence absence, double now, const Take& take)
{
    double cut = now;
    if (absence != Absence::back)
        awayAt = now;
    else
        cut = awayAt.value_or(now);
    // Away at 100 and back at 160 gives a cut at 100, so a press at 130 goes on.
    if (take.pressBegan >= cut)
        return std::nullopt;
    // Asked before inFlight is read, since releasing a held take can change that answer. The first
    // operand keeps it from running on going away.
    bool resynced = absence == Absence::back && take.resync();
    bool inFlight = take.inFlight();
    if (absence == Absence::back && !inFlight && !take.latched() && !resynced)
        return std::nullopt;
    return Interruption { cut, inFlight };
}

} // namespace velmot
