#pragma once
// The service key every request header carries, and the redaction of it (and
// of the proxy password) wherever a request is dumped.

#include <cstdint>
#include <string>

constexpr int clientKeySize = 16;

// 32 hexadecimal digits; the first digit of each pair is the LOW nibble of its
// byte ("1f" gives 0xF1). keyType 0 clears the key and answers true; a bad
// text leaves no key installed (type 0) and answers false.
bool setClientKey(const char* text, int keyType);
int getClientKeyType();
// The installed 16 bytes (zeros without a key).
const uint8_t* getClientKey();

// The message bytes as base64 for a dump, with every run of the installed
// key replaced by "[redacted]".
std::string redactedRequestDump(const unsigned char* bytes, int length);
// A request text for a dump: the Proxy-Authorization value redacted, and with
// withholdMessage also the base64 message after "REQUEST=".
std::string redactedRequestText(const std::string& text, bool withholdMessage);

// Appends text and a line break to "connection.txt" in the current folder;
// nothing when it cannot be opened. Callers pass redacted texts only.
void logConnection(const std::string& text);
