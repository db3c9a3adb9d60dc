#pragma once
// A small HTTP/1.0 client over Socket that honours the services' proxy
// settings, and the reply parsing the HTTP mode of the transport shares.
// Arrays handed out here are new[] and belong to the caller (delete[]).

#include <string>

#include "services/service_settings.h"

// The whole raw reply text of one HTTP request may not exceed this: enough
// for a base64 body that decodes to the largest accepted reply.
constexpr int maxHTTPReplyBytes = maxReplyBytes / 3 * 4 + 65536;

// Status: 500 unless the text starts "HTTP/1." and a digit follows its first
// blank. Body: after the first blank line (the chunk-size line dropped for a
// chunked reply), leading white space removed; the whole text without one.
std::string parseHTTPResponse(const std::string& reply, int& status);

// Sends method + request text (the rest of the request line and its header
// lines), the proxy authorization when enabled, a blank line and the body.
// timeoutMs: 0 the default socket time-out, negative none. Returns the reply
// body, or null (outLength 0) when nothing came, the reply had no blank line
// or an empty body, or the reply exceeded its limits. outStatus is written
// only when a reply was read.
char* sendHTTPRequest(const char* method, const std::string& host, int port, const char* request,
                      int requestLength, const char* body, int bodyLength, int& outLength,
                      int& outStatus, int timeoutMs);

// A whole "http://host[:port]/path" resource with status 200 and at least one
// byte. False for any other scheme (without touching the network), for an
// address without a path, and for every failure.
bool fetchURLOverHTTP(const std::wstring& address, char*& bytes, int& length, int timeoutMs);
bool fetchURLText(const std::wstring& address, std::string& text);
// Lets the foundation's fetchURL (and so the file-or-address loader) reach
// web addresses through this client.
void installURLFetcher();

// "Proxy-Authorization: Basic " + base64 of user:password + "\r\n".
std::string proxyAuthorizationLine();

// Sends text unchanged and answers the parsed body, "" on any failure.
std::string sendRawHTTP(const std::string& host, int port, const std::string& text);
// The number between the first and the second blank; 0 without two blanks.
int parseStatusCode(const std::string& statusLine);
// The text up to the first "\r\n\r\n", all of it when there is none.
std::string cutAtBlankLine(const std::string& text);
