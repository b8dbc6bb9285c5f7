/*
 * Ends the process with status 0 when a termination signal arrives before dismissal. The thread
 * started by the constructor waits in slices of 0.1 s and reads the flag between them. It reads
 * the flag again after catching a signal, since dismissal may have come during the wait. The
 * destructor dismisses and joins, so it can block for about one slice.
 */
#include "velmot/app/StartGuard.hpp"

#include "velmot/platform/posix/TerminationSignals.hpp"

#include <csignal>
#include <ctime>
#include <unistd.h>

namespace velmot {

namespace {

constexpr long kPollNanoseconds = 100'000'000; // how soon a dismissal is noticed

} // namespace

StartGuard::StartGuard()
    : thread_([this] { watch(); })
{
}

StartGuard::~StartGuard()
{
    dismiss();
    if (thread_.joinable())
        thread_.join();
}

void StartGuard::dismiss() { dismissed_.store(true); }

void StartGuard::watch()
{
    const sigset_t set = platform::posix::terminationSignals();
    const timespec poll { 0, kPollNanoseconds };
    while (!dismissed_.load()) {
        int signo = ::sigtimedwait(&set, nullptr, &poll);
        // A timeout and an interrupted wait both give -1; either way the flag is read again.
        if (signo <= 0)
            continue;
        if (dismissed_.load()) {
            ::kill(::getpid(), signo); // pending again, for the loop
            return;
        }
        static const char kLine[] = "\nshutting down\n";
        (void)!::write(STDERR_FILENO, kLine, sizeof kLine - 1);
        ::_exit(0);
    }
}

} // namespace velmot
