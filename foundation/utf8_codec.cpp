/*
 * Converts between UTF-8 bytes and wide text without losing malformed input. Decoding turns each
 * byte that is not part of a well-formed sequence into a reserved surrogate value, and encoding
 * turns that value back into the byte, so decoding and then encoding restores the original bytes.
 */
#include "foundation/utf8_codec.h"

namespace {

// Byte b (0x80..0xFF) that does not decode is kept as U+DC00 + b, in U+DC80..U+DCFF.
constexpr wchar_t kEscapeBase = 0xDC00;

// Length of the well-formed sequence starting at p (1..4), or 0 when the
// bytes there are not one (overlong, surrogate, above U+10FFFF, cut short).
size_t wellFormedLength(const unsigned char* p, size_t left, char32_t& value) {
    unsigned char b = p[0];
    if (b < 0x80) {
        value = b;
        return 1;
    }
    size_t n;
    char32_t v;
    // Bounds for the second byte only; certain leads tighten them to shut out overlong forms,
    // surrogates and values above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
        v = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        v = b & 0x0F;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        v = b & 0x07;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // Checked before any further byte is read, so a sequence cut off by the end is never read past
    // it.
    if (left < n) return 0;
    for (size_t i = 1; i < n; ++i) {
        unsigned char c = p[i];
        if (i == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) return 0;
        // E2 82 AC: 2, then 0x82, then 0x20AC.
        v = (v << 6) | (c & 0x3F);
    }
    value = v;
    return n;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

std::wstring utf8Decode(const char* bytes, size_t length) {
    std::wstring out;
    out.reserve(length);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    size_t i = 0;
    while (i < length) {
        char32_t value;
        size_t n = wellFormedLength(p + i, length - i, value);
        if (n == 0) {
            // Only one byte is consumed, so decoding resumes at the very next one: E2 82 41 gives
            // U+DCE2, U+DC82 and "A". ASCII always decodes, so the byte here is at least 0x80.
            out += static_cast<wchar_t>(kEscapeBase + p[i]);
            ++i;
        } else {
            out += static_cast<wchar_t>(value);
            i += n;
        }
    }
    return out;
}

std::string utf8Encode(const wchar_t* text, size_t length) {
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        auto c = static_cast<char32_t>(text[i]);
        // Must come before the general surrogate test, whose range includes these values;
        // otherwise kept bytes would turn into U+FFFD.
        if (c >= 0xDC80 && c <= 0xDCFF) {
            out += static_cast<char>(c - kEscapeBase);
        } else if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
            appendUtf8(out, 0xFFFD);
        } else {
            appendUtf8(out, c);
        }
    }
    return out;
}
