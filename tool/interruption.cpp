#include "tool/interruption.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "services/job_scheduler.h"

namespace {

volatile sig_atomic_t firstSignal = 0;
volatile sig_atomic_t signalCount = 0;
volatile sig_atomic_t resultsFd = STDOUT_FILENO;

void stopWith(int number) {
    if (firstSignal == 0) firstSignal = number;
    interruptRequested.store(true);
}

void onInterruption(int number) {
    signalCount = signalCount + 1;
    if (signalCount >= 3) {
        // The third: the default action, which ends the process now.
        signal(number, SIG_DFL);
        raise(number);
        return;
    }
    stopWith(number);
}

// Raised inside the failing write: a pipe whose readers are all gone polls
// as an error, so the results' descriptor tells its own break from others'.
void onBrokenPipe(int) {
    const int saved = errno;
    pollfd watched{resultsFd, 0, 0};
    if (poll(&watched, 1, 0) == 1 && (watched.revents & POLLERR) != 0) stopWith(SIGPIPE);
    errno = saved;
}

} // namespace

void installInterruptionHandlers() {
    struct sigaction action {};
    action.sa_handler = &onInterruption;
    sigemptyset(&action.sa_mask);
    // One handler at a time, so the count and the first signal are never torn.
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaddset(&action.sa_mask, number);
    // Restarted calls keep the output writes whole; the waits that must see
    // the flag poll with short sleeps.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    struct sigaction hangup {};
    if (sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN)
        sigaction(SIGHUP, &action, nullptr);
    // A handler rather than SIG_IGN: the helpers, which inherit an ignored
    // signal through exec, keep the default.
    action.sa_handler = &onBrokenPipe;
    sigaction(SIGPIPE, &action, nullptr);
}

void watchResultsDescriptor(int fd) {
    resultsFd = fd;
}

int interruptionSignal() {
    return firstSignal;
}

const char* interruptionSignalName(int number) {
    switch (number) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "a signal";
    }
}

bool resultsReaderGone(int error) {
    if (error == EPIPE) stopWith(SIGPIPE);
    return error == EPIPE || firstSignal == SIGPIPE;
}
