#include "tool/interruption.h"

#include <signal.h>

#include "services/job_scheduler.h"

namespace {

volatile sig_atomic_t firstSignal = 0;
volatile sig_atomic_t signalCount = 0;

void onInterruption(int number) {
    signalCount = signalCount + 1;
    if (signalCount >= 3) {
        // The third: the default action, which ends the process now.
        signal(number, SIG_DFL);
        raise(number);
        return;
    }
    if (firstSignal == 0) firstSignal = number;
    interruptRequested.store(true);
}

} // namespace

void installInterruptionHandlers() {
    struct sigaction action {};
    action.sa_handler = &onInterruption;
    sigemptyset(&action.sa_mask);
    // One handler at a time, so the count is never torn.
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    // Restarted calls keep the output writes whole; the waits that must see
    // the flag poll with short sleeps.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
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
    default:
        return "a signal";
    }
}
