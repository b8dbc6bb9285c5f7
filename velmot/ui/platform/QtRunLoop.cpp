/*
 * Runs the main sequence inside Qt's event loop. A wake event, the deadline timer or an entry into
 * one of the run methods leads to `dispatch`, which runs what is due and then arms the timer for
 * the next deadline. Signals take another path: a socket notifier on the signalfd has them read
 * and handed to `deliverSignal`.
 */
#include "velmot/ui/platform/QtRunLoop.hpp"

#include "velmot/platform/posix/TerminationSignals.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QSocketNotifier>
#include <cmath>
#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

namespace velmot::platform {

namespace {
const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
using posix::terminationSignals;
} // namespace

void QtRunLoop::blockTerminationSignals()
{
    sigset_t set = terminationSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

QtRunLoop::QtRunLoop(const Clock& clock)
    : RunLoop(clock)
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { dispatch(); });

    sigset_t set = terminationSignals();
    sigset_t current;
    pthread_sigmask(SIG_BLOCK, nullptr, &current);
    // Both signals must already be blocked here: one that isn't would be handled by its ordinary
    // disposition instead of waiting in the descriptor.
    if (sigismember(&current, SIGINT) && sigismember(&current, SIGTERM)) {
        signalFd_ = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
        if (signalFd_ >= 0) {
            signalNotifier_ = std::make_unique<QSocketNotifier>(signalFd_, QSocketNotifier::Read);
            connect(signalNotifier_.get(), &QSocketNotifier::activated, this, [this] { readSignals(); });
        }
    }
}

QtRunLoop::~QtRunLoop()
{
    // The notifier goes before the descriptor closes, so Qt never watches a closed or reused
    // number.
    signalNotifier_.reset();
    if (signalFd_ >= 0)
        ::close(signalFd_);
}

void QtRunLoop::wake()
{
    if (!wakePending_.exchange(true))
        QCoreApplication::postEvent(this, new QEvent(kWakeEvent));
}

bool QtRunLoop::event(QEvent* event)
{
    if (event->type() == kWakeEvent) {
        // Cleared before dispatching, so a wake during `dispatch` posts a fresh event; clearing it
        // afterwards could lose that wake.
        wakePending_.store(false);
        dispatch();
        return true;
    }
    return QObject::event(event);
}

void QtRunLoop::dispatch()
{
    runDue();
    armTimer();
}

void QtRunLoop::armTimer()
{
    auto next = core_.nextDue(clock_);
    if (!next) {
        timer_.stop();
        return;
    }
    // Rounded up, since firing early would find nothing due: 0.0004 s is 0.4 ms and arms 1 ms. An
    // overdue deadline arms 0. The cap of 2.0e9 keeps the cast within int; a timer cut short by it
    // just dispatches and arms again.
    double ms = std::ceil(std::max(0.0, next->count() * 1000.0));
    timer_.start(static_cast<int>(std::min(ms, 2.0e9)));
}

void QtRunLoop::readSignals()
{
    signalfd_siginfo info {};
    // The descriptor is non-blocking, so the loop ends once no signal is queued.
    while (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        deliverSignal(static_cast<int>(info.ssi_signo));
}

void QtRunLoop::run()
{
    assertMain();
    quitRequested_ = false;
    dispatch();
    if (!quitRequested_)
        QCoreApplication::exec();
}

void QtRunLoop::quit()
{
    quitRequested_ = true;
    QCoreApplication::quit();
}

void QtRunLoop::runUntil(Seconds uptimeDeadline)
{
    assertMain();
    while (clock_.uptime() < uptimeDeadline) {
        dispatch();
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(std::ceil((uptimeDeadline - clock_.uptime()).count() * 1000.0)),
            Qt::PreciseTimer, &loop, &QEventLoop::quit);
        // Returns after any batch of events, often before the deadline, hence the outer clock
        // check; the single shot bounds the wait when nothing else happens.
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    }
    dispatch();
}

void QtRunLoop::runUntil(const std::function<bool()>& done)
{
    assertMain();
    dispatch();
    // `done` is asked again only after events arrive, so whatever makes it true must come with
    // one.
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

} // namespace velmot::platform
