/*
 * Encodes and decodes percent-escaped text byte by byte, without regard to character boundaries.
 * Both encoders share one routine and differ only in how they write a space; the wide variant goes
 * through the narrow form and back.
 */
#include "foundation/url_encoding.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/platform_layer.h"

const char uriUnreservedChars[] =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_.!~*'()";

namespace {

bool isUnreserved(unsigned char c) {
    // The terminator is kept out of the set twice, by the zero test and by the shortened length,
    // so a zero byte is escaped as "%00".
    return c != 0 && std::memchr(uriUnreservedChars, c, sizeof uriUnreservedChars - 1) != nullptr;
}

std::string percentEncode(const std::string& text, bool spaceAsPlus) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (isUnreserved(c)) {
            out += char(c);
        } else if (c == ' ' && spaceAsPlus) {
            out += '+';
        } else {
            // Room for '%', two digits and the terminator; the unsigned loop variable keeps the
            // value within two digits.
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02x", unsigned(c));
            out += escape;
        }
    }
    return out;
}

} // namespace

std::string urlEncode(const std::string& text) {
    return percentEncode(text, true);
}

std::string urlEscape(const std::string& text) {
    return percentEncode(text, false);
}

std::wstring urlEncodeWide(const wchar_t* text) {
    return toWideString(urlEncode(toNarrowStringOrEmpty(text)));
}

std::string urlDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            // An escape cut off by the end, as in "a%4", is copied literally.
            out += ' ';
        } else if (c == '%' && i + 2 < text.size()) {
            char digits[3] = {text[i + 1], text[i + 2], 0};
            // Conversion stops at the first non-hex character: "%4g" gives byte 4 and "%zz" byte
            // 0, and both characters are consumed anyway.
            out += char(std::strtol(digits, nullptr, 16) & 0xFF);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}
