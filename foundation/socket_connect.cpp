/*
 * Connects a socket within a time limit: it makes the socket non-blocking, starts the connect,
 * polls until the socket is writable and then asks the socket how the attempt ended. On success
 * the descriptor stays with the caller; on failure it is closed here, so the caller must not close
 * it again, as the number may already belong to something else.
 */
#include "foundation/socket_connect.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

constexpr int timedOut = 101;

void reportConnectFailure(int fd, int error) {
    fprintf(stderr, "connect(%d) failed with error %d - %s\n", fd, error, strerror(error));
}

// Waits until fd is writable: 1 ready, 0 time-out, -1 failure (errno set). A
// signal does not cut the wait short.
int waitWritable(int fd, int seconds) {
    using Clock = std::chrono::steady_clock;
    // Widened before multiplying, so large limits do not overflow an int. A negative limit counts
    // as 0 and makes one immediate check.
    const long long totalMs = static_cast<long long>(seconds < 0 ? 0 : seconds) * 1000;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(totalMs);
    for (;;) {
        // Measured against the fixed deadline each time round, so a signal does not restart the
        // full wait.
        long long remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (remaining < 0) remaining = 0;
        struct pollfd entry;
        entry.fd = fd;
        entry.events = POLLOUT;
        entry.revents = 0;
        int ready = poll(&entry, 1, remaining > INT_MAX ? INT_MAX : static_cast<int>(remaining));
        if (ready < 0 && errno == EINTR) continue;
        // One poll can last INT_MAX ms at most. For 3000000 seconds the first one ends after
        // 2147483647 ms with nothing ready, and the loop waits for the remaining 852516353.
        if (ready == 0 && remaining > INT_MAX) continue;
        return ready;
    }
}

} // namespace

int setNonBlocking(int fd, bool on) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return errno;
    if (((flags & O_NONBLOCK) != 0) == on) return 0;
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (fcntl(fd, F_SETFL, flags) < 0) {
        // Saved because fprintf may change errno; the same holds for the perror and close calls
        // below.
        int error = errno;
        fprintf(stderr, "fcntl failed: errno %d - %s", error, strerror(error));
        return error;
    }
    return 0;
}

int connectWithTimeout(int fd, const struct sockaddr* address, socklen_t length, int seconds) {
    setNonBlocking(fd, true);
    if (connect(fd, address, length) == 0) {
        setNonBlocking(fd, false);
        return 0;
    }
    int error = errno;
    // An interrupted non-blocking connect goes on in the background.
    if (error != EINPROGRESS && error != EINTR) {
        reportConnectFailure(fd, error);
        close(fd);
        return error;
    }

    int ready = waitWritable(fd, seconds);
    if (ready == 0) {
        close(fd);
        return timedOut;
    }
    if (ready < 0) {
        error = errno;
        perror("select failed");
        close(fd);
        return error;
    }

    // Writable means just that the attempt is over; SO_ERROR tells whether it succeeded, with 0
    // for a connection.
    int pending = 0;
    socklen_t size = sizeof pending;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size) < 0) {
        // A failed query is then handled like a failed connect, with its errno as the result.
        pending = errno;
        fprintf(stderr, "getsockopt(%d) failed with errno %d - %s\n", fd, pending,
                strerror(pending));
    }
    if (pending == 0) {
        setNonBlocking(fd, false);
        return 0;
    }
    reportConnectFailure(fd, pending);
    close(fd);
    return pending;
}
