#pragma once

#include "velmot/platform/RunLoop.hpp"
#include "velmot/ui/model/OnboardingView.hpp"

#include <filesystem>
#include <functional>
#include <iosfwd>

namespace velmot::ui {

// The run of `onboarding-test`: every 1.0 s the page shown by the tick before is written as a
// PNG and its path printed, then the next step is shown in preview; after the eighth page, the
// end. Main sequence only.
class OnboardingTestRun {
public:
    static constexpr platform::Seconds kTick { 1.0 };

    // `show` opens the welcome window in preview on a step; `snapshot` writes the window's
    // content to a path (a failure is no error); `finish` ends the process's loop.
    OnboardingTestRun(platform::RunLoop& loop, std::function<void(OnboardingView::Step)> show,
        std::function<void(const std::filesystem::path&)> snapshot, std::ostream& out, std::function<void()> finish);

    void start();
    int ticks() const { return ticks_; }

    // ~/Library/Caches/velmot/onboarding-<n>-<step>.png for the n-th step (from 1), the folder made
    // first (a failure is ignored).
    static std::filesystem::path snapshotPath(int n);

private:
    void tick();

    platform::RunLoop& loop_;
    std::function<void(OnboardingView::Step)> show_;
    std::function<void(const std::filesystem::path&)> snapshot_;
    std::ostream& out_;
    std::function<void()> finish_;
    platform::RepeatingTimer timer_;
    int ticks_ = 0;
};

} // namespace velmot::ui
