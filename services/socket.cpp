/*
 * Wraps IPv4 TCP calls in a small class and adds free functions that build addresses, connect with
 * a time limit and wait for data until a deadline. A client fills an address with
 * makeSocketAddress, then calls create, connect and the sendAll and receiveAll loops; a server
 * goes through makeAnyAddress, bind, listen and accept. The descriptor is -1 whenever there is no
 * socket, and a separate ownership flag decides whether the destructor closes it. The default
 * connect and idle limits are read from the global settings at each call.
 */
#include "services/socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>

#include "foundation/socket_connect.h"
#include "services/service_settings.h"

Socket::~Socket() {
    if (owned_ && descriptor_ != -1) close();
}

bool Socket::create() {
    descriptor_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    owned_ = descriptor_ != -1;
    return owned_;
}

// Closes a descriptor that is not owned as well; ownership only matters to the destructor. A
// second call does nothing, because the descriptor is -1 by then.
void Socket::close() {
    if (descriptor_ == -1) return;
    shutdown(descriptor_, SHUT_RDWR);
    ::close(descriptor_);
    descriptor_ = -1;
}

bool Socket::bind(const sockaddr_in& address) {
    return ::bind(descriptor_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != -1;
}

bool Socket::listen() {
    return ::listen(descriptor_, 5) != -1;
}

Socket* Socket::accept() {
    // A failed accept still yields an object, with descriptor -1, so callers test descriptor()
    // rather than the pointer. The caller deletes the object, and calls adopt() if that should
    // close the connection.
    int fd = ::accept4(descriptor_, nullptr, nullptr, SOCK_CLOEXEC);
    return new Socket(fd);
}

bool Socket::connect(const sockaddr_in& address) {
    int result = connectSocket(descriptor_, address, 0);
    if (result == 0) return true;
    errno = result;   // for the caller's message; 101 is the time-out
    descriptor_ = -1; // closed by the connect
    owned_ = false;
    return false;
}

int Socket::sendAll(const void* bytes, int count) {
    const char* cursor = static_cast<const char*>(bytes);
    int done = 0;
    while (done < count) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE that would end the process. If 4 of 10 bytes go, the next round sends 6 from
        // offset 4.
        ssize_t n =
            send(descriptor_, cursor + done, static_cast<size_t>(count - done), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return static_cast<int>(n);
        done += static_cast<int>(n);
    }
    return count;
}

int Socket::receiveAll(void* buffer, int count) {
    char* cursor = static_cast<char*>(buffer);
    int done = 0;
    while (done < count) {
        ssize_t n = recv(descriptor_, cursor + done, static_cast<size_t>(count - done), 0);
        if (n < 0 && errno == EINTR) continue;
        // A peer that closes midway gives 0 even if some bytes had already arrived; the partial
        // count is not reported.
        if (n <= 0) return static_cast<int>(n);
        done += static_cast<int>(n);
    }
    return count;
}

int Socket::receiveAll(void* buffer, int count, std::chrono::steady_clock::time_point deadline) {
    char* cursor = static_cast<char*>(buffer);
    int done = 0;
    while (done < count) {
        // The idle limit starts afresh with each call, while the deadline stays fixed, so a peer
        // trickling single bytes is still cut off.
        int n = receiveBefore(descriptor_, cursor + done, count - done, deadline,
                              socketTimeoutMilliseconds);
        if (n <= 0) return n;
        done += n;
    }
    return count;
}

bool Socket::setOption(int option, const void* value, socklen_t length) {
    return setsockopt(descriptor_, SOL_SOCKET, option, value, length) != -1;
}

bool Socket::getOption(int option, void* value, socklen_t* length) const {
    return getsockopt(descriptor_, SOL_SOCKET, option, value, length) != -1;
}

bool Socket::setTimeouts(int milliseconds) {
    timeval value;
    // 1500 ms becomes 1 s and 500000 µs. Zero turns the time-outs off.
    value.tv_sec = milliseconds / 1000;
    value.tv_usec = (milliseconds % 1000) * 1000;
    bool receive = setOption(SO_RCVTIMEO, &value, sizeof value);
    // Set even when the receive time-out failed, so one failure does not skip the other.
    bool sending = setOption(SO_SNDTIMEO, &value, sizeof value);
    return receive && sending;
}

int connectSocket(int descriptor, const sockaddr_in& address, int seconds) {
    if (descriptor < 0) return EBADF;
    return connectWithTimeout(descriptor, reinterpret_cast<const sockaddr*>(&address),
                              sizeof address, seconds == 0 ? connectTimeoutSeconds : seconds);
}

bool makeSocketAddress(const char* host, int port, sockaddr_in& address) {
    // Cleared before any check, so every failing return leaves the address at 0.0.0.0.
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    // Cut to 16 bits, a wrong port would be another one.
    if (!isSocketPort(port)) return false;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (host == nullptr || *host == '\0') return false;
    in_addr numeric;
    // Numeric addresses are settled here without asking the resolver.
    if (inet_pton(AF_INET, host, &numeric) == 1) {
        address.sin_addr = numeric;
        return true;
    }
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return false;
    address.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

sockaddr_in makeAnyAddress(int port) {
    if (!isSocketPort(port))
        throw std::out_of_range("port " + std::to_string(port) + " out of range");
    sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    return address;
}

int receiveBefore(int descriptor, void* buffer, int count,
                  std::chrono::steady_clock::time_point deadline, int idleMs) {
    using namespace std::chrono;
    // Folds both limits into one end time, fixed before the loop so that interrupted waits do not
    // extend it.
    if (idleMs > 0) deadline = std::min(deadline, steady_clock::now() + milliseconds(idleMs));
    for (;;) {
        // A wait runs out only once its end has come, never a fraction of a
        // millisecond before it: callers read the clock to tell the deadline
        // from an idle peer.
        const steady_clock::time_point now = steady_clock::now();
        if (now >= deadline) return -1;
        // The cast drops fractions, so one is added: 2.7 ms left waits 3 ms, and 0.4 ms waits 1
        // instead of spinning on a zero wait.
        const long long remaining = duration_cast<milliseconds>(deadline - now).count() + 1;
        pollfd entry;
        entry.fd = descriptor;
        entry.events = POLLIN;
        entry.revents = 0;
        // A wait too long for an int is capped; when it ends, the loop works out the rest.
        int ready = poll(&entry, 1, remaining > INT_MAX ? INT_MAX : static_cast<int>(remaining));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return -1;
        if (ready == 0) continue; // the deadline is checked above
        // Takes what has arrived, up to count, so a short result is normal and receiveAll loops
        // over it.
        ssize_t n = recv(descriptor, buffer, static_cast<size_t>(count), 0);
        if (n < 0 && errno == EINTR) continue;
        // A socket receive time-out ends the wait like any error.
        return n < 0 ? -1 : static_cast<int>(n);
    }
}
