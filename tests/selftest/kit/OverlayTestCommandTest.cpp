// `overlay-test` in this process: it keeps pace with the clock it is given, so on a display a
// person watches the pill grow for the run's 4.8 s; here the test's own clock is driven instead.

#include "ui/QtTestApp.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/selftest/kit/OverlayTestCommand.hpp"

#include <gtest/gtest.h>

#include <unicode/timezone.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>

namespace velmot {
namespace {

// A clock whose sleeps take no time: it notes each one and moves its own time on by it.
class PacingClock final : public platform::Clock {
public:
    std::chrono::system_clock::time_point wallNow() const override { return {}; }
    platform::Seconds uptime() const override { return now; }
    platform::Seconds continuous() const override { return now; }
    std::optional<std::chrono::system_clock::time_point> bootTime() const override { return std::nullopt; }
    const icu::TimeZone& localZone() const override { return *icu::TimeZone::getGMT(); }
    bool sleepFor(platform::Seconds duration, platform::ClockKind, std::stop_token) const override
    {
        sleeps.push_back(duration);
        now += duration;
        return true;
    }
    mutable platform::Seconds now { 100 };
    mutable std::vector<platform::Seconds> sleeps;
};

TEST(OverlayTestCommandTest, theRunKeepsPaceWithTheClockForAbout4Point8Seconds)
{
    test::qtApp();
    platform::sim::TemporaryHome home;
    PacingClock clock;
    std::ostringstream out, err;
    CommandContext context { out, err };
    makeOverlayTestCommand(clock)->run(context);

    EXPECT_NEAR((clock.now - platform::Seconds(100)).count(), 4.8, 0.1) << "the whole run, in the clock's time";
    ASSERT_FALSE(clock.sleeps.empty());
    auto longest = *std::max_element(clock.sleeps.begin(), clock.sleeps.end());
    EXPECT_LE(longest.count(), 0.1) << "drawn in small steps, not one wait at the end";
    EXPECT_EQ(out.str(), "");
    std::string lines = err.str();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
    for (auto name : { "overlay-1.png", "overlay-2.png" })
        EXPECT_TRUE(std::filesystem::exists(home.path() / "Library/Caches/velmot" / name)) << name;
}

} // namespace
} // namespace velmot
