/*
 * Carries a request to the server and brings back the bare reply bytes. sendRequest lets one
 * exchange run at a time and calls exchangeWithServer, which goes directly over the kept socket or
 * over HTTP, depending on useHTTP. A failed direct exchange may switch once to HTTP, and that
 * switch stays if it works. The direct path gets its socket from openServerConnection and drops it
 * after an error, so that the next request starts on a fresh stream. Socket, retry stamp and last
 * failure text are shared by these functions.
 */
#include "services/transport.h"

#include <poll.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/base64.h"
#include "foundation/log_file.h"
#include "foundation/mutex.h"
#include "foundation/platform_layer.h"
#include "library/model/server_listener.h"
#include "library/records/engine_listener.h"
#include "services/client_key.h"
#include "services/exchange_failures.h"
#include "services/http_client.h"
#include "services/http_reply.h"
#include "services/job_scheduler.h"
#include "services/server_address.h"
#include "services/service_settings.h"
#include "services/socket.h"

namespace {

// Counts attempts, not time, so how long a caller waits depends on the scheduler.
constexpr int busyWaitYields = 600;

std::atomic<bool> exchangeBusy{false};
// Owns the direct connection. openServerConnection hands out a plain pointer to it, which is
// invalid once the connection is dropped.
std::unique_ptr<Socket> serverSocket;
// Zero means that no retry gap applies.
time_t lastConnectAttempt = 0;
// Why the last connect failed; an exchange not tried in the retry gap after
// it counts as one more failure of that kind.
std::string connectFailureKind;
std::mutex hookMutex;
std::function<void()> closeHook;

void logLine(const std::string& text) {
    logMessageNarrow(0, text.c_str());
}

void logIfExceptions(const char* text) {
    if (logExceptions) logLine(text);
}

void dropConnection() {
    try {
        if (serverSocket) {
            // The gap is lifted only when there was a connection: after a broken one the next
            // request may reconnect at once, while a failed connect keeps its gap.
            lastConnectAttempt = 0;
            serverSocket->close();
        }
    } catch (...) {
        logIfExceptions("Error cleaning connection (2)");
    }
    // Stands outside the try block so that the pointer is cleared even when close throws.
    serverSocket.reset();
}

// Allocates at least one byte, so an empty reply is still a non-null array and differs from a
// failure. The caller frees it with delete[].
unsigned char* copyBytes(const unsigned char* bytes, int length) {
    unsigned char* copy = new unsigned char[length > 0 ? length : 1];
    if (length > 0) memcpy(copy, bytes, static_cast<size_t>(length));
    return copy;
}

bool validReplyLength(int32_t length) {
    return length >= 0 && length <= maxReplyBytes;
}

// The bytes 0, 0, 1, 44 give 300. Each high byte is widened to unsigned before its shift, and a
// set top bit makes the result negative, which validReplyLength rejects.
int32_t bigEndianInt(const unsigned char* bytes) {
    return static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) << 24 |
                                static_cast<uint32_t>(bytes[1]) << 16 |
                                static_cast<uint32_t>(bytes[2]) << 8 | bytes[3]);
}

// Why a receive gave n (0: the peer closed; -1: a time-out or an error). A
// time-out past the deadline is the whole answer's, one before it the
// silence of the socket's time-out.
void noticeReceiveFailure(int n, int error, std::chrono::steady_clock::time_point deadline,
                          const char* when, int wanted) {
    std::string part =
        wanted > 0 ? "a reply of " + std::to_string(wanted) + " bytes was announced" : "";
    if (n == 0) {
        // An error value of 0 counts as a time-out below, because exchangeDirect clears errno and
        // passes -1 when awaitAnswer has run out of time.
        noticeServerFailure(std::string("the server closed the connection ") + when, part);
    } else if (error == 0 || error == EAGAIN || error == EWOULDBLOCK || error == ETIMEDOUT) {
        const std::string limit =
            std::chrono::steady_clock::now() >= deadline
                ? "no complete answer within " + std::to_string(requestDeadlineSeconds) + " s "
                : "no answer within " + std::to_string(socketTimeoutMilliseconds / 1000) + " s ";
        noticeServerFailure("time-out: " + limit + when, part);
    } else {
        noticeServerFailure(std::string("receiving failed ") + when, std::strerror(error));
    }
}

enum class AnswerWait { Ready, TimedOut, Interrupted };

// Waits for the answer's first byte in short steps, so that an interruption
// does not sit out a silent server. The wait is the socket's time-out (or
// what is left to the deadline), once: the receive after it must not start
// the time-out over. Readiness and an error are left to the receive to tell
// apart.
AnswerWait awaitAnswer(const Socket& socket, std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    const steady_clock::time_point end =
        std::min(deadline, steady_clock::now() + milliseconds(socketTimeoutMilliseconds));
    while (!interruptRequested) {
        pollfd entry{socket.descriptor(), POLLIN, 0};
        const int ready = poll(&entry, 1, 100);
        // A signal is not a failure of the socket; going round again also checks for an
        // interruption.
        if (ready < 0 && errno == EINTR) continue;
        if (ready != 0) return AnswerWait::Ready;
        // Checked only after a poll that found nothing, so an answer that is already there is
        // taken even at the limit.
        if (steady_clock::now() >= end) return AnswerWait::TimedOut;
    }
    return AnswerWait::Interrupted;
}

// Sends the message, then reads a 4-byte length and that many bytes. Every failure after the
// connection is open closes it, because leftover bytes of this answer would otherwise be read as
// the start of the next one.
unsigned char* exchangeDirect(const unsigned char* bytes, int length, int& replyLength) {
    using namespace std::chrono;
    if (connectionLogEnabled)
        logConnection("****************************\nSEND DATA - DIRECT CONNECTION");
    lockTracePoint = 46;
    Socket* socket = openServerConnection(false);
    if (socket == nullptr) {
        if (!connectFailureKind.empty()) noticeServerFailure(connectFailureKind);
        return nullptr;
    }
    lockTracePoint = 47;
    if (connectionLogEnabled) {
        logConnection("*** REQUEST ***");
        logConnection(redactedRequestDump(bytes, length));
    }
    lockTracePoint = 49;
    // Set before sending, so that the request, the length and the reply body all share one time
    // budget.
    const steady_clock::time_point deadline = steady_clock::now() + seconds(requestDeadlineSeconds);
    // Cleared so that a failure that sets no errno is not reported with an older error.
    errno = 0;
    int sent = socket->sendAll(bytes, length);
    lockTracePoint = 50;
    if (sent != length) {
        // The notice comes before closing, because the close hook and the close itself may change
        // errno.
        noticeServerFailure("sending the request failed", std::strerror(errno));
        closeServerConnection();
        logLine("Error communicating with server (1) : " + std::to_string(sent) + "/" +
                std::to_string(length));
        return nullptr;
    }
    unsigned char header[4];
    lockTracePoint = 51;
    const AnswerWait wait = awaitAnswer(*socket, deadline);
    // An interruption is no fault of the server, so no failure is noted, but the connection still
    // goes, since its answer may yet arrive.
    if (wait == AnswerWait::Interrupted) {
        closeServerConnection();
        return nullptr;
    }
    errno = 0;
    // A timed-out wait skips the receive and becomes -1 with errno 0, which noticeReceiveFailure
    // reports as a time-out.
    int got = wait == AnswerWait::Ready ? socket->receiveAll(header, 4, deadline) : -1;
    if (got != 4) {
        noticeReceiveFailure(got, errno, deadline, "before its answer", 0);
        lockTracePoint = 53;
        closeServerConnection();
        lockTracePoint = 54;
        logLine("Error communicating with server (2) : " + std::to_string(got));
        return nullptr;
    }
    lockTracePoint = 52;
    const int32_t size = bigEndianInt(header);
    // Must come before the allocation, which takes its size from the server's number.
    if (!validReplyLength(size)) {
        noticeServerFailure("a malformed reply",
                            "length " + std::to_string(size) + " out of range");
        closeServerConnection();
        logLine("Error communicating with server (4) : reply length " + std::to_string(size) +
                " out of range");
        return nullptr;
    }
    std::unique_ptr<unsigned char[]> reply(new unsigned char[size > 0 ? size : 1]);
    lockTracePoint = 55;
    errno = 0;
    // A length of 0 is a valid empty reply; nothing more is read for it.
    got = size > 0 ? socket->receiveAll(reply.get(), size, deadline) : 0;
    if (got != size) {
        noticeReceiveFailure(got, errno, deadline, "in the middle of its answer", size);
        lockTracePoint = 57;
        closeServerConnection();
        lockTracePoint = 58;
        logLine("Error communicating with server (3) : " + std::to_string(size) + "/" +
                std::to_string(got));
        return nullptr;
    }
    lockTracePoint = 56;
    replyLength = size;
    if (connectionLogEnabled) {
        logConnection("*** RESPONSE ***");
        logConnection(base64Encode(reply.get(), size));
    }
    lockTracePoint = 59;
    // Ownership passes to the caller, who frees the array with delete[].
    return reply.release();
}

unsigned char* exchangeHTTP(const unsigned char* bytes, int length, int& replyLength) {
    lockTracePoint = 32;
    if (connectionLogEnabled) logConnection("***********************\nSEND DATA - USING PROXY");
    lockTracePoint = 33;
    const std::string text = buildProxyRequest(bytes, length, false);
    std::string reply;
    // Two texts are handed over: the real request and, only while the connection log is on, a
    // redacted one for that log.
    if (!runHTTPExchange(toNarrowString(serverHTTPHost), serverHTTPPort, text,
                         connectionLogEnabled ? buildProxyRequest(bytes, length, true)
                                              : std::string(),
                         1023, true, socketTimeoutMilliseconds, reply)) {
        noticeServerFailure("no answer over HTTP");
        return nullptr;
    }
    lockTracePoint = 44;
    int status = 0;
    std::string body = parseHTTPResponse(reply, status);
    // A line break after the base64 text is not part of it.
    while (!body.empty() && isspace(static_cast<unsigned char>(body.back())))
        body.pop_back();
    int decodedLength = 0;
    std::unique_ptr<unsigned char[]> decoded(
        base64Decode(&body[0], static_cast<int>(body.size()), decodedLength));
    // At least one byte must follow the 4-byte length, so a decoded reply of exactly 4 bytes is
    // refused here.
    if (!decoded || decodedLength <= 4) {
        noticeServerFailure("a malformed reply over HTTP", "status " + std::to_string(status));
        return nullptr;
    }
    const int32_t size = bigEndianInt(decoded.get());
    // The length field may not reach past what was decoded.
    if (!validReplyLength(size) || size > decodedLength - 4) {
        logLine("Error communicating with server (5) : reply length " + std::to_string(size) + "/" +
                std::to_string(decodedLength - 4));
        noticeServerFailure("a malformed reply over HTTP",
                            "length " + std::to_string(size) + " out of range");
        return nullptr;
    }
    lockTracePoint = 45;
    replyLength = size;
    // The length field is left out, so both routes return the same kind of array.
    return copyBytes(decoded.get() + 4, size);
}

} // namespace

std::string buildProxyRequest(const unsigned char* bytes, int length, bool forLog) {
    const bool absolute = toNarrowString(serverHTTPHost) != serverHost || serverHTTPPort != 80;
    std::string text = absolute ? "GET http://" + serverHost + "/proxy/index.jsp?"
                                : std::string("GET /proxy/index.jsp?");
    if (connectionLogEnabled) text += "LOG=1&";
    text += "REQUEST=";
    text += forLog ? redactedRequestDump(bytes, length) : base64Encode(bytes, length);
    text += " HTTP/1.0\r\nHost: " + serverHost + "\r\n";
    // Has to stand before the next line, whose empty line ends the headers.
    if (proxyAuthEnabled) text += proxyAuthorizationLine();
    text += "\r\n";
    // The log text is redacted twice: the message was replaced by a dump above, and here the
    // finished text is treated as a whole.
    return forLog ? redactedRequestText(text, false) : text;
}

unsigned char* exchangeWithServer(const unsigned char* bytes, int length, int& replyLength) {
    replyLength = 0;
    lockTracePoint = 31;
    return useHTTP ? exchangeHTTP(bytes, length, replyLength)
                   : exchangeDirect(bytes, length, replyLength);
}

unsigned char* sendRequest(const unsigned char* bytes, int length, int& replyLength) {
    replyLength = 0;
    lockTracePoint = 20;
    bool expected = false;
    int yields = 0;
    while (!exchangeBusy.compare_exchange_weak(expected, true)) {
        // A failed compare stores the flag's current value in expected; without this reset the
        // next compare could succeed on a flag that is already taken.
        expected = false;
        if (++yields >= busyWaitYields) {
            lockTracePoint = 21;
            // The flag belongs to another exchange here and must not be cleared.
            return nullptr;
        }
        sched_yield();
    }
    lockTracePoint = 22;
    unsigned char* reply = nullptr;
    try {
        reply = exchangeWithServer(bytes, length, replyLength);
        lockTracePoint = 23;
        if (!useHTTP && reply == nullptr && serverFallbackAllowed) {
            lockTracePoint = 24;
            // Cleared before the attempt, so the fallback is tried once, whether it works or not.
            serverFallbackAllowed = false;
            const std::wstring oldHost = serverHTTPHost;
            const int oldPort = serverHTTPPort;
            const bool oldIsProxy = serverHTTPHostIsProxy;
            // Also turns useHTTP on, which sends the next call down the HTTP route. After a
            // success these settings stay for later exchanges.
            setHTTPServer(toWideString(defaultServerHost), defaultServerHTTPPort);
            reply = exchangeWithServer(bytes, length, replyLength);
            if (reply != nullptr) {
                notifyServerSwitched();
            } else {
                // Every HTTP setting as before, also when no HTTP host was set.
                serverHTTPHost = oldHost;
                serverHTTPPort = oldPort;
                serverHTTPHostIsProxy = oldIsProxy;
                useHTTP = false;
            }
        }
    } catch (...) {
        // The reply is non-null only if the throw came after a successful exchange, for instance
        // from the listener. Catching everything makes sure that the busy flag is released below.
        delete[] reply;
        reply = nullptr;
        replyLength = 0;
    }
    lockTracePoint = 25;
    exchangeBusy = false;
    return reply;
}

// Returns the open connection if there is one, whatever the address settings say now. The force
// argument skips only the retry gap, not the HTTP mode check.
Socket* openServerConnection(bool force) {
    if (useHTTP) return nullptr;
    if (serverSocket) {
        lockTracePoint = 48;
        return serverSocket.get();
    }
    const time_t now = time(nullptr);
    if (!force && lastConnectAttempt > 0 && now - lastConnectAttempt < connectRetryGapSeconds)
        return nullptr;
    // Stamped before the checks, so a bad port or an unknown host starts the gap just as a refused
    // connection does.
    lastConnectAttempt = now;
    try {
        std::unique_ptr<Socket> socket(new Socket());
        sockaddr_in address;
        if (!isConnectablePort(serverPort)) {
            connectFailureKind = "port out of range";
            return nullptr;
        }
        if (!makeSocketAddress(serverHost.c_str(), serverPort, address)) {
            connectFailureKind = "unknown host name";
            return nullptr;
        }
        if (!socket->create()) {
            connectFailureKind = std::string("no socket: ") + std::strerror(errno);
            return nullptr;
        }
        socket->setTimeouts(socketTimeoutMilliseconds);
        if (!socket->connect(address)) {
            // Saved at once, since building the text below could change errno.
            const int error = errno;
            connectFailureKind = error == 101
                                     ? "time-out: no connection within " +
                                           std::to_string(connectTimeoutSeconds) + " s"
                                     : std::string("no connection: ") + std::strerror(error);
            return nullptr;
        }
        connectFailureKind.clear();
        // Stored only after a successful connect; on the earlier returns the local pointer
        // destroys the socket.
        serverSocket = std::move(socket);
        return serverSocket.get();
    } catch (...) {
        logIfExceptions("Error establishing connection.");
        try {
            serverSocket.reset();
        } catch (...) {
            logIfExceptions("Error cleaning connection (1)");
        }
        return nullptr;
    }
}

void setServerCloseHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> guard(hookMutex);
    closeHook = std::move(hook);
}

void closeServerConnection() {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> guard(hookMutex);
        // Copied under the lock and called outside it, so a hook that calls setServerCloseHook
        // does not deadlock.
        hook = closeHook;
    }
    // Runs in both modes and before the drop, while a direct connection may still be open.
    if (hook) hook();
    if (useHTTP) return;
    dropConnection();
}

// "host:8080" sets both parts, while "host" alone keeps the present port. Text that is no number
// gives port 0; the range is checked later, in openServerConnection.
void setServerAddress(const char* address) {
    if (address == nullptr) return;
    std::string text = address;
    size_t colon = text.find(':');
    if (colon != std::string::npos) {
        serverPort = atoi(text.c_str() + colon + 1);
        text.erase(colon);
    }
    serverHost = text;
}

void setHTTPServer(const std::wstring& host, int port) {
    if (host.empty()) {
        useHTTP = false;
        serverHTTPHostIsProxy = false;
        return;
    }
    serverHTTPHost = host;
    serverHTTPPort = port;
    useHTTP = true;
    // Any host other than the default server counts as a proxy.
    serverHTTPHostIsProxy = toNarrowString(host) != defaultServerHost;
}

// An empty user leaves the stored name and password in place and only stops their use.
void setProxyCredentials(const std::wstring& user, const std::wstring& password) {
    if (user.empty()) {
        proxyAuthEnabled = false;
        return;
    }
    proxyUser = user;
    proxyPassword = password;
    proxyAuthEnabled = true;
}

void disableServerFallback() {
    serverFallbackAllowed = false;
}

// Lets the next openServerConnection try at once without force, and forgets the failure text that
// would be reported during the gap.
void resetConnectionRetry() {
    lastConnectAttempt = 0;
    connectFailureKind.clear();
}

void notifyServerSwitched() {
    if (Tonvale::EngineListener* listener = Tonvale::getServerListener())
        listener->serverSwitched();
}

void resetTransport() {
    dropConnection();
    // Needed as well, because dropConnection leaves the stamp alone when there was no socket.
    lastConnectAttempt = 0;
    connectFailureKind.clear();
    // Releases the flag whoever holds it, so this must not run while another thread is inside
    // sendRequest.
    exchangeBusy = false;
}
