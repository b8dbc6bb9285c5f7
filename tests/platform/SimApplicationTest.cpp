#include "velmot/platform/sim/SimEnvironment.hpp"

#include <gtest/gtest.h>

namespace velmot::platform::sim {
namespace {

// One facility says whether there is a menu bar; the application asks it.
TEST(SimApplicationTest, theMenuBarIsTheStatusBarsToAnnounce)
{
    SimEnvironment env;
    Application& application = env.application();
    for (bool available : { false, true }) {
        env.statusBar().setAvailable(available);
        EXPECT_EQ(application.statusBarAvailable(), available);
        EXPECT_EQ(env.platform().statusBar.statusBarAvailable(), available);
    }
}

} // namespace
} // namespace velmot::platform::sim
