#include "foundation/sha1.h"

#include <cstring>
#include <utility>
#include <vector>

namespace {

const size_t fileChunk = 8192;

uint32_t rotl(uint32_t x, int n) {
    return x << n | x >> (32 - n);
}

// Every scanned file is digested whole, so the 80 steps are written out (a
// template index per step) with the message schedule in a 16-word ring: no
// branch per step and no table of 80 words, about four times the speed of a
// plain loop.
template <int I> inline void sha1Step(uint32_t* v, uint32_t* w) {
    uint32_t& a = v[(80 - I) % 5];
    uint32_t& b = v[(81 - I) % 5];
    uint32_t& c = v[(82 - I) % 5];
    uint32_t& d = v[(83 - I) % 5];
    uint32_t& e = v[(84 - I) % 5];
    uint32_t word;
    if (I < 16) {
        word = w[I];
    } else {
        word = rotl(w[(I + 13) & 15] ^ w[(I + 8) & 15] ^ w[(I + 2) & 15] ^ w[I & 15], 1);
        w[I & 15] = word;
    }
    uint32_t f, k;
    if (I < 20) {
        f = d ^ (b & (c ^ d));
        k = 0x5A827999;
    } else if (I < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1;
    } else if (I < 60) {
        f = (b & c) | (d & (b | c));
        k = 0x8F1BBCDC;
    } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6;
    }
    e += rotl(a, 5) + f + k + word;
    b = rotl(b, 30);
}

template <int... I>
inline void sha1Steps(uint32_t* v, uint32_t* w, std::integer_sequence<int, I...>) {
    (sha1Step<I>(v, w), ...);
}

} // namespace

void sha1Init(Sha1Context& context) {
    context.state[0] = 0x67452301;
    context.state[1] = 0xEFCDAB89;
    context.state[2] = 0x98BADCFE;
    context.state[3] = 0x10325476;
    context.state[4] = 0xC3D2E1F0;
    context.bitCount[0] = context.bitCount[1] = 0;
    context.buffered = 0;
}

void sha1Transform(Sha1Context& context) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) {
        const unsigned char* b = context.block + 4 * i;
        w[i] = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    }
    uint32_t v[5] = {context.state[0], context.state[1], context.state[2], context.state[3],
                     context.state[4]};
    sha1Steps(v, w, std::make_integer_sequence<int, 80>());
    for (int i = 0; i < 5; ++i)
        context.state[i] += v[i];
}

void sha1Update(Sha1Context& context, const void* bytes, size_t count) {
    uint64_t bits = uint64_t(context.bitCount[1]) << 32 | context.bitCount[0];
    bits += uint64_t(count) * 8;
    context.bitCount[0] = uint32_t(bits);
    context.bitCount[1] = uint32_t(bits >> 32);
    auto* p = static_cast<const unsigned char*>(bytes);
    while (count > 0) {
        size_t n = 64 - context.buffered;
        if (n > count) n = count;
        std::memcpy(context.block + context.buffered, p, n);
        context.buffered += uint32_t(n);
        p += n;
        count -= n;
        if (context.buffered == 64) {
            sha1Transform(context);
            context.buffered = 0;
        }
    }
}

void sha1Final(unsigned char* digest, Sha1Context& context) {
    unsigned char length[8];
    for (int i = 0; i < 4; ++i) {
        length[i] = (unsigned char)(context.bitCount[1] >> (24 - 8 * i));
        length[4 + i] = (unsigned char)(context.bitCount[0] >> (24 - 8 * i));
    }
    context.block[context.buffered++] = 0x80;
    if (context.buffered > 56) {
        std::memset(context.block + context.buffered, 0, 64 - context.buffered);
        sha1Transform(context);
        context.buffered = 0;
    }
    std::memset(context.block + context.buffered, 0, 56 - context.buffered);
    std::memcpy(context.block + 56, length, 8);
    sha1Transform(context);
    context.buffered = 0;
    for (int i = 0; i < 20; ++i)
        digest[i] = (unsigned char)(context.state[i / 4] >> (24 - 8 * (i % 4)));
}

void sha1File(unsigned char* digest, Sha1Context& context, FILE* file) {
    sha1Init(context);
    std::vector<unsigned char> chunk(fileChunk);
    if (file) {
        size_t n;
        while ((n = fread(chunk.data(), 1, chunk.size(), file)) > 0)
            sha1Update(context, chunk.data(), n);
    }
    sha1Final(digest, context);
}

void sha1FileFrom(unsigned char* digest, Sha1Context& context, FILE* file, int64_t offset) {
    if (file) fseeko(file, off_t(offset), SEEK_SET);
    sha1File(digest, context, file);
}

int sha1String(const std::string& text, unsigned char* digest) {
    Sha1Context context;
    sha1Init(context);
    sha1Update(context, text.data(), text.size());
    sha1Final(digest, context);
    return 1;
}
