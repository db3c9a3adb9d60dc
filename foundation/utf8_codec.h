#pragma once
// The one conversion between narrow text (UTF-8) and wide text (UTF-32) used at
// every border with the operating system. A byte that does not start or
// continue a well-formed UTF-8 sequence becomes U+DC80..U+DCFF (U+DC00 + byte), and such a
// character becomes that byte again, so any Linux file name survives the trip
// to wide text and back byte for byte, whatever the locale says.

#include <cstddef>
#include <string>

// A 16-bit unit of UTF-16 text, in machine byte order.
using Utf16Unit = char16_t;

// Narrow (UTF-8, possibly malformed) to wide.
std::wstring utf8Decode(const char* bytes, size_t length);
inline std::wstring utf8Decode(const std::string& s) {
    return utf8Decode(s.data(), s.size());
}

// Wide to narrow. Characters U+DC80..U+DCFF become the single byte they stand
// for; other values that UTF-8 cannot carry (other surrogates, values above
// U+10FFFF) become U+FFFD.
std::string utf8Encode(const wchar_t* text, size_t length);
inline std::string utf8Encode(const std::wstring& s) {
    return utf8Encode(s.data(), s.size());
}
