#pragma once
// A thin owner of IPv4 TCP sockets and the address building around them.

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>

class Socket {
public:
    Socket() = default;
    // Wraps a descriptor it does not own: the destructor never closes it.
    explicit Socket(int descriptor) : descriptor_(descriptor) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket();

    // A close-on-exec IPv4 stream socket; owned. False (descriptor -1) on failure.
    bool create();
    // Shuts both directions down and closes; the descriptor becomes -1.
    void close();
    bool bind(const sockaddr_in& address);
    bool listen();
    // The new connection is not owned by the returned object.
    Socket* accept();
    // connectSocket with the default time-out; false unless connected. On
    // failure the descriptor is closed and becomes -1.
    bool connect(const sockaddr_in& address);

    // Sends until count bytes went; count, or the failing send's result (0, -1).
    int sendAll(const void* bytes, int count);
    // Receives until count bytes came; count, or the failing receive's result.
    int receiveAll(void* buffer, int count);
    // As receiveAll, but gives up (with -1) once the deadline has passed or
    // the peer stayed silent for socketTimeoutMilliseconds.
    int receiveAll(void* buffer, int count, std::chrono::steady_clock::time_point deadline);

    bool setOption(int option, const void* value, socklen_t length);
    bool getOption(int option, void* value, socklen_t* length) const;
    // Both the receive and the send time-out; false when either failed.
    bool setTimeouts(int milliseconds);

    int descriptor() const { return descriptor_; }
    bool owned() const { return owned_; }
    // Hands the descriptor over to this object's ownership.
    void adopt() { owned_ = descriptor_ != -1; }

private:
    int descriptor_ = -1;
    bool owned_ = false;
};

// 0 when connected, else the connect-with-time-out result (101 time-out or the
// error number); the descriptor is closed on failure. seconds 0 means
// connectTimeoutSeconds.
int connectSocket(int descriptor, const sockaddr_in& address, int seconds);

// 0 to 65535; 0 only binds to a port the system chooses.
inline bool isSocketPort(int port) {
    return port >= 0 && port <= 65535;
}
// A dotted IPv4 text, else the first address the name resolves to; false (and
// 0.0.0.0) when it does not resolve or the port is no socket port.
bool makeSocketAddress(const char* host, int port, sockaddr_in& address);
// Throws std::out_of_range for a port that is no socket port.
sockaddr_in makeAnyAddress(int port);

// One receive call that waits at most until the deadline and, when idleMs is
// above 0, at most idleMs for the first byte: the byte count, 0 when the peer
// closed, -1 on an error or when either wait ran out. A wait runs out only
// once its end has come, so that the caller can read the clock to tell the
// deadline from an idle peer.
int receiveBefore(int descriptor, void* buffer, int count,
                  std::chrono::steady_clock::time_point deadline, int idleMs);
