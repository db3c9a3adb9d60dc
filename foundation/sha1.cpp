/*
 * Computes SHA-1 digests of memory, strings and open files. A digest runs through sha1Init, then
 * sha1Update as often as needed, then sha1Final, all on one context that carries the chaining
 * words, the bit count and the bytes still short of a full block. Runs of whole blocks take the
 * processor's SHA instructions where present, while blocks gathered in the context's buffer take
 * the portable steps. Both advance the same state words, so they can alternate within one digest.
 * A finished context needs sha1Init before it is used again.
 */
#include "foundation/sha1.h"

#include <cstring>
#include <utility>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#include <immintrin.h>
#define SHA1_EXTENSIONS 1
#endif

namespace {

// 128 blocks of 64 bytes, so a full read is compressed straight from the chunk without passing
// through the context's buffer.
const size_t fileChunk = 8192;

// n must be 1 to 31, since a shift by 32 is undefined; the steps use 1, 5 and 30.
uint32_t rotl(uint32_t x, int n) {
    return x << n | x >> (32 - n);
}

// Every scanned file is digested whole, so the 80 steps are written out (a
// template index per step) with the message schedule in a 16-word ring: no
// branch per step and no table of 80 words, about four times the speed of a
// plain loop.
template <int I> inline void sha1Step(uint32_t* v, uint32_t* w) {
    // The five roles move round the array instead of the values being copied. In step 0 a is v[0]
    // and e is v[4]; in step 1 a is v[4], the word step 0 has just computed. As 80 is a multiple
    // of 5, the roles end where they began.
    uint32_t& a = v[(80 - I) % 5];
    uint32_t& b = v[(81 - I) % 5];
    uint32_t& c = v[(82 - I) % 5];
    uint32_t& d = v[(83 - I) % 5];
    uint32_t& e = v[(84 - I) % 5];
    uint32_t word;
    if (I < 16) {
        word = w[I];
    } else {
        // The words 3, 8, 14 and 16 steps back, with indices taken modulo 16: step 16 reads slots
        // 13, 8, 2 and 0. Slot 0 is not needed in its old form after that, so the new word
        // replaces it.
        word = rotl(w[(I + 13) & 15] ^ w[(I + 8) & 15] ^ w[(I + 2) & 15] ^ w[I & 15], 1);
        w[I & 15] = word;
    }
    uint32_t f, k;
    if (I < 20) {
        // Each bit of b picks the bit of c where it is 1 and of d where it is 0, without needing
        // the complement of b.
        f = d ^ (b & (c ^ d));
        k = 0x5A827999;
    } else if (I < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1;
    } else if (I < 60) {
        // The majority of the three bits.
        f = (b & c) | (d & (b | c));
        k = 0x8F1BBCDC;
    } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6;
    }
    e += rotl(a, 5) + f + k + word;
    b = rotl(b, 30);
}

// A fold over the comma operator runs left to right, which the steps need: each one works on the
// words the previous one left.
template <int... I>
inline void sha1Steps(uint32_t* v, uint32_t* w, std::integer_sequence<int, I...>) {
    (sha1Step<I>(v, w), ...);
}

#ifdef SHA1_EXTENSIONS
// The processor's SHA instructions, where it has them (and the SSSE3 and
// SSE4.1 ones they go with): several times the speed of the written-out
// steps. Decided once; a digest made before that uses the steps.
bool haveShaExtensions() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    // Read out before the second query, which overwrites c.
    const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return ssse3 && sse41 && (b & (1u << 29));
}
const bool shaExtensions = haveShaExtensions();

// Four of the 80 steps, G the group (0..19); m holds the message schedule's
// last 16 words, e the fifth chaining word in its two turns.
template <int G>
__attribute__((target("sha,ssse3,sse4.1"))) inline void sha1Group(__m128i& abcd, __m128i* e,
                                                                  __m128i* m) {
    // The two slots take turns: one feeds this group while the other keeps abcd as it was before
    // the rounds, from which the next group derives its fifth word.
    __m128i& now = e[G % 2];
    if constexpr (G == 0)
        now = _mm_add_epi32(now, m[0]);
    else
        now = _mm_sha1nexte_epu32(now, m[G % 4]);
    e[(G + 1) % 2] = abcd;
    // Finishes the four words the next group needs. Words 16 to 19 are built in m[0] over three
    // groups: group 1 starts them with msg1, group 2 mixes in m[2], and group 3 completes them
    // here with m[3] for group 4. The group limits on the three schedule lines leave out work
    // before the first 16 words are in use and after word 79.
    if constexpr (G >= 3 && G <= 18) m[(G + 1) % 4] = _mm_sha1msg2_epu32(m[(G + 1) % 4], m[G % 4]);
    // G / 5 selects the function and constant for each 20 steps: groups 0 to 4 give 0, groups 15
    // to 19 give 3.
    abcd = _mm_sha1rnds4_epu32(abcd, now, G / 5);
    if constexpr (G >= 1 && G <= 16) m[(G + 3) % 4] = _mm_sha1msg1_epu32(m[(G + 3) % 4], m[G % 4]);
    if constexpr (G >= 2 && G <= 17) m[(G + 2) % 4] = _mm_xor_si128(m[(G + 2) % 4], m[G % 4]);
}

template <int... G>
__attribute__((target("sha,ssse3,sse4.1"))) inline void
sha1Groups(__m128i& abcd, __m128i* e, __m128i* m, std::integer_sequence<int, G...>) {
    (sha1Group<G>(abcd, e, m), ...);
}

__attribute__((target("sha,ssse3,sse4.1"))) void
sha1BlocksWithExtensions(uint32_t* state, const unsigned char* data, size_t blocks) {
    // Reverses all 16 bytes, which turns the big-endian words into native ones and puts the first
    // word in the top lane, where the SHA instructions expect it.
    const __m128i byteOrder = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    // The fifth word also sits in the top lane. Group 0 adds it to the message directly, as it
    // needs no rotation yet.
    __m128i e[2] = {_mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0), _mm_setzero_si128()};
    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abcdBefore = abcd, eBefore = e[0];
        __m128i m[4];
        for (int i = 0; i < 4; ++i)
            m[i] = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byteOrder);
        sha1Groups(abcd, e, m, std::make_integer_sequence<int, 20>());
        // After 20 groups the fifth word's next turn is e[0] again.
        e[0] = _mm_sha1nexte_epu32(e[0], eBefore);
        abcd = _mm_add_epi32(abcd, abcdBefore);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = static_cast<uint32_t>(_mm_extract_epi32(e[0], 3));
}
#endif

// Whole blocks straight from the caller's bytes.
void sha1Blocks(Sha1Context& context, const unsigned char* data, size_t blocks) {
#ifdef SHA1_EXTENSIONS
    if (shaExtensions) {
        sha1BlocksWithExtensions(context.state, data, blocks);
        return;
    }
#endif
    for (; blocks > 0; --blocks, data += 64) {
        // Uses the context's buffer as working space, so a caller must have no bytes waiting
        // there; sha1Update calls this with buffered at 0.
        std::memcpy(context.block, data, 64);
        sha1Transform(context);
    }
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
        // Built by shifts, so the big-endian reading does not depend on the host's byte order.
        w[i] = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    }
    uint32_t v[5] = {context.state[0], context.state[1], context.state[2], context.state[3],
                     context.state[4]};
    sha1Steps(v, w, std::make_integer_sequence<int, 80>());
    for (int i = 0; i < 5; ++i)
        context.state[i] += v[i];
}

void sha1Update(Sha1Context& context, const void* bytes, size_t count) {
    // The total is kept in bits across two words: after 536870912 bytes (2^32 bits) the low word
    // is 0 and the high word 1.
    uint64_t bits = uint64_t(context.bitCount[1]) << 32 | context.bitCount[0];
    bits += uint64_t(count) * 8;
    context.bitCount[0] = uint32_t(bits);
    context.bitCount[1] = uint32_t(bits >> 32);
    auto* p = static_cast<const unsigned char*>(bytes);
    while (count > 0) {
        // Direct compression needs an empty buffer, or bytes would be taken out of order. On a
        // fresh context 150 bytes give two direct blocks and 22 buffered bytes; 50 more then fill
        // the buffer with 42, compress it and leave 8.
        if (context.buffered == 0 && count >= 64) {
            const size_t blocks = count / 64;
            sha1Blocks(context, p, blocks);
            p += blocks * 64;
            count -= blocks * 64;
            continue;
        }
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
    // There is room for this byte because sha1Update never leaves a full buffer behind.
    context.block[context.buffered++] = 0x80;
    // The length needs the last 8 bytes of a block. With 55 bytes buffered the marker makes 56 and
    // one block is enough; with 56 it makes 57, so this block is zero-filled and compressed and
    // the length goes into another.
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
    // A null file gives the digest of no bytes.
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
