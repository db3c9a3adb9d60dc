#pragma once
// The basic types, codes and result values of the movie and sound-converter
// calls (platform/quicktime_movies.h, platform/quicktime_sound_converter.h).
// The calls keep the desktop toolbox's names and meaning; the numbers below
// are the toolbox's own where it has one, else this layer's.

#include <cstdint>

using OSErr = int16_t;
using OSType = uint32_t;   // four characters, the first in the high byte
using TimeValue = int64_t; // media time: samples, never limited to 32 bits
using TimeScale = int32_t;

// 'abcd' as an OSType.
constexpr OSType fourCharCode(const char (&code)[5]) {
    return (static_cast<OSType>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<OSType>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<OSType>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<OSType>(static_cast<unsigned char>(code[3]));
}

enum : OSErr {
    kQTNoErr = 0,
    kQTIOErr = -36,
    kQTFileNotFoundErr = -43,
    kQTParamErr = -50,
    kQTPermissionErr = -54,
    kQTMemFullErr = -108,
    kQTMemLockedErr = -117,
    kQTBadFormatErr = -206,       // the converter cannot handle the sound format
    kQTUnknownInfoTypeErr = -231, // the converter does not know the selector
    kQTNotAFileErr = -1302,
    kQTInvalidMediaErr = -2008,
    kQTInvalidTrackErr = -2009,
    kQTInvalidMovieErr = -2010,
    kQTInvalidTimeErr = -2015,       // no sample at or after the time asked for
    kQTSampleTooLargeErr = -2026,    // a sample exceeds the size the handle may grow to
    kQTNoMovieFoundErr = -2048,      // the file holds no movie this layer can open
    kQTExtensionNotFoundErr = -2060, // the description has no such extension
    kQTConverterFailedErr = -2061,   // the decoder failed beyond a damaged packet
};

// Media, track and converter codes.
constexpr OSType kSoundMediaType = fourCharCode("soun");
constexpr OSType kSoundNotCompressed = fourCharCode("NONE");
constexpr OSType kSiDecompressionParams = fourCharCode("wave");
constexpr OSType kSiClientAcceptsVBR = fourCharCode("cvbr");

enum : int32_t {
    kMovieTrackMediaType = 1,
    kNewMovieActive = 1,
};

enum : int8_t {
    kFsCurPerm = 0,
    kFsRdPerm = 1,
};

// Sound description compression ids.
enum : int16_t {
    kVariableCompression = -2,
    kFixedCompression = -1,
    kNotCompressed = 0,
};
