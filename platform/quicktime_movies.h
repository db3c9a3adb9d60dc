#pragma once
// Movie, track, media and sample-description calls of the desktop movie
// toolbox, over FFmpeg's demuxers. A movie owns its opened format context and
// the tracks and media made from it; they live until DisposeMovie. The media
// of a sound track counts time in samples (its time scale is the sample rate),
// and GetMediaSample reads it as a sequence of packets.

#include <cstdint>

#include "platform/file_spec.h"
#include "platform/quicktime_memory.h"
#include "platform/quicktime_types.h"

struct MovieRecord;
struct TrackRecord;
struct MediaRecord;
using Movie = MovieRecord*;
using Track = TrackRecord*; // owned by its movie
using Media = MediaRecord*; // owned by its movie

// A handle holding a SoundDescription followed by its extension atoms.
using SampleDescriptionHandle = Handle;
using SoundDescriptionHandle = Handle;

// The start of a sound sample description. The layer decodes every format
// to 16-bit samples, so sampleSize is 16; the rate is the true whole rate in
// Hz (no 16.16 limit). Extension atoms (big-endian 32-bit size including the
// 8-byte header, then the type) follow up to descSize bytes.
struct SoundDescription {
    int32_t descSize;
    OSType dataFormat; // the codec; 0 when this layer has no code for it
    int16_t version;
    int16_t numChannels;
    int16_t sampleSize;
    int16_t compressionID; // kVariableCompression for packet codecs, kNotCompressed for PCM
    uint32_t sampleRate;
};

struct FInfo {
    OSType fdType;
    OSType fdCreator;
    uint16_t fdFlags;
};

// Quiets the libraries' own messages. Always succeeds; need not be balanced.
OSErr EnterMovies();
void ExitMovies();

// kQTNoErr for an existing regular file, kQTFileNotFoundErr or kQTNotAFileErr.
OSErr FSpGetFInfo(const FSSpec* spec, FInfo* info);
// Checks that the file can be read and gives it a reference number.
OSErr OpenMovieFile(const FSSpec* spec, int16_t* refNum, int8_t permission);
// Opens the movie of an open movie file. The caller owns the movie and
// disposes it with DisposeMovie. MP4 files are opened with their edit lists
// ignored: every media sample is seen, also the encoder's priming.
OSErr NewMovieFromFile(Movie* movie, int16_t refNum, int16_t* resId, const unsigned char* resName,
                       int16_t newMovieFlags, bool* dataRefWasChanged);
OSErr CloseMovieFile(int16_t refNum);
void DisposeMovie(Movie movie);

// The last error of the movie calls on this thread.
OSErr GetMoviesError();

// The index-th (from 1) track of the media type; null with kQTInvalidTrackErr
// when there is none.
Track GetMovieIndTrackType(Movie movie, int32_t index, OSType trackType, int32_t flags);
// Null with kQTInvalidMediaErr when the track has none.
Media GetTrackMedia(Track track);

// Fills the handle (resized as needed) with the media's description; index 1
// is the only description a media has.
void GetMediaSampleDescription(Media media, int32_t index, SampleDescriptionHandle descH);
// A new handle, owned by the caller, holding the whole extension atom of that
// type; kQTExtensionNotFoundErr, not a failure, when the description has none.
OSErr GetSoundDescriptionExtension(SoundDescriptionHandle desc, Handle* extension, OSType idType);

TimeScale GetMediaTimeScale(Media media);
// In samples. A length the container only estimates is measured by reading
// every packet of the media once.
TimeValue GetMediaDuration(Media media);
// The movie's length in its time scale (milliseconds).
TimeScale GetMovieTimeScale(Movie movie);
TimeValue GetMovieDuration(Movie movie);

// Reads the media's next packet, whatever time is asked for: the caller asks
// for the time that follows the last packet. The handle is resized to the
// packet (kQTSampleTooLargeErr when that is beyond maxSizeToGrow, if positive).
// A packet of a compressed sound is one sample lasting its frame count; PCM
// gives one sample per frame. kQTInvalidTimeErr and size 0 once the media is
// exhausted. Outputs may be null; the description, when given, is filled.
OSErr GetMediaSample(Media media, Handle dataOut, int32_t maxSizeToGrow, int32_t* size,
                     TimeValue time, TimeValue* sampleTime, TimeValue* durationPerSample,
                     SampleDescriptionHandle sampleDescriptionH, int32_t* sampleDescriptionIndex,
                     int32_t maxNumberOfSamples, int32_t* numberOfSamples, int16_t* sampleFlags);
