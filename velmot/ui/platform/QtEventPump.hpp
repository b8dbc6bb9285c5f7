#pragma once

#include "velmot/platform/sim/ManualRunLoop.hpp"

namespace velmot::platform {

// Makes a manual loop on virtual time deliver Qt's events too, each time it runs until idle
// (the manualQt loop): clicks, repaints and widgets dropped with deleteLater, so tests on virtual
// time drive real widgets. Needs the process's QApplication. For as long as it lives.
class QtEventPump {
public:
    explicit QtEventPump(sim::ManualRunLoop& loop);
    ~QtEventPump();
    QtEventPump(const QtEventPump&) = delete;
    QtEventPump& operator=(const QtEventPump&) = delete;

    // Delivers what Qt has pending now.
    static void deliver();

private:
    sim::ManualRunLoop& loop_;
};

} // namespace velmot::platform
