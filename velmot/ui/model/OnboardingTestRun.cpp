/*
 * Walks through the onboarding steps on a timer and saves a picture of each. A tick first captures
 * the step shown by the tick before, then shows the next, so a step has a full interval to draw. N
 * steps therefore take N + 1 ticks, the last of which only captures and finishes.
 */
#include "velmot/ui/model/OnboardingTestRun.hpp"

#include "velmot/ui/model/OverlayTestRun.hpp"

#include <ostream>
#include <system_error>

namespace velmot::ui {

OnboardingTestRun::OnboardingTestRun(platform::RunLoop& loop, std::function<void(OnboardingView::Step)> show,
    std::function<void(const std::filesystem::path&)> snapshot, std::ostream& out, std::function<void()> finish)
    : loop_(loop)
    , show_(std::move(show))
    , snapshot_(std::move(snapshot))
    , out_(out)
    , finish_(std::move(finish))
{
}

std::filesystem::path OnboardingTestRun::snapshotPath(int n)
{
    std::error_code ignored;
    auto folder = snapshotFolder();
    // Steps count from 1, so n = 2 names the step at index 1; at() throws for an n out of range.
    auto step = OnboardingView::kAllSteps.at(static_cast<size_t>(n - 1));
    return std::filesystem::absolute(folder, ignored)
        / ("onboarding-" + std::to_string(n) + "-" + std::string(OnboardingView::rawValue(step)) + ".png");
}

void OnboardingTestRun::start()
{
    timer_ = loop_.repeating(kTick, platform::Seconds(0), [this] { tick(); });
}

void OnboardingTestRun::tick()
{
    int n = ticks_;
    if (n >= 1) {
        auto path = snapshotPath(n);
        snapshot_(path);
        out_ << path.string() << '\n' << std::flush;
    }
    if (n < static_cast<int>(OnboardingView::kAllSteps.size())) {
        show_(OnboardingView::kAllSteps[static_cast<size_t>(n)]);
        ++ticks_;
        return;
    }
    // Stopped before finish_ so that no further tick follows the last picture.
    timer_.invalidate();
    finish_();
}

} // namespace velmot::ui
