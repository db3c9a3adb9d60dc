#pragma once
// The desktop sound converter, over FFmpeg's decoders and resampler: it turns
// the compressed sound that a fill routine hands it into interleaved signed
// 16-bit samples in the machine's byte order, at the output description's
// rate and channel count (more channels are mixed down).

#include <cstdint>

#include "platform/quicktime_types.h"

// The rate is the true whole rate in Hz (no 16.16 limit).
struct SoundComponentData {
    int32_t flags; // kExtendedSoundData when the record is an ExtendedSoundComponentData
    OSType format;
    int16_t numChannels;
    int16_t sampleSize;
    uint32_t sampleRate;
    int32_t sampleCount;
    uint8_t* buffer;
    int32_t reserved;
};

struct ExtendedSoundComponentData {
    SoundComponentData desc;
    int32_t recordSize;
    int32_t extendedFlags;
    int32_t bufferSize;
    int32_t frameCount;
    int32_t* frameSizesArray;
    int32_t commonFrameSize;
    void* extensionsPtr;
    int32_t extensionsSize;
    uint32_t bufferFlags;
    uint32_t bufferFlagsMask;
};

enum : int32_t {
    kExtendedSoundData = 0x4000,
};

enum : int32_t {
    kExtendedSoundSampleCountNotValid = 1,
    kExtendedSoundBufferSizeValid = 2,
    kExtendedSoundCommonFrameSizeValid = 8,
};

enum : uint32_t {
    kSoundConverterDidntFillBuffer = 1,
    kSoundConverterHasLeftOverData = 2,
};

struct SoundConverterRecord;
using SoundConverter = SoundConverterRecord*;

// Hands the converter its next source: false when no more follows. The
// record stays the fill routine's; its buffer must stay valid until the
// routine is called again.
using SoundConverterFillBufferDataProcPtr = bool (*)(SoundComponentData** data, void* refCon);
// Routine descriptors are the routines themselves here.
using SoundConverterFillBufferDataUPP = SoundConverterFillBufferDataProcPtr;
SoundConverterFillBufferDataUPP
NewSoundConverterFillBufferDataUPP(SoundConverterFillBufferDataProcPtr routine);
void DisposeSoundConverterFillBufferDataUPP(SoundConverterFillBufferDataUPP routine);

// The output must be kSoundNotCompressed with 16-bit samples. The caller owns
// the converter and closes it with SoundConverterClose (null is ignored).
OSErr SoundConverterOpen(const SoundComponentData* inputFormat,
                         const SoundComponentData* outputFormat, SoundConverter* converter);
OSErr SoundConverterClose(SoundConverter converter);
// kSiClientAcceptsVBR: accepted. kSiDecompressionParams: a 'wave' atom with
// the codec's configuration, or null; kQTUnknownInfoTypeErr when the codec
// takes no parameters (MP3, PCM). Before SoundConverterBeginConversion.
OSErr SoundConverterSetInfo(SoundConverter converter, OSType selector, void* infoPtr);
OSErr SoundConverterBeginConversion(SoundConverter converter);
// Fills the output buffer with whole frames, pulling source through the
// routine as needed. Samples decoded beyond the buffer are kept for the next
// call; once the source is exhausted the decoder is flushed. The output flags
// carry kSoundConverterHasLeftOverData until everything has been delivered.
// Damaged packets are skipped; an error ends the conversion.
OSErr SoundConverterFillBuffer(SoundConverter converter,
                               SoundConverterFillBufferDataUPP fillBufferDataUPP,
                               void* fillBufferDataRefCon, void* outputBuffer,
                               uint32_t outputBufferByteSize, uint32_t* bytesWritten,
                               uint32_t* framesWritten, uint32_t* outputFlags);
// Everything is delivered by SoundConverterFillBuffer: nothing is left to flush.
OSErr SoundConverterEndConversion(SoundConverter converter, void* outputPtr, uint32_t* outputFrames,
                                  uint32_t* outputBytes);
