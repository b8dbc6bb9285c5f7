#pragma once

#include "velmot/platform/RunLoop.hpp"

#include <QObject>
#include <QTimer>
#include <memory>

class QSocketNotifier;

namespace velmot::platform {

// The main sequence hosted in Qt's event loop, for the executable. Posted tasks arrive as one
// coalesced event; one precise timer is armed for the earliest deadline; SIGINT and SIGTERM are
// read from a signalfd (they must be blocked in every thread before the first thread starts).
class QtRunLoop final : public QObject, public RunLoop {
    Q_OBJECT
public:
    explicit QtRunLoop(const Clock& clock);
    ~QtRunLoop() override;

    void run() override;
    void quit() override;
    void runUntil(Seconds uptimeDeadline) override;
    void runUntil(const std::function<bool()>& done) override;

    // [main] Arms the timer afresh: after the machine woke, deadlines on the continuous clock
    // have come nearer than the timer knows.
    void rearm() { armTimer(); }
    // Blocks SIGINT and SIGTERM for this thread and the threads it starts later.
    static void blockTerminationSignals();

protected:
    void wake() override;
    bool event(QEvent* event) override;

private:
    void dispatch();
    void armTimer();
    void readSignals();

    QTimer timer_;
    std::atomic<bool> wakePending_ { false };
    int signalFd_ = -1;
    std::unique_ptr<QSocketNotifier> signalNotifier_;
    int nesting_ = 0;
    // Qt ignores a quit before its loop runs: a quit from a task that run() dispatches first
    // is remembered here.
    bool quitRequested_ = false;
};

} // namespace velmot::platform
