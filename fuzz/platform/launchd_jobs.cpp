// The simulated launchd's job table: whatever the file holds decodes without throwing, and a
// table that decodes writes back to itself.
#include "FuzzSupport.hpp"

#include "velmot/platform/sim/SimLaunchd.hpp"

using namespace velmot::platform::sim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto text = velmot::fuzz::bytes(data, size);
    auto jobs = SimLaunchd::decode(text);
    if (!jobs)
        return 0;
    velmot::fuzz::check(SimLaunchd::decode(SimLaunchd::encode(*jobs)) == jobs, "a table reads back as written");
    for (const auto& job : *jobs)
        (void)SimLaunchd::describe(job, 501);
    return 0;
}
