/*
 * Drives the onboarding window through a test run and saves pictures of it as PNG files. The test
 * run calls back to show a step, to grab the window into a given path and to report its end. Its
 * output goes to the command's own stream, and the stage runs until the end is reported.
 */
#include "velmot/selftest/kit/OnboardingTestCommand.hpp"

#include "velmot/core/Config.hpp"
#include "velmot/selftest/kit/SnapshotStage.hpp"
#include "velmot/ui/model/MenuBarController.hpp"
#include "velmot/ui/model/OnboardingTestRun.hpp"
#include "velmot/ui/onboarding/OnboardingWindowController.hpp"

#include <QPixmap>
#include <QWidget>

namespace velmot {

namespace {

class OnboardingTestCommand final : public Command {
public:
    void run(CommandContext& context) override
    {
        // Standard output carries the eight paths only.
        SnapshotStage stage;
        auto& env = stage.env();

        auto key = Config::hotkey().value_or(Hotkey::fn());
        auto menuBar = std::make_shared<MenuBarController>(
            MenuBarController::Settings { key, std::nullopt, 0, false, "" }, env.platform(), &env.statusBar(), 22);
        ui::OnboardingWindowController welcome({ env.platform(), stage.environment() });

        // The callbacks capture this flag, welcome and menuBar by reference, so all three are
        // declared before the test.
        bool done = false;
        ui::OnboardingTestRun test(
            env.runLoop(),
            [&](ui::OnboardingView::Step step) { welcome.show(menuBar, [] { return false; }, step, [] { }); },
            [&](const std::filesystem::path& path) {
                auto* window = welcome.window();
                // With no window to grab, no file is written for this path.
                if (!window)
                    return;
                window->grab().save(QString::fromStdString(path.string()), "PNG");
            },
            context.out, [&] { done = true; });
        test.start();
        stage.runUntil(done);
    }
};

} // namespace

std::unique_ptr<Command> makeOnboardingTestCommand() { return std::make_unique<OnboardingTestCommand>(); }

} // namespace velmot
