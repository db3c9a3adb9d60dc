#pragma once
// Process-wide settings of the identification services and the other web
// services: set by the host or the tool before exchanges run. The built-in
// addresses are defaults only; tests and demos point them at 127.0.0.1.

#include <string>

// The identification service's built-in host: the initial serverHost and the
// target of the HTTP fallback.
extern std::string defaultServerHost;
// The HTTP port the fallback reaches that host on, 80.
extern int defaultServerHTTPPort;

extern std::string serverHost; // direct mode; Host header and absolute URL in HTTP mode
extern int serverPort;         // 10001
extern bool useHTTP;
extern std::wstring serverHTTPHost; // empty: none
extern int serverHTTPPort;          // 80
extern bool serverHTTPHostIsProxy;
extern bool proxyAuthEnabled;
extern std::wstring proxyUser;
extern std::wstring proxyPassword;
extern bool serverFallbackAllowed; // true
extern int connectTimeoutSeconds;  // 60
extern bool connectionLogEnabled;  // dumps to "connection.txt"; LOG=1 in HTTP mode

// Receive and send time-out of every socket of the services, 30000 ms.
extern int socketTimeoutMilliseconds;
// After a failed connect no new direct connection is tried for this long
// (300 s); a close of the connection lifts it.
extern int connectRetryGapSeconds;
// One exchange or HTTP request as a whole never takes longer than this
// (60 s), however slowly the peer trickles its bytes.
extern int requestDeadlineSeconds;
// Largest reply body accepted from any peer, 16 MiB.
constexpr int maxReplyBytes = 16 * 1024 * 1024;

// Endpoints of the other web services.
extern std::string catalogHost;
extern int catalogPort; // 443, spoken to in plain HTTP/1.0
extern std::string catalogClientId;
// The track metadata service: a plain endpoint (port 80) and one on the
// secure port (443), both spoken to in plain HTTP/1.0.
extern std::string trackServiceHost;
extern int trackServicePort;
extern std::string trackServiceSecureHost;
extern int trackServiceSecurePort;

// Puts every setting above back to its default (tests).
void resetServiceSettings();
