#pragma once

#include "ui/QtTestApp.hpp"
#include "ui/SampleCard.hpp"
#include "velmot/platform/sim/SimEnvironment.hpp"
#include "velmot/ui/platform/QtEventPump.hpp"
#include "velmot/ui/view/IdentityView.hpp"
#include "velmot/ui/view/Look.hpp"

#include <QVBoxLayout>

namespace velmot::test {

// The sample card in a window on virtual time (the manualQt loop): a simulated machine whose
// loop also delivers Qt's events and whose workspace holds the display settings, and the card
// kept by an identity the test can change.
struct SampleScene {
    QApplication& app = qtApp();
    platform::sim::SimEnvironment env;
    platform::QtEventPump pump { env.runLoop() };
    ui::ViewEnvironment environment { env.workspace() };
    // What the card's fetch answers, and how long it takes on the virtual clock.
    std::string answer = "Served by 127.0.0.1";
    platform::Seconds fetchTime { 1 };
    int built = 0;
    ui::KeyedContent<int, SampleCardModel> keyed { [this](int) {
        ++built;
        return std::make_unique<SampleCardModel>(environment, env.pool(), env.runLoop(), [this, answer = answer, time = fetchTime](std::stop_token stop) {
            env.clock().sleepFor(time, platform::ClockKind::uptime, stop);
            return answer;
        });
    } };
    QWidget window;

    explicit SampleScene(std::optional<bool> dark = std::nullopt)
    {
        keyed.identify(0);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new ui::IdentityView<int, SampleCardModel>(keyed, [this](SampleCardModel& model) {
            return new SampleCard(model, environment, env.runLoop());
        }));
        ui::followLook(window, environment, [dark] { return dark; });
        window.resize(420, 230);
    }
    ~SampleScene()
    {
        window.hide();
        env.runUntilIdle();
    }

    SampleCardModel& model() { return *keyed.content(); }
    SampleCard& card()
    {
        return *static_cast<SampleCard*>(window.findChild<ui::IdentityHost*>()->contentWidget());
    }
};

} // namespace velmot::test
