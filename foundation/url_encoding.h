#pragma once
// Percent-encoding for query strings of the web services.

#include <string>

// The unreserved characters of RFC 2396; encoding keeps exactly these bytes.
extern const char uriUnreservedChars[];

// Form encoding: space as '+', other bytes as "%xx" (lower-case hex).
std::string urlEncode(const std::string& text);
// As urlEncode, but a space becomes "%20".
std::string urlEscape(const std::string& text);
// urlEncode of the text's narrow form; null gives "".
std::wstring urlEncodeWide(const wchar_t* text);
// '+' to space, "%xx" to its byte; malformed escapes decode as far as their
// digits go.
std::string urlDecode(const std::string& text);
