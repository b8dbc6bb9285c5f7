/*
 * Hands every caller one simulated tool runner, built on first use.
 */
#include "velmot/platform/sim/SimToolRunner.hpp"
#include "velmot/selftest/kit/SelfTest.hpp"

namespace velmot {

platform::ToolRunner& SelfTest::machineTools()
{
    static platform::sim::SimToolRunner tools;
    return tools;
}

} // namespace velmot
