/*
 * Converts bytes to padded base64 text and back. Encoding looks up each 6-bit value in the
 * alphabet; decoding uses the reverse table, checks the whole text first, then overwrites it with
 * 6-bit values and packs these into a new array.
 */
#include "foundation/base64.h"

#include <array>

namespace {

const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Cannot clash with a decoded value, since those run from 0 to 63.
const unsigned char notInAlphabet = 0xFF;

// Built once, thread-safely, on first use.
const std::array<unsigned char, 256>& decodingTable() {
    static const std::array<unsigned char, 256> table = [] {
        std::array<unsigned char, 256> t;
        t.fill(notInAlphabet);
        for (int i = 0; i < 64; ++i)
            t[(unsigned char)alphabet[i]] = (unsigned char)i;
        return t;
    }();
    return table;
}

} // namespace

std::string base64Encode(const void* bytes, int count) {
    std::string out;
    if (!bytes || count <= 0) return out;
    auto* b = static_cast<const unsigned char*>(bytes);
    // Four characters for each group of three bytes begun: 4 bytes need 8.
    out.reserve(size_t((count + 2) / 3) * 4);
    for (int i = 0; i < count; i += 3) {
        int real = count - i < 3 ? count - i : 3;
        // Missing bytes stay zero bits: the single byte 77 gives the values 19 and 16, then two
        // pads, "TQ==".
        unsigned group = unsigned(b[i]) << 16;
        if (real > 1) group |= unsigned(b[i + 1]) << 8;
        if (real > 2) group |= b[i + 2];
        out += alphabet[group >> 18 & 63];
        out += alphabet[group >> 12 & 63];
        out += real > 1 ? alphabet[group >> 6 & 63] : '=';
        out += real > 2 ? alphabet[group & 63] : '=';
    }
    return out;
}

// The caller owns the returned array and frees it with delete[]. Null means the text was refused
// and is still unchanged; a count of 0 gives an empty array, not null.
unsigned char* base64Decode(char* text, int count, int& outCount) {
    outCount = 0;
    if (!text || count < 0 || count % 4 != 0) return nullptr;
    const auto& table = decodingTable();
    int padding = 0;
    while (padding < count && text[count - 1 - padding] == '=')
        ++padding;
    if (padding > 2) return nullptr;
    // An '=' before the final padding is refused here too, as it is not in the alphabet.
    for (int i = 0; i < count - padding; ++i)
        if (table[(unsigned char)text[i]] == notInAlphabet) return nullptr;

    // Three bytes per group less the padding: 8 characters with one '=' give 8 - 1 - 2 = 5.
    int length = count - padding - count / 4;
    auto* out = new unsigned char[length > 0 ? length : 0];
    // In place, as callers expect: the text now holds 6-bit values.
    for (int i = 0; i < count; ++i) {
        unsigned char v = table[(unsigned char)text[i]];
        text[i] = char(v == notInAlphabet ? 0 : v);
    }
    auto* t = reinterpret_cast<unsigned char*>(text);
    int o = 0, i = 0;
    // Writes whole groups only. For length 5 it runs once and leaves two bytes to the tail below;
    // the signed length keeps the test false at 0.
    while (o < length - 2) {
        out[o++] = (unsigned char)(t[i] * 4 + t[i + 1] / 16);
        out[o++] = (unsigned char)((t[i + 1] % 16) * 16 + t[i + 2] / 4);
        out[o++] = (unsigned char)((t[i + 2] % 4) * 64 + t[i + 3]);
        i += 4;
    }
    if (o < length) {
        out[o++] = (unsigned char)(t[i] * 4 + t[i + 1] / 16);
        if (o < length) out[o++] = (unsigned char)((t[i + 1] % 16) * 16 + t[i + 2] / 4);
    }
    outCount = length;
    return out;
}
