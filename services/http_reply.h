#pragma once
// Receiving a whole HTTP reply, shared by the HTTP client and the HTTP mode
// of the transport.

#include <string>

class Socket;

enum class HTTPReceiveResult { Complete, TooLarge, PastDeadline };

// Receives chunks of up to chunkSize bytes until the peer closes, an error
// occurs or idleMs (above 0) pass in silence; with stopAtZero each chunk is
// taken up to its first zero byte. The whole request is bounded by
// requestDeadlineSeconds and the text by maxHTTPReplyBytes.
HTTPReceiveResult receiveHTTPReply(Socket& socket, std::string& reply, int chunkSize,
                                   bool stopAtZero, int idleMs);
// Logs the failure and answers true for anything but Complete.
bool reportReceiveFailure(HTTPReceiveResult result);

// Resolves the host, connects with idleMs (above 0) as the socket time-outs,
// sends text, and receives the whole reply. The request dump and the reply go
// to the connection log when it is on and dump is not empty. False, with the
// log line, when no connection was made or the reply broke its limits.
bool runHTTPExchange(const std::string& host, int port, const std::string& text,
                     const std::string& dump, int chunkSize, bool stopAtZero, int idleMs,
                     std::string& reply);
