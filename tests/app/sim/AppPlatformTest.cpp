#include "velmot/app/sim/AppPlatform.hpp"

#include "velmot/platform/sim/SimEnvironment.hpp"

#include <gtest/gtest.h>

namespace velmot::platform::sim {
namespace {

// A desktop's tray that is there or not.
class Tray final : public StatusBar {
public:
    explicit Tray(bool available)
        : available_(available)
    {
    }
    bool statusBarAvailable() override { return available_; }
    std::unique_ptr<StatusItem> statusItem(double) override { return nullptr; }

private:
    bool available_;
};

// On a desktop the status bar is its tray, and the application answers as the tray does, so the
// agent makes no status item where no tray host runs; without a desktop the simulated bar serves.
TEST(AppPlatformTest, theStatusBarIsTheDesktopsTrayWhenThereIsOne)
{
    SimEnvironment env;
    Tray there(true), missing(false);
    struct Case {
        const char* name;
        StatusBar* desktop;
        bool available;
    };
    const Case cases[] = {
        { "no desktop", nullptr, true },
        { "a desktop with a tray host", &there, true },
        { "a desktop without one", &missing, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppPlatform machine(env.runLoop(), env.clock(), c.desktop);
        auto& platform = machine.platform();
        EXPECT_EQ(&platform.statusBar, c.desktop ? c.desktop : static_cast<StatusBar*>(&machine.statusBar()));
        EXPECT_EQ(platform.application.statusBarAvailable(), c.available);
    }
}

} // namespace
} // namespace velmot::platform::sim
