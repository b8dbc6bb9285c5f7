#pragma once

#include <functional>
#include <optional>
#include <string_view>

namespace velmot {

// Why the person is away, or back, by the system's notification.
enum class Absence { sleep, lock, userSwitch, back };
std::optional<Absence> absenceFrom(std::string_view notificationName);
std::string_view absenceName(Absence absence);

// When the person last went away, in seconds of uptime, and which takes an absence or a return
// cuts short. Main sequence.
struct AwayClock {
    std::optional<double> awayAt;

    // What the take in flight is, as an absence asks about it. `resync` realigns the key with the
    // keyboard and answers whether that released a held take; it is asked only on coming back.
    struct Take {
        double pressBegan = 0;
        std::function<bool()> resync;
        std::function<bool()> inFlight;
        std::function<bool()> latched;
    };
    struct Interruption {
        double cutOff = 0;
        bool inFlight = false;
        bool operator==(const Interruption&) const = default;
    };

    // Going away at `now` remembers it and cuts at `now`; coming back cuts at the remembered time,
    // or at `now` when none was seen, and leaves it as it is. A take whose press began at or after
    // the cut is left alone. Going away always interrupts; coming back only when a take is in
    // flight, the key is latched hands-free or the resync released a held take. Nothing when the
    // take goes on.
    std::optional<Interruption> interruption(Absence absence, double now, const Take& take);
};

} // namespace velmot
