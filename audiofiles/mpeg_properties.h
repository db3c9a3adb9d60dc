#pragma once
// Audio properties of an MP3 stream, measured from its first frames and its
// Xing header rather than by reading the whole stream.

#include <cstddef>
#include <cstdint>
#include <string>

namespace Tonvale {

struct AudioProperties {
    int durationMs = 0;
    int bitRate = 0; // bits per second
    int sampleRate = 0;
    bool stereo = false;
    bool variableBitRate = false;
};

// One MPEG-1 or MPEG-2 Layer III frame header.
struct MpegFrameHeader {
    int version = 0; // 3: MPEG-1, 2: MPEG-2
    int bitRate = 0;
    int sampleRate = 0;
    int samplesPerFrame = 0; // 1152 for MPEG-1, 576 for MPEG-2
    int padding = 0;
    bool stereo = false;
    int frameLength = 0; // bytes, header included
};

// Whether the available bytes at bytes begin with a frame header we read
// (MPEG 2.5 and the other layers are not).
bool isMpegFrameHeader(const unsigned char* bytes, size_t available);
bool parseMpegFrameHeader(const unsigned char* bytes, size_t available, MpegFrameHeader& header);

// Scans the stream of an open file from the ID3v2 tag's size field on
// (0 without a tag). lengthText is the tag's length in milliseconds, used when
// a variable-bit-rate stream tells no duration of its own. What cannot be
// measured stays 0.
void scanMpegStream(int fd, int64_t fileSize, uint32_t tagSize, const std::wstring& lengthText,
                    AudioProperties& properties);

} // namespace Tonvale
