/*
 * Checks the HTTP client against a small server that runs on its own thread and listens on the
 * loopback address. The server takes a single connection, keeps the request head, sends a prepared
 * reply whole or in pieces, and then closes, keeps sending or falls silent. With this the tests
 * cover parsing, the request text, proxies, the size cap and the two ways time can end a reply. A
 * fetched body belongs to the caller, who frees it with delete[]; a failed fetch leaves the
 * pointer null. Tests that change the transport's global settings open a TransportScope first.
 */
#include "services/http_client.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <memory>
#include <thread>

#include "foundation/log_file.h"
#include "foundation/platform_layer.h"
#include "foundation/url_loader.h"
#include "services/socket.h"
#include "standin_fixture.h"

namespace {

// Answers one connection on 127.0.0.1: keeps the request head and sends the
// reply, in pieces with a pause between them when asked.
class OneShotHTTPServer {
public:
    // What follows the reply: the connection closes, filler follows without
    // end (until the client leaves), or the connection stays open and silent
    // (until the client leaves or the server is destroyed).
    enum Ending { Close, Endless, HoldOpen };

    explicit OneShotHTTPServer(std::string reply, int pieces = 1, int pauseMs = 0,
                               Ending ending = Close)
        : reply_(std::move(reply)), ending_(ending) {
        listener_.create();
        int on = 1;
        listener_.setOption(SO_REUSEADDR, &on, sizeof on);
        // Port 0 lets the system pick a free port, so tests don't clash over a fixed one;
        // getsockname below reads back which it was.
        sockaddr_in address = makeAnyAddress(0);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listener_.bind(address);
        listener_.listen();
        socklen_t size = sizeof address;
        getsockname(listener_.descriptor(), reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        // Started last, when the port and the other members are set. The socket is already
        // listening, so a client may connect as soon as the constructor returns, even before serve
        // reaches accept.
        thread_ = std::thread([this, pieces, pauseMs] { serve(pieces, pauseMs); });
    }
    ~OneShotHTTPServer() {
        // Wakes a serve that still waits in accept or in the silent ending's poll; without it the
        // join could block. The join must come before the members go, since the thread uses them.
        shutdown(listener_.descriptor(), SHUT_RDWR);
        thread_.join();
    }
    int port() const { return port_; }
    // Waits for the exchange to end, so request_ is no longer being written when it is read. An
    // empty thread then takes the old one's place, because the destructor joins again and a thread
    // can't be joined twice. Call it only after a client has connected, or it blocks.
    std::string request() {
        thread_.join();
        thread_ = std::thread([] {});
        return request_;
    }

private:
    void serve(int pieces, int pauseMs) {
        std::unique_ptr<Socket> client(listener_.accept());
        // No client came: the destructor shut the listener down while accept was waiting.
        if (client->descriptor() < 0) return;
        client->adopt();
        client->setTimeouts(2000);
        char buffer[4096];
        // The head may arrive in several parts, so reading goes on until the blank line, or until
        // the client closes or the time-out passes.
        while (request_.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = recv(client->descriptor(), buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request_.append(buffer, static_cast<size_t>(n));
        }
        // The added 1 keeps the step above zero and the number of pieces within the one asked for.
        // A 33-byte reply in 15 pieces gives 33 / 15 + 1 = 3 bytes a step, so 11 pieces.
        const size_t step = reply_.size() / static_cast<size_t>(pieces) + 1;
        for (size_t at = 0; at < reply_.size(); at += step) {
            if (client->sendAll(reply_.data() + at,
                                static_cast<int>(std::min(step, reply_.size() - at))) <= 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        }
        if (ending_ == Endless) {
            // About 1 MB a second: far below the reply cap within a deadline.
            const std::string filler(1024, 'x');
            // Ends when a send fails, which happens once the client has closed its side.
            while (client->sendAll(filler.data(), static_cast<int>(filler.size())) > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else if (ending_ == HoldOpen) {
            // Until the client closes or the listener is shut down.
            pollfd both[] = {{client->descriptor(), POLLIN, 0},
                             {listener_.descriptor(), POLLIN, 0}};
            // poll returns 0 when 5 seconds pass with no event, and the wait starts again; a
            // closing client or the listener's shutdown ends it.
            while (poll(both, 2, 5000) == 0) {
            }
        }
    }

    Socket listener_;
    int port_ = 0;
    std::string reply_;
    Ending ending_;
    std::string request_;
    std::thread thread_;
};

std::wstring address(int port, const char* path) {
    return L"http://127.0.0.1:" + std::to_wstring(port) + toWideString(path);
}

TEST(HTTPClient, ParseResponse) {
    struct Case {
        const char* reply;
        int status;
        const char* body;
    };
    // Spaces before the body are dropped. For a chunked reply the first size line goes but the
    // later chunk marks stay in the body. A missing blank line or a status that is no number gives
    // 500, with the text still returned.
    const Case cases[] = {
        {"HTTP/1.0 200 OK\r\nA: b\r\n\r\n  body", 200, "body"},
        {"HTTP/1.1 404 Not Found\r\n\r\ngone", 404, "gone"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nbody\r\n0\r\n", 200,
         "body\r\n0\r\n"},
        {"no blank line", 500, "no blank line"},
        {"HTTP/1.0 abc\r\n\r\nx", 500, "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        int status = 0;
        EXPECT_EQ(parseHTTPResponse(c.reply, status), c.body);
        EXPECT_EQ(status, c.status);
    }
    EXPECT_EQ(parseStatusCode("HTTP/1.1 301 Moved"), 301);
    // The bare status parser gives 0 where it finds no code; the 500 in the table above comes from
    // parseHTTPResponse.
    EXPECT_EQ(parseStatusCode("HTTP/1.1"), 0);
    EXPECT_EQ(cutAtBlankLine("a\r\n\r\nb"), "a");
}

TEST(HTTPClient, FetchSendsRequestLineHostAndAgent) {
    OneShotHTTPServer server("HTTP/1.0 200 OK\r\n\r\nhello");
    char* bytes = nullptr;
    int length = 0;
    ASSERT_TRUE(fetchURLOverHTTP(address(server.port(), "/a/b?c"), bytes, length, 0));
    EXPECT_EQ(std::string(bytes, static_cast<size_t>(length)), "hello");
    delete[] bytes;
    // The Host line carries no port although the server's is not 80, and the query stays in the
    // path.
    EXPECT_EQ(server.request(), "GET /a/b?c HTTP/1.0\r\nHost: 127.0.0.1\r\n"
                                "User-Agent: Arvelo Mixer\r\n\r\n");
}

TEST(HTTPClient, FetchFailures) {
    char* bytes = nullptr;
    int length = 0;
    // Neither address needs a server: the first is https, the second has no path after the host.
    EXPECT_FALSE(fetchURLOverHTTP(L"https://127.0.0.1/x", bytes, length, 0));
    EXPECT_FALSE(fetchURLOverHTTP(L"http://127.0.0.1", bytes, length, 0));
    // A 404 fails even though it has a body, and a 200 fails when its body is empty or its head
    // has no end.
    for (const char* reply : {"HTTP/1.1 404 Not Found\r\n\r\nmissing", "HTTP/1.0 200 OK\r\n\r\n",
                              "HTTP/1.0 200 OK no blank line"}) {
        SCOPED_TRACE(reply);
        OneShotHTTPServer server(reply);
        EXPECT_FALSE(fetchURLOverHTTP(address(server.port(), "/x"), bytes, length, 0));
        EXPECT_EQ(bytes, nullptr);
        EXPECT_EQ(length, 0);
    }
}

TEST(HTTPClient, LoaderReachesWebAddressesOnceInstalled) {
    OneShotHTTPServer server("HTTP/1.0 200 OK\r\n\r\n<list/>");
    // The loader reaches web addresses through a global hook, which is taken out again at the end
    // so that other tests don't inherit it.
    installURLFetcher();
    std::string text;
    EXPECT_TRUE(loadFileOrURLText(address(server.port(), "/list.xml"), text));
    EXPECT_EQ(text, "<list/>");
    setUrlFetcher(nullptr);
}

TEST(HTTPClient, ThroughAProxyTheAbsoluteAddressKeepsItsPort) {
    struct Case {
        const char* host;
        int port; // 0: the proxy's own
        const char* requestLine;
    };
    // A request meant for another host carries the full address, leaving out port 80 as the
    // default. When the target is the proxy itself, only the path is sent.
    const Case cases[] = {
        {"music.example", 8080, "GET http://music.example:8080/x HTTP/1.0\r\n"},
        {"music.example", 80, "GET http://music.example/x HTTP/1.0\r\n"},
        {"127.0.0.1", 0, "GET /x HTTP/1.0\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requestLine);
        OneShotHTTPServer proxy("HTTP/1.0 200 OK\r\n\r\nok");
        TransportScope scope(0);
        useHTTP = serverHTTPHostIsProxy = true;
        serverHTTPHost = L"127.0.0.1";
        serverHTTPPort = proxy.port();
        // Begins at the path, because the client puts the method in front and, through a proxy,
        // the scheme, host and port.
        const std::string request = "/x HTTP/1.0\r\n";
        int length = 0, status = 0;
        // The proxy's own port is known only at run time, so 0 in the table stands for it here.
        std::unique_ptr<char[]> body(
            sendHTTPRequest("GET", c.host, c.port ? c.port : proxy.port(), request.data(),
                            static_cast<int>(request.size()), nullptr, 0, length, status, 0));
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(status, 200);
        EXPECT_EQ(proxy.request(), std::string(c.requestLine) + "\r\n");
    }
}

TEST(HTTPClient, RepliesOverTheCapFail) {
    std::string reply = "HTTP/1.0 200 OK\r\n\r\n";
    // The size includes the head, so the whole reply is exactly one byte over the cap.
    reply.resize(static_cast<size_t>(maxHTTPReplyBytes) + 1, 'x');
    OneShotHTTPServer server(reply, 64);
    char* bytes = nullptr;
    int length = 0;
    EXPECT_FALSE(fetchURLOverHTTP(address(server.port(), "/big"), bytes, length, 0));
    EXPECT_EQ(bytes, nullptr);
}

TEST(HTTPClient, AReplyThatTricklesIsCutAtTheRequestDeadline) {
    TransportScope scope(0);
    requestDeadlineSeconds = 1;
    // The 33 bytes go out as 11 pieces 200 ms apart, about 2 seconds in all. Each gap is short, so
    // it is the 1-second deadline for the whole request that must end it.
    OneShotHTTPServer server("HTTP/1.0 200 OK\r\n\r\nslowly, slowly", 15, 200);
    char* bytes = nullptr;
    int length = 0;
    EXPECT_FALSE(fetchURLOverHTTP(address(server.port(), "/slow"), bytes, length, 0));
    EXPECT_EQ(bytes, nullptr);
}

// A server that never stops sending: every request ends at the deadline with
// no reply, however close to it the last bytes came.
TEST(HTTPClient, AReplyStillArrivingAtTheDeadlineIsNoReply) {
    TransportScope scope(0);
    requestDeadlineSeconds = 1;
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        // The head and the first body bytes arrive at once and are valid, yet the fetch must fail
        // and not return a part of the reply.
        OneShotHTTPServer server("HTTP/1.0 200 OK\r\n\r\nendless", 1, 0,
                                 OneShotHTTPServer::Endless);
        char* bytes = nullptr;
        int length = 0;
        EXPECT_FALSE(fetchURLOverHTTP(address(server.port(), "/endless"), bytes, length, 0));
        EXPECT_EQ(bytes, nullptr);
        // Does nothing on the expected null, and frees the buffer if the check above has failed.
        delete[] bytes;
    }
}

// A peer that goes silent without closing: the idle time-out ends the reply,
// which is complete.
TEST(HTTPClient, SilenceEndsAReplyNormally) {
    TransportScope scope(0);
    requestDeadlineSeconds = 5;
    OneShotHTTPServer server("HTTP/1.0 200 OK\r\n\r\nthen silence", 1, 0,
                             OneShotHTTPServer::HoldOpen);
    char* bytes = nullptr;
    int length = 0;
    // The last argument, 0 in the other fetches, sets the idle time-out. It has to pass well
    // before the 5-second deadline, because silence completes the reply while the deadline
    // discards it.
    ASSERT_TRUE(fetchURLOverHTTP(address(server.port(), "/quiet"), bytes, length, 300));
    EXPECT_EQ(std::string(bytes, static_cast<size_t>(length)), "then silence");
    delete[] bytes;
}

} // namespace
