#pragma once
// The two digests by which the identification service knows a file: SHA-1 of
// every byte, and for MP3 files SHA-1 of the MPEG audio frames alone. The
// service holds digests made exactly this way, irregular cases included, so the
// frame walk below must not be "corrected".

#include <cstdint>
#include <cstdio>

#include "foundation/sha1.h"

// Results: bit 0 the whole digest is valid, bit 1 the audio digest is valid.
constexpr int digestWhole = 1;
constexpr int digestAudio = 2;

// True when an accepted MPEG-1/2 Layer III header starts at position; all
// four header bytes must lie before end. A negative position never holds one.
bool isMpegFrameHeader(const unsigned char* bytes, int position, int end);
// Bit rate * 1152 / (sample rate * 8) + padding (1152 samples also for
// MPEG-2). 0 for a header isMpegFrameHeader rejects.
int mpegFrameLength(const unsigned char* header);

// One pass over an open file (left open): the whole digest and the audio-frame
// digest. 3 when a frame header was found, else 1.
int sha1Mp3(unsigned char* wholeDigest, unsigned char* audioDigest, Sha1Context& wholeContext,
            Sha1Context& audioContext, FILE* file);

// 0 (cannot open), 1 or 3; a name ending in exactly ".mp3" gets both digests.
int digestFile(const wchar_t* path, unsigned char* wholeDigest, unsigned char* audioDigest);
// ".mp3": as digestFile. ".m4a": the whole file into first, from offset to the
// end into second, result 0. Other names: the whole digest, 1.
int digestFileFrom(const wchar_t* path, unsigned char* firstDigest, unsigned char* secondDigest,
                   int64_t offset);
