#include "velmot/selftest/OnboardingTestCommand.hpp"

#include "velmot/core/Config.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/ui/model/MenuBarController.hpp"
#include "velmot/ui/model/OnboardingTestRun.hpp"
#include "velmot/ui/onboarding/OnboardingWindowController.hpp"
#include "velmot/ui/platform/QtEventPump.hpp"
#include "velmot/ui/platform/QtNotes.hpp"

#include <QApplication>
#include <QPixmap>
#include <QWidget>

#include <optional>

namespace velmot {

namespace {

class OnboardingTestCommand final : public Command {
public:
    void run(CommandContext& context) override
    {
        // Standard output carries the eight paths only; Qt's own notes are dropped for this run.
        platform::QtNotesDropped quiet;
        static int argc = 1;
        static char name[] = "velmot";
        static char* argv[] = { name, nullptr };
        std::optional<QApplication> app;
        if (!QApplication::instance())
            app.emplace(argc, argv);

        // The pages are shown on the simulated machine's time: the same ticks without waiting
        // for them. HOME stays the caller's, so the settings are its own and the snapshots land
        // in its caches.
        platform::sim::SimOptions options;
        options.temporaryHome = false;
        platform::sim::SimEnvironment env(options);
        platform::QtEventPump pump(env.runLoop());
        ui::ViewEnvironment environment(env.platform().workspace);

        auto key = Config::hotkey().value_or(Hotkey::fn());
        auto menuBar = std::make_shared<MenuBarController>(
            MenuBarController::Settings { key, std::nullopt, 0, false, "" }, env.platform(), &env.statusBar(), 22);
        ui::OnboardingWindowController welcome({ env.platform(), environment });

        bool done = false;
        ui::OnboardingTestRun test(
            env.runLoop(),
            [&](ui::OnboardingView::Step step) { welcome.show(menuBar, [] { return false; }, step, [] { }); },
            [&](const std::filesystem::path& path) {
                auto* window = welcome.window();
                if (!window)
                    return;
                window->grab().save(QString::fromStdString(path.string()), "PNG");
            },
            context.out, [&] { done = true; });
        test.start();
        while (!done)
            env.advance(platform::Seconds(0.1));
    }
};

} // namespace

std::unique_ptr<Command> makeOnboardingTestCommand() { return std::make_unique<OnboardingTestCommand>(); }

} // namespace velmot
