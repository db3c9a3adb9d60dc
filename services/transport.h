#pragma once
// The one road of every identification exchange: direct over a persistent
// TCP connection (each reply behind a 4-byte length), or as HTTP/1.0 GETs of
// "/proxy/index.jsp?" with the message in base64, optionally through a proxy;
// one fallback from a failed direct exchange to HTTP. Replies are new[]
// arrays that belong to the caller (delete[]).

#include <functional>
#include <string>

class Socket;

// One exchange at a time; null when nothing usable came back.
unsigned char* sendRequest(const unsigned char* bytes, int length, int& replyLength);
// One attempt in the current mode; only sendRequest calls it.
unsigned char* exchangeWithServer(const unsigned char* bytes, int length, int& replyLength);

// The persistent direct connection, or null (HTTP mode, within the retry gap
// after a failed attempt unless forced, or no connection).
Socket* openServerConnection(bool force);
// Runs the close hook (queued feedback goes out), then drops the direct
// connection and lifts the retry gap.
void closeServerConnection();
// What closeServerConnection runs first; the feedback queue installs itself.
void setServerCloseHook(std::function<void()> hook);

// "host" or "host:port"; an open connection stays open.
void setServerAddress(const char* address);
// With a host HTTP mode goes on; an empty host turns it off and keeps the rest.
void setHTTPServer(const std::wstring& host, int port);
// An empty user switches the proxy authorization off.
void setProxyCredentials(const std::wstring& user, const std::wstring& password);
void disableServerFallback();
void resetConnectionRetry();
void notifyServerSwitched();

// The HTTP request text of a message (exposed for tests).
std::string buildProxyRequest(const unsigned char* bytes, int length, bool forLog);

// Closes the connection without the hook and puts the transport state back
// as at start (tests).
void resetTransport();
