#pragma once
// Audio properties of a RIFF WAVE file and where its ID3v2 tag would lie:
// directly behind the data chunk, without a chunk header of its own.

#include <cstdint>

#include "audiofiles/mpeg_properties.h"

namespace Tonvale {

// Walks the RIFF chunks of an open file, in whatever order they come. Fills
// the properties from the "fmt " chunk and returns the file position right
// behind the "data" chunk (its size cut to what the file holds), or 0 when
// the file has no data chunk or is no RIFF WAVE file.
int64_t readWaveProperties(int fd, int64_t fileSize, AudioProperties& properties);

} // namespace Tonvale
