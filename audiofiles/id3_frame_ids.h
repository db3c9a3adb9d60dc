#pragma once
// The ID3v2 frames the reader keeps, addressed by a frame index, with their
// identifiers in version 2.2 tags (three characters) and in 2.3 and 2.4 tags
// (four characters, used for both), and the identifiers that count as the
// start of a frame at all.

#include <cstddef>

namespace Tonvale {

enum ID3FrameIndex {
    ID3Title = 0,
    ID3Artist = 1,
    ID3Album = 2,
    ID3Genre = 3,
    ID3Composer = 4,
    ID3Lyricist = 5,
    ID3Orchestra = 6,
    ID3Conductor = 7,
    ID3Publisher = 8,
    ID3Comments = 9,
    ID3Lyrics = 10,
    ID3Year = 11,
    ID3Track = 12,
    ID3Length = 13,
    ID3AnalysisPayload = 14,
    ID3FingerprintPayload = 15,
    ID3Picture = 16,
    ID3PartOfSet = 17,
    ID3Popularimeter = 18,
    ID3FrameCount = 19,
    ID3NoFrame = -1
};

// Identifier per frame index; indexes 14 and 15 share the user-frame
// identifier.
extern const char* const id3FrameIds22[ID3FrameCount];
extern const char* const id3FrameIds23[ID3FrameCount];

// Whether the length bytes at id are one of the identifiers a tag may hold
// (three-character identifiers are looked up as three characters). The set
// is built on first use; that is safe from several threads at once.
bool isKnownID3FrameId(const char* id, size_t length);

} // namespace Tonvale
