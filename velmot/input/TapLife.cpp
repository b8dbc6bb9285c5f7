/*
 * Decides when the event tap is started, replaced or left running, from two flags: live holds the
 * last start's result, and deaf asks the next arming for a replacement.
 */
#include "velmot/input/TapLife.hpp"

namespace velmot {

bool TapLife::arm(bool trusted, bool inputMonitoring, const std::function<void()>& stop, const std::function<bool()>& start)
{
    bool restart = true;
    if (trusted) {
        if (deaf) {
            // Leaving before stop() keeps the old tap and the deaf mark for a later try.
            if (!inputMonitoring)
                return false;
            stop();
            live = false;
        } else if (live) {
            restart = false;
        }
    } else {
        if (deaf)
            return false;
        if (live)
            restart = false;
    }
    if (restart) {
        live = start();
        if (!live)
            return false;
    }
    deaf = false;
    return true;
}

TapLife::Upkeep TapLife::checked(bool quiet, bool permissionMissing, const std::function<bool()>& arm)
{
    // Taken before deaf and live can change below: a tap first marked in this call ends as
    // rebuilt, one already deaf or down as back.
    bool wasRunning = live && !deaf;
    if (live && (permissionMissing || quiet))
        deaf = true;
    if (permissionMissing || !quiet)
        return deaf && wasRunning ? Upkeep::marked : Upkeep::untouched;
    if (!arm())
        return Upkeep::stillLost;
    return wasRunning ? Upkeep::rebuilt : Upkeep::back;
}

} // namespace velmot
