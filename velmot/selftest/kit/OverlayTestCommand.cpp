#include "velmot/selftest/kit/OverlayTestCommand.hpp"

#include "velmot/selftest/kit/SnapshotStage.hpp"
#include "velmot/ui/model/OverlayTestRun.hpp"
#include "velmot/ui/platform/QtTextMeasure.hpp"
#include "velmot/ui/view/OverlayWindow.hpp"

#include <random>

namespace velmot {

namespace {

class OverlayTestCommand final : public Command {
public:
    explicit OverlayTestCommand(const platform::Clock& clock)
        : clock_(clock)
    {
    }

    void run(CommandContext& context) override
    {
        // Standard error carries the two status lines only: Qt's own notes (a missing runtime
        // folder, the offscreen platform's limits) are dropped for this run.
        SnapshotStage stage;
        auto& env = stage.env();
        auto& environment = stage.environment();
        platform::QtTextMeasure measure;
        ui::RecordingOverlay overlay(env.platform(), ui::OverlayWindow::factory(environment, env.platform()), &measure);

        std::mt19937 engine { std::random_device {}() };
        std::uniform_real_distribution<float> level(0.05f, 0.5f);
        bool done = false;
        ui::OverlayTestRun test(env.runLoop(), overlay, [&] { return level(engine); }, context.err, [&] { done = true; });
        test.start();
        stage.runUntil(done, clock_);
    }

private:
    const platform::Clock& clock_;
};

} // namespace

std::unique_ptr<Command> makeOverlayTestCommand(const platform::Clock& clock)
{
    return std::make_unique<OverlayTestCommand>(clock);
}

} // namespace velmot
