#include "velmot/selftest/OverlayTestCommand.hpp"

#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/ui/model/OverlayTestRun.hpp"
#include "velmot/ui/platform/QtEventPump.hpp"
#include "velmot/ui/platform/QtNotes.hpp"
#include "velmot/ui/platform/QtTextMeasure.hpp"
#include "velmot/ui/view/OverlayWindow.hpp"

#include <QApplication>

#include <optional>
#include <random>

namespace velmot {

namespace {

class OverlayTestCommand final : public Command {
public:
    void run(CommandContext& context) override
    {
        // Standard error carries the two status lines only: Qt's own notes (a missing runtime
        // folder, the offscreen platform's limits) are dropped for this run.
        platform::QtNotesDropped quiet;
        static int argc = 1;
        static char name[] = "velmot";
        static char* argv[] = { name, nullptr };
        std::optional<QApplication> app;
        if (!QApplication::instance())
            app.emplace(argc, argv);

        // The pill is driven on the simulated machine's time: the run is the same ticks without
        // waiting for them. HOME stays the caller's, so the snapshots land in its caches.
        platform::sim::SimOptions options;
        options.temporaryHome = false;
        platform::sim::SimEnvironment env(options);
        platform::QtEventPump pump(env.runLoop());
        platform::QtTextMeasure measure;
        ui::ViewEnvironment environment(env.platform().workspace);
        ui::RecordingOverlay overlay(env.platform(), ui::OverlayWindow::factory(environment, env.platform()), &measure);

        std::mt19937 engine { std::random_device {}() };
        std::uniform_real_distribution<float> level(0.05f, 0.5f);
        bool done = false;
        ui::OverlayTestRun test(env.runLoop(), overlay, [&] { return level(engine); }, context.err, [&] { done = true; });
        test.start();
        while (!done)
            env.advance(platform::Seconds(0.1));
    }
};

} // namespace

std::unique_ptr<Command> makeOverlayTestCommand() { return std::make_unique<OverlayTestCommand>(); }

} // namespace velmot
