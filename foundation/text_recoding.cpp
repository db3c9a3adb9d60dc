/*
 * Turns zero-terminated 8-bit text into UTF-8. Both public functions hand one shared encoder a
 * mapping from byte to code point, and the encoder writes one, two or three bytes for each result.
 */
#include "foundation/text_recoding.h"

#include <cstring>

namespace {

// Bytes 0x80..0x9F; the five the code page leaves open map to themselves.
const unsigned short cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Every byte of a single-byte code page is one code point below U+10000.
template <class CodePoint> std::string recodeToUtf8(const char* text, CodePoint codePoint) {
    if (!text) return std::string();
    std::string out;
    const size_t length = std::strlen(text);
    out.reserve(length + length / 10);
    // Reading as unsigned char keeps bytes from 0x80 up positive, which the cp1252High index c -
    // 0x80 relies on.
    for (const unsigned char* p = (const unsigned char*)text; *p; ++p) {
        const unsigned c = codePoint(*p);
        if (c < 0x80) {
            out += char(c);
        } else if (c <= 0x7FF) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else {
            // Byte 0x80 of cp1252 maps to 0x20AC and is written as E2 82 AC. Latin-1 stays in the
            // shorter forms: 0xE9 becomes C3 A9.
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

} // namespace

std::string cp1252ToUtf8(const char* text) {
    return recodeToUtf8(
        text, [](unsigned c) { return c >= 0x80 && c < 0xA0 ? cp1252High[c - 0x80] : c; });
}

std::string latin1ToUtf8(const char* text) {
    return recodeToUtf8(text, [](unsigned c) { return c; });
}
