/*
 * Sends HTTP requests over plain sockets and takes the replies apart by hand. runHTTPExchange does
 * one complete exchange: connect, send, receive until the other side closes or falls silent,
 * close. sendHTTPRequest builds the request text, with a proxy where one is set, and returns the
 * body as a new buffer; fetchURLOverHTTP and fetchURLText stand on top of it, while sendRawHTTP
 * sends finished text as it is. Host, proxy, time limits and logging come from shared settings
 * that are read anew for each request.
 */
#include "services/http_client.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "foundation/base64.h"
#include "foundation/log_file.h"
#include "foundation/mutex.h"
#include "foundation/platform_layer.h"
#include "foundation/url_loader.h"
#include "services/client_key.h"
#include "services/http_reply.h"
#include "services/socket.h"

namespace {

void logLine(const std::string& text) {
    logMessageNarrow(0, text.c_str());
}

int statusOf(const std::string& reply) {
    // A reply that is not HTTP/1.x, or has no digit after the first blank, counts as a server
    // error. For "HTTP/1.1 404 Not Found" the blank is at 8 and atoi reads 404, stopping at the
    // next blank.
    if (reply.compare(0, 7, "HTTP/1.") != 0) return 500;
    size_t blank = reply.find(' ');
    if (blank == std::string::npos || blank + 1 >= reply.size() ||
        !isdigit(static_cast<unsigned char>(reply[blank + 1])))
        return 500;
    return atoi(reply.c_str() + blank + 1);
}

// Where the body begins, npos without a blank line. A chunked reply loses its
// first chunk-size line; later chunk lines stay.
size_t bodyStart(const std::string& reply) {
    size_t end = reply.find("\r\n\r\n");
    if (end == std::string::npos) return std::string::npos;
    size_t start = end + 4;
    if (reply.find("Transfer-Encoding: chunked") != std::string::npos) {
        size_t lineEnd = reply.find('\n', start);
        // A size line that never ends means that no body has arrived, so the start is put at the
        // end of the reply.
        start = lineEnd == std::string::npos ? reply.size() : lineEnd + 1;
    }
    return start;
}

} // namespace

std::string proxyAuthorizationLine() {
    std::string credentials = toNarrowString(proxyUser) + ":" + toNarrowString(proxyPassword);
    // Basic authentication is the base64 form of "user:password". The line brings its own line
    // break, so it must be added before the blank line that ends the head.
    return "Proxy-Authorization: Basic " +
           base64Encode(credentials.data(), static_cast<int>(credentials.size())) + "\r\n";
}

std::string parseHTTPResponse(const std::string& reply, int& status) {
    status = statusOf(reply);
    size_t start = bodyStart(reply);
    // Text without a blank line has no head to remove and is returned whole; status is set even
    // then.
    if (start == std::string::npos) return reply;
    while (start < reply.size() && isspace(static_cast<unsigned char>(reply[start])))
        ++start;
    return reply.substr(start);
}

HTTPReceiveResult receiveHTTPReply(Socket& socket, std::string& reply, int chunkSize,
                                   bool stopAtZero, int idleMs) {
    using namespace std::chrono;
    // Two limits work together: idleMs bounds the wait for each piece, while this deadline bounds
    // the whole reply, so a server that keeps sending a few bytes cannot hold the thread for ever.
    const steady_clock::time_point deadline = steady_clock::now() + seconds(requestDeadlineSeconds);
    std::string chunk(static_cast<size_t>(chunkSize), '\0');
    for (;;) {
        int n = receiveBefore(socket.descriptor(), &chunk[0], chunkSize, deadline, idleMs);
        if (n <= 0) {
            // Past the deadline nothing counts as a reply, also not a close
            // that came with it; before it, silence or the close ends one.
            if (steady_clock::now() >= deadline) return HTTPReceiveResult::PastDeadline;
            return HTTPReceiveResult::Complete;
        }
        size_t take = static_cast<size_t>(n);
        if (stopAtZero) {
            // Only the rest of this chunk is dropped; the loop goes on reading until the reply
            // ends.
            const void* zero = memchr(chunk.data(), 0, take);
            if (zero) take = static_cast<size_t>(static_cast<const char*>(zero) - chunk.data());
        }
        // Checked before the append, so the reply never grows past the limit; a reply of exactly
        // that size is still accepted.
        if (reply.size() + take > static_cast<size_t>(maxHTTPReplyBytes))
            return HTTPReceiveResult::TooLarge;
        reply.append(chunk.data(), take);
    }
}

// True means that the reply must not be used; Complete is the one result that logs nothing.
bool reportReceiveFailure(HTTPReceiveResult result) {
    if (result == HTTPReceiveResult::TooLarge) {
        logLine("HTTP reply larger than " + std::to_string(maxHTTPReplyBytes) + " bytes");
        return true;
    }
    if (result == HTTPReceiveResult::PastDeadline) {
        logLine("HTTP reply not complete within " + std::to_string(requestDeadlineSeconds) +
                " seconds");
        return true;
    }
    return false;
}

bool runHTTPExchange(const std::string& host, int port, const std::string& text,
                     const std::string& dump, int chunkSize, bool stopAtZero, int idleMs,
                     std::string& reply) {
    sockaddr_in address;
    // The port is checked before the host is looked up, so a bad number costs no name lookup.
    if (!isSocketPort(port)) {
        logLine("port " + std::to_string(port) + " out of range: " + host);
        return false;
    }
    if (host.empty() || !makeSocketAddress(host.c_str(), port, address)) {
        logLine("gethostbyname failed: " + (host.empty() ? std::string("null") : host));
        return false;
    }
    // The trace point changes ahead of each step, so its value shows how far an exchange has come;
    // 37 is set only when connecting fails.
    lockTracePoint = 34;
    Socket socket;
    if (!socket.create()) {
        logLine("Error (2)");
        return false;
    }
    lockTracePoint = 35;
    if (idleMs > 0) socket.setTimeouts(idleMs);
    lockTracePoint = 36;
    if (!socket.connect(address)) {
        lockTracePoint = 37;
        logLine("Error (3)");
        return false;
    }
    lockTracePoint = 38;
    // An empty dump keeps both the request and the reply out of the connection log; sendRawHTTP
    // relies on this.
    if (connectionLogEnabled && !dump.empty()) {
        logConnection("*** REQUEST ***");
        logConnection(dump);
    }
    lockTracePoint = 39;
    socket.sendAll(text.data(), static_cast<int>(text.size()));
    lockTracePoint = 40;
    HTTPReceiveResult received = receiveHTTPReply(socket, reply, chunkSize, stopAtZero, idleMs);
    lockTracePoint = 41;
    if (connectionLogEnabled && !dump.empty()) {
        logConnection("*** RESPONSE ***");
        logConnection(reply);
    }
    lockTracePoint = 42;
    socket.close();
    lockTracePoint = 43;
    // After a failed receive the reply may still hold the part that arrived, so callers must go by
    // the result and not by the text.
    return !reportReceiveFailure(received);
}

// The request holds the path, the version and the header lines, each with its line break; the
// method before it and the blank line after it are added here. The caller owns the returned buffer
// and frees it with delete[]. Null comes with outLength 0.
char* sendHTTPRequest(const char* method, const std::string& host, int port, const char* request,
                      int requestLength, const char* body, int bodyLength, int& outLength,
                      int& outStatus, int timeoutMs) {
    outLength = 0;
    std::string targetHost = host;
    int targetPort = port;
    std::string text = method ? method : "GET";
    const std::string proxyHost = toNarrowString(serverHTTPHost);
    if (useHTTP && serverHTTPHostIsProxy) {
        targetHost = proxyHost;
        targetPort = serverHTTPPort;
        // A proxy needs the full address of the target to know where to pass the request on; a
        // request meant for the proxy host itself keeps the short form with the path alone.
        if (host != proxyHost || port != serverHTTPPort) {
            // The proxy assumes port 80 unless the absolute address names another.
            text += " http://" + host;
            if (port != 80) text += ":" + std::to_string(port);
        } else {
            text += " ";
        }
    } else {
        text += " ";
    }
    if (request && requestLength > 0) text.append(request, static_cast<size_t>(requestLength));
    if (proxyAuthEnabled) text += proxyAuthorizationLine();
    text += "\r\n";
    const std::string head = text;
    // bodyLength is an upper bound: the body ends at its first zero byte, so binary data cannot be
    // sent this way.
    if (body && bodyLength > 0) text.append(body, strnlen(body, static_cast<size_t>(bodyLength)));

    std::string dump;
    if (connectionLogEnabled) {
        // Bodies may carry the service key: they are never dumped.
        dump = redactedRequestText(head, true);
        if (text.size() > head.size()) dump += "[redacted]";
    }
    const int idleMs = timeoutMs == 0 ? socketTimeoutMilliseconds : timeoutMs;
    std::string reply;
    if (!runHTTPExchange(targetHost, targetPort, text, dump, 1024, false, idleMs, reply))
        return nullptr;
    if (reply.empty()) return nullptr;

    // Set before the body is looked for, so a reply without a body still gives its status although
    // null is returned.
    outStatus = statusOf(reply);
    size_t start = bodyStart(reply);
    if (start == std::string::npos) return nullptr;
    if (start >= reply.size()) return nullptr;
    const size_t size = reply.size() - start;
    char* copy = new char[size + 1];
    memcpy(copy, reply.data() + start, size);
    // The closing zero lets callers treat the body as a C string; outLength does not count it.
    copy[size] = '\0';
    outLength = static_cast<int>(size);
    lockTracePoint = 45;
    return copy;
}

bool fetchURLOverHTTP(const std::wstring& address, char*& bytes, int& length, int timeoutMs) {
    bytes = nullptr;
    length = 0;
    if (address.compare(0, 7, L"http://") != 0) return false;
    const std::string text = toNarrowString(address);
    const size_t slash = text.find('/', 7);
    // Without a path there is no request line to send.
    if (slash == std::string::npos) return false;
    const size_t colon = text.find(':', 7);
    std::string host;
    int port = 80;
    // Only a colon before the first slash starts a port; a later one belongs to the path. After
    // the scheme, "host:8080/a" has its colon at 11 and its slash at 16, which gives port 8080.
    if (colon != std::string::npos && colon < slash) {
        host = text.substr(7, colon - 7);
        port = atoi(text.substr(colon + 1, slash - colon - 1).c_str());
    } else {
        host = text.substr(7, slash - 7);
    }
    // atoi gives 0 for a port that is no number, and such an address is refused here.
    if (host.empty() || port <= 0 || port > 65535) return false;
    const std::string request =
        text.substr(slash) + " HTTP/1.0\r\nHost: " + host + "\r\nUser-Agent: Arvelo Mixer\r\n";
    int status = 0;
    int received = 0;
    char* body =
        sendHTTPRequest("GET", host, port, request.data(), static_cast<int>(request.size()),
                        nullptr, 0, received, status, timeoutMs);
    if (body == nullptr) return false;
    // Anything but 200 is a failure, redirects included; the body is freed here because the caller
    // gets null.
    if (status != 200 || received <= 0) {
        delete[] body;
        return false;
    }
    bytes = body;
    length = received;
    return true;
}

bool fetchURLText(const std::wstring& address, std::string& text) {
    char* bytes = nullptr;
    int length = 0;
    if (!fetchURLOverHTTP(address, bytes, length, 0)) return false;
    // The text is replaced only after a successful fetch, and the copy is made before the buffer
    // is freed.
    text.assign(bytes, static_cast<size_t>(length));
    delete[] bytes;
    return true;
}

void installURLFetcher() {
    // The fetcher's fourth argument is the time-out in ms; the loader passes 0,
    // the default.
    setUrlFetcher([](const std::wstring& address, char*& buffer, int& length, int timeoutMs) {
        return fetchURLOverHTTP(address, buffer, length, timeoutMs);
    });
}

// Nothing is added to the text, so it must already hold the whole request. A failed exchange gives
// an empty string, and the reply's status is not passed on.
std::string sendRawHTTP(const std::string& host, int port, const std::string& text) {
    std::string reply;
    if (!runHTTPExchange(host, port, text, std::string(), 1023, true, socketTimeoutMilliseconds,
                         reply))
        return std::string();
    int status = 0;
    return parseHTTPResponse(reply, status);
}

int parseStatusCode(const std::string& statusLine) {
    size_t first = statusLine.find(' ');
    if (first == std::string::npos) return 0;
    // Stricter than statusOf: the code must stand between two blanks. "HTTP/1.1 200 OK" has them
    // at 8 and 12 and gives 200, while "HTTP/1.1 200" alone gives 0.
    size_t second = statusLine.find(' ', first + 1);
    if (second == std::string::npos) return 0;
    return atoi(statusLine.substr(first + 1, second - first - 1).c_str());
}

std::string cutAtBlankLine(const std::string& text) {
    size_t end = text.find("\r\n\r\n");
    // The blank line is dropped with what follows it; text without one comes back whole.
    return end == std::string::npos ? text : text.substr(0, end);
}
