#pragma once
// SHA-1 (FIPS 180-1) and whole-file digests read in 8192-byte chunks.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

constexpr size_t sha1DigestSize = 20;

struct Sha1Context {
    uint32_t state[5];
    uint32_t bitCount[2]; // low word, then high word
    unsigned char block[64];
    uint32_t buffered;
};

void sha1Init(Sha1Context& context);
void sha1Update(Sha1Context& context, const void* bytes, size_t count);
// Writes the 20-byte digest.
void sha1Final(unsigned char* digest, Sha1Context& context);
// Compresses the 64-byte block buffer into the chaining words.
void sha1Transform(Sha1Context& context);

// From the file's current position to its end; the file stays open.
void sha1File(unsigned char* digest, Sha1Context& context, FILE* file);
// The same after seeking to offset bytes from the file's start.
void sha1FileFrom(unsigned char* digest, Sha1Context& context, FILE* file, int64_t offset);
// Digest of the string's bytes (all of them, zeros included); returns 1.
int sha1String(const std::string& text, unsigned char* digest);
