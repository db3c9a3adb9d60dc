#include "services/transport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "foundation/base64.h"
#include "foundation/failure_notices.h"
#include "library/model/server_listener.h"
#include "library/records/engine_listener.h"
#include "services/client_key.h"
#include "services/server_messages.h"
#include "services/socket.h"
#include "standin_fixture.h"

namespace {

std::vector<unsigned char> updateRequest() {
    BufferDataOutput out;
    writeUpdateRequest(out);
    return out.bytes();
}

// A reply when one came; its length in length.
bool exchange(int& length) {
    const std::vector<unsigned char> request = updateRequest();
    // The reply buffer is owned here and freed on return, so callers learn only whether one came
    // and how long it was. An empty reply is a non-null pointer with length 0 and still counts as
    // a reply.
    std::unique_ptr<unsigned char[]> reply(
        sendRequest(request.data(), static_cast<int>(request.size()), length));
    return reply != nullptr;
}

// Binding to port 0 lets the system pick a free port, and getsockname reads back which one. The
// probe never listens and is gone on return, so a connect to that port is refused until a test
// starts a server there.
int unusedPort() {
    Socket probe;
    probe.create();
    sockaddr_in address = makeAnyAddress(0);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    probe.bind(address);
    socklen_t size = sizeof address;
    getsockname(probe.descriptor(), reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

// Counts the calls that tell the host about a switch of server, so a test can require exactly one
// or none.
struct SwitchCounter : Tonvale::EngineListener {
    int switched = 0;
    void serverSwitched() override { ++switched; }
};

TEST(Transport, RefusedConnectBlocksNewAttemptsForTheRetryGap) {
    const int port = unusedPort();
    TransportScope scope(port);
    int length = 0;
    EXPECT_FALSE(exchange(length)); // refused
    StandinServer server({}, port);
    // The server has to sit on the very port that refused before; only then does the next failure
    // come from the retry gap and not from a missing server.
    ASSERT_EQ(server.port(), port);
    EXPECT_FALSE(exchange(length)); // within the gap: no attempt at all
    EXPECT_TRUE(server.records().empty());
    // Ends the gap at once, so the test need not wait for it to pass.
    resetConnectionRetry();
    EXPECT_TRUE(exchange(length));
    EXPECT_EQ(server.records().size(), 1u);
}

TEST(Transport, SettableRetryGap) {
    const int port = unusedPort();
    TransportScope scope(port);
    // With a gap of zero the second exchange may connect straight after the refusal, without a
    // call to resetConnectionRetry.
    connectRetryGapSeconds = 0;
    int length = 0;
    EXPECT_FALSE(exchange(length));
    StandinServer server({}, port);
    EXPECT_TRUE(exchange(length));
}

// The fault hits only the first request. The retry gap follows a refused connect, not a broken
// exchange, so the second request opens connection 2 at once and the third reuses it.
TEST(Transport, FailedExchangeDropsTheConnectionAndTheNextReconnectsAtOnce) {
    StandinServer server({"--fault", "close@1"});
    TransportScope scope(server.port());
    int length = 0;
    EXPECT_FALSE(exchange(length));
    EXPECT_TRUE(exchange(length));
    EXPECT_TRUE(exchange(length));
    const std::vector<std::string> records = server.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(jsonValue(records[1], "connection"), "2");
    EXPECT_EQ(jsonValue(records[2], "connection"), "2"); // persistent
}

// What the failure notices printed while the object lived.
class NoticeCapture {
public:
    // Earlier failures are forgotten first; otherwise the first failure in a test could be taken
    // for a repeat and merely counted.
    NoticeCapture() : file_(std::tmpfile()) {
        resetFailureNotices();
        setFailureNoticeStream(file_);
    }
    // The notices are turned away from the file before it is closed, so a later failure cannot
    // write to a closed stream.
    ~NoticeCapture() {
        setFailureNoticeStream(nullptr);
        resetFailureNotices();
        std::fclose(file_);
    }
    // Reads back the stream the notices write to; the rewind is also what C requires between
    // writing and reading. The character is kept as an int so that EOF stays distinct from every
    // byte value.
    std::string text() {
        std::fflush(file_);
        std::rewind(file_);
        std::string out;
        for (int c; (c = std::fgetc(file_)) != EOF;)
            out += static_cast<char>(c);
        return out;
    }

private:
    FILE* file_;
};

TEST(Transport, ASilentServerIsToldAsATimeOutWithItsAddress) {
    StandinServer server({"--fault", "stall", "--stall-seconds", "4"});
    TransportScope scope(server.port());
    NoticeCapture notices;
    int length = 0;
    EXPECT_FALSE(exchange(length));
    EXPECT_FALSE(exchange(length));
    // Has the counted repeat printed now, before the text is read.
    reportFurtherFailures();
    const std::string text = notices.text();
    const std::string address = "127.0.0.1:" + std::to_string(server.port());
    EXPECT_NE(text.find("identification server " + address + ": time-out"), std::string::npos)
        << text;
    // The second one is counted, not told again.
    EXPECT_NE(text.find("1 further failure of this kind"), std::string::npos) << text;
}

// In the first case 2 seconds of silence exceed the 1 second socket time-out. In the second each
// gap is only 0.3 seconds, so that limit keeps starting anew and the 3 second deadline ends the
// exchange after about ten bytes.
TEST(Transport, EachTimeOutNamesTheLimitThatRanOut) {
    struct Case {
        const char* what;
        std::vector<std::string> server;
        std::string why;
    };
    // The socket time-out is 1 s, the request deadline 3 s.
    const Case cases[] = {
        {"a reply after 2 s of silence",
         {"--fault", "late", "--stall-seconds", "2"},
         "time-out: no answer within 1 s before its answer"},
        {"a reply one byte every 0.3 s",
         {"--fault", "drip", "--drip-seconds", "0.3", "--stall-seconds", "10"},
         "time-out: no complete answer within 3 s in the middle of its answer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StandinServer server(c.server);
        TransportScope scope(server.port());
        requestDeadlineSeconds = 3;
        // A new capture in each round resets the notices, so the second case's time-out is told in
        // full and not counted as a repeat of the first.
        NoticeCapture notices;
        int length = 0;
        EXPECT_FALSE(exchange(length));
        const std::string text = notices.text();
        EXPECT_NE(text.find("identification server 127.0.0.1:" + std::to_string(server.port()) +
                            ": " + c.why),
                  std::string::npos)
            << text;
        // The connection is dropped: the next exchange starts afresh.
        EXPECT_EQ(server.records().size(), 1u);
    }
}

// With the server on port 40000, say, the transport is given 105536, whose low 16 bits are 40000
// again. A wrapped port would therefore reach the server and leave a record.
TEST(Transport, APortOutOfRangeIsRefusedNotWrapped) {
    StandinServer server;
    // Cut to 16 bits this would be the server's own port.
    TransportScope scope(server.port() + 65536);
    NoticeCapture notices;
    int length = 0;
    EXPECT_FALSE(exchange(length));
    EXPECT_TRUE(server.records().empty());
    const std::string text = notices.text();
    EXPECT_NE(text.find("identification server 127.0.0.1:" + std::to_string(server.port() + 65536) +
                        ": port out of range"),
              std::string::npos)
        << text;
}

// Tries both ends of the range and the values just outside them. The two functions refuse
// differently: makeSocketAddress returns false, while makeAnyAddress throws.
TEST(SocketAddress, PortsOutsideSixteenBitsAreRefused) {
    const struct {
        int port;
        bool made;
    } cases[] = {{0, true}, {1, true}, {65535, true}, {65536, false}, {99999, false}, {-1, false}};
    for (const auto& c : cases) {
        sockaddr_in address;
        EXPECT_EQ(makeSocketAddress("127.0.0.1", c.port, address), c.made) << c.port;
        if (c.made) {
            EXPECT_EQ(ntohs(address.sin_port), c.port);
            EXPECT_NO_THROW(makeAnyAddress(c.port));
        } else {
            EXPECT_ANY_THROW(makeAnyAddress(c.port)) << c.port;
        }
    }
}

TEST(Transport, ZeroLengthDirectReplyIsAnEmptyReply) {
    StandinServer server({"--fault", "zero-length"});
    TransportScope scope(server.port());
    // Starts at -1 so that the 0 below must have been written by the exchange.
    int length = -1;
    EXPECT_TRUE(exchange(length));
    EXPECT_EQ(length, 0);
}

// The direct port refuses in both rounds, and only the HTTP port differs. The permission to fall
// back is used up either way, but the switch to HTTP, the stored host and the call to the listener
// happen only when the HTTP server answers.
TEST(Transport, FallbackToHTTPOnceAndTellsTheHost) {
    StandinServer server;
    for (bool reachable : {true, false}) {
        SCOPED_TRACE(reachable);
        TransportScope scope(unusedPort());
        SwitchCounter listener;
        Tonvale::setServerListener(&listener);
        serverFallbackAllowed = true;
        defaultServerHTTPPort = reachable ? server.port() : unusedPort();
        int length = 0;
        EXPECT_EQ(exchange(length), reachable);
        EXPECT_FALSE(serverFallbackAllowed);
        EXPECT_EQ(useHTTP, reachable);
        EXPECT_EQ(listener.switched, reachable ? 1 : 0);
        EXPECT_EQ(serverHTTPHost, reachable ? L"127.0.0.1" : L"");
        EXPECT_EQ(exchange(length), reachable); // no second fallback
        // The listener is a local of this round, so it has to be unregistered before it goes out
        // of scope.
        Tonvale::setServerListener(nullptr);
    }
    const std::vector<std::string> records = server.records();
    // Both records come from the reachable round: the exchange that fell back and the next one,
    // which went by HTTP from the start.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(jsonValue(records[0], "transport"), "\"http\"");
}

TEST(Transport, HTTPModeThroughAProxyWithCredentials) {
    StandinServer server({"--expect-proxy-auth", "user:secret"});
    TransportScope scope(server.port());
    // The identification host differs from the HTTP host set next, which makes the latter a proxy.
    // The request line then carries the absolute address, and the Host header still names
    // id.example.
    serverHost = defaultServerHost = "id.example";
    setHTTPServer(L"127.0.0.1", server.port());
    EXPECT_TRUE(serverHTTPHostIsProxy);
    setProxyCredentials(L"user", L"secret");
    int length = 0;
    EXPECT_TRUE(exchange(length));
    const std::vector<std::string> records = server.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(jsonValue(records[0], "form"), "\"absolute\"");
    EXPECT_EQ(jsonValue(records[0], "host"), "\"id.example\"");
    EXPECT_EQ(jsonValue(records[0], "ok"), "true");
}

// Only builds text, so port 0 is never used. Bytes 1, 2, 3 are AQID in base64. The first form has
// a bare path; the second has the full address with the log option ahead of the request. An empty
// password still leaves the colon, so "u:" is encoded as dTo=.
TEST(Transport, RequestLineForms) {
    TransportScope scope(0);
    const unsigned char bytes[] = {1, 2, 3};
    serverHost = "id.example";
    serverHTTPHost = L"id.example";
    serverHTTPPort = 80;
    EXPECT_EQ(buildProxyRequest(bytes, 3, false),
              "GET /proxy/index.jsp?REQUEST=AQID HTTP/1.0\r\nHost: id.example\r\n\r\n");
    serverHTTPPort = 8080;
    connectionLogEnabled = true;
    proxyAuthEnabled = true;
    proxyUser = L"u";
    proxyPassword = L"";
    EXPECT_EQ(buildProxyRequest(bytes, 3, false),
              "GET http://id.example/proxy/index.jsp?LOG=1&REQUEST=AQID HTTP/1.0\r\n"
              "Host: id.example\r\nProxy-Authorization: Basic dTo=\r\n\r\n");
}

TEST(Transport, ConnectionLogNeverHoldsKeyOrPassword) {
    StandinServer server;
    TransportScope scope(server.port());
    ScratchFolder folder;
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    // The log is written to the current folder, so the test moves into a scratch folder and
    // returns once the log is read.
    ASSERT_EQ(chdir(folder.path().c_str()), 0);
    ASSERT_TRUE(setClientKey("0123456789abcdef0123456789abcdef", 1));
    connectionLogEnabled = true;
    int length = 0;
    EXPECT_TRUE(exchange(length)); // direct
    setHTTPServer(L"127.0.0.1", server.port());
    setProxyCredentials(L"user", L"hunter2");
    EXPECT_TRUE(exchange(length)); // HTTP
    const std::string log = readFile(folder / "connection.txt");
    ASSERT_EQ(chdir(previous), 0);
    setClientKey(nullptr, 0);

    const std::string password = base64Encode("user:hunter2", 12);
    EXPECT_EQ(log.find(password), std::string::npos);
    // The marker and the two headings show that both exchanges were logged, so the missing
    // password is not just the result of an empty log.
    EXPECT_NE(log.find("[redacted]"), std::string::npos);
    EXPECT_NE(log.find("SEND DATA - DIRECT CONNECTION"), std::string::npos);
    EXPECT_NE(log.find("SEND DATA - USING PROXY"), std::string::npos);
    // No base64 run of the request as sent reaches the log.
    const std::vector<unsigned char> request = updateRequest();
    EXPECT_EQ(log.find(base64Encode(request.data(), static_cast<int>(request.size()))),
              std::string::npos);
}

// Four threads send five requests each over the one shared transport. Not all 20 have to be
// answered, but the server must have recorded as many as were. Bytes of two requests mixed on the
// connection would show up as a protocol error.
TEST(Transport, ConcurrentCallersNeverInterleave) {
    StandinServer server;
    TransportScope scope(server.port());
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&answered] {
            for (int i = 0; i < 5; ++i) {
                int length = 0;
                if (exchange(length)) ++answered;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    const std::vector<std::string> records = server.records();
    EXPECT_EQ(records.size(), static_cast<size_t>(answered.load()));
    for (const std::string& record : records)
        EXPECT_EQ(jsonValue(record, "protocol_error"), "null");
}

TEST(Transport, ServerAddressWithAndWithoutPort) {
    TransportScope scope(0);
    // An address without a port leaves this value alone, while one with a port, such as the second
    // below, replaces both host and port.
    serverPort = 10001;
    setServerAddress("id.example");
    EXPECT_EQ(serverHost, "id.example");
    EXPECT_EQ(serverPort, 10001);
    setServerAddress("other.example:8000");
    EXPECT_EQ(serverHost, "other.example");
    EXPECT_EQ(serverPort, 8000);
}

} // namespace
