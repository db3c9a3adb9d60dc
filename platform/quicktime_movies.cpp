/*
 * Reads sound out of movie files through FFmpeg's demuxers, behind the desktop's movie calls. A
 * file is first checked and given a reference number, the number is turned into a movie with its
 * own demuxer, and from there a caller goes to a track, its media, and the packets one after
 * another. Tracks and media belong to their movie and die with it. The tracks of one movie share a
 * single reading position and packet buffer. Results are also left in a per-thread error, which is
 * the sole report of the calls that return no OSErr.
 */
#include "platform/quicktime_movies.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ffmpeg_library.h"
#include "platform/quicktime_codecs.h"

namespace {

// Per thread, so a caller sees the outcome of its own last call, not that of another thread. A
// successful call overwrites an earlier error.
thread_local OSErr lastMoviesError = kQTNoErr;

OSErr setError(OSErr error) {
    lastMoviesError = error;
    return error;
}

// Only the containers the sound formats of this system are given to.
const char kDemuxers[] = "mov,mp3,aac";

// avformat_close_input wants the address of a pointer so that it can null it. Here it nulls the
// parameter, a copy, while unique_ptr clears its own.
struct FormatContextCloser {
    void operator()(AVFormatContext* context) const { ffmpeg().avformat_close_input(&context); }
};
using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextCloser>;

struct PacketFreer {
    void operator()(AVPacket* packet) const { ffmpeg().av_packet_free(&packet); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;

// Gives a demuxer whose stream parameters have been probed, or null on any failure. Edit lists are
// ignored, so packets come as stored, and the whitelists keep FFmpeg to local files and the listed
// containers.
FormatContextPtr openFormat(const std::string& path) {
    if (!loadFFmpegLibrary()) return nullptr;
    AVDictionary* options = nullptr;
    ffmpeg().av_dict_set(&options, "ignore_editlist", "1", 0);
    ffmpeg().av_dict_set(&options, "protocol_whitelist", "file", 0);
    ffmpeg().av_dict_set(&options, "format_whitelist", kDemuxers, 0);
    AVFormatContext* context = nullptr;
    // The "file:" prefix keeps a name with a colon from being taken as a URL.
    const std::string url = "file:" + path;
    const int opened = ffmpeg().avformat_open_input(&context, url.c_str(), nullptr, &options);
    // The open call leaves the options it did not use in the dictionary, so it is freed whether or
    // not the open succeeded. On failure FFmpeg has already freed the context.
    ffmpeg().av_dict_free(&options);
    if (opened < 0) return nullptr;
    FormatContextPtr owned(context);
    if (ffmpeg().avformat_find_stream_info(context, nullptr) < 0) return nullptr;
    return owned;
}

// Open movie files: reference number to resolved path.
std::mutex fileTableLock;
// Built on first use. Callers hold fileTableLock for as long as they use the table or an iterator
// into it.
std::map<int16_t, std::string>& fileTable() {
    static std::map<int16_t, std::string> table;
    return table;
}
// The number given out last, not the next free one: it is advanced before use, so the first file
// gets 2. Guarded by fileTableLock.
int16_t nextRefNum = 1;

} // namespace

// Lives inside its TrackRecord. The movie pointer does not own; it stays valid because the movie
// owns the track. The duration of -1 means not yet determined, whereas 0 is a final answer.
struct MediaRecord {
    MovieRecord* movie = nullptr;
    int streamIndex = -1;
    AVCodecID codec = AV_CODEC_ID_NONE;
    int channels = 0;
    int sampleRate = 0;
    int pcmFrameBytes = 0;   // bytes of one frame of PCM media, else 0
    TimeValue nextTime = 0;  // samples read so far
    TimeValue duration = -1; // measured on first request
};

struct TrackRecord {
    MediaRecord media;
};

// Tracks are held by pointer, so the Track and Media addresses given to callers survive growth of
// the vector.
struct MovieRecord {
    std::string path;
    FormatContextPtr format;
    PacketPtr packet;
    std::vector<std::unique_ptr<TrackRecord>> tracks;
};

namespace {

// One packet's length in samples. Containers state packet durations of their
// own; a length that is negative or beyond any real packet counts as none, so
// that sums of them stay far from overflowing.
TimeValue packetSamples(int64_t duration, AVRational timeBase, int sampleRate) {
    // About 16.8 million samples, over six minutes at 44100 Hz. As an example of the conversion, a
    // duration of 26 in a time base of 1/1000 at 44100 Hz is 1146.6, rounded to 1147 samples.
    constexpr TimeValue kLongestPacket = TimeValue{1} << 24;
    if (duration <= 0 || sampleRate <= 0 || timeBase.num <= 0 || timeBase.den <= 0) return 0;
    const TimeValue samples = ffmpeg().av_rescale_q(duration, timeBase, AVRational{1, sampleRate});
    return samples > 0 && samples <= kLongestPacket ? samples : 0;
}

// Sums the packet durations of one stream, read with a context of its own
// so the movie's reading position is not disturbed.
TimeValue measureDuration(const MediaRecord& media) {
    FormatContextPtr format = openFormat(media.movie->path);
    // The file is opened anew by path and may have changed since the movie was made, so the stream
    // index is checked against this context.
    if (!format || media.streamIndex >= static_cast<int>(format->nb_streams)) return 0;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (static_cast<int>(i) != media.streamIndex) format->streams[i]->discard = AVDISCARD_ALL;
    }
    const AVRational timeBase = format->streams[media.streamIndex]->time_base;
    PacketPtr packet(ffmpeg().av_packet_alloc());
    if (!packet) return 0;
    TimeValue total = 0;
    // The end of the file and a read error both end the loop, and what was summed until then is
    // the result.
    while (ffmpeg().av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index == media.streamIndex)
            total += packetSamples(packet->duration, timeBase, media.sampleRate);
        ffmpeg().av_packet_unref(packet.get());
    }
    return total;
}

// Fills the handle with a SoundDescription, followed by one atom when the codec has configuration
// bytes. It returns nothing: the outcome is in lastMoviesError, which GetMediaSample reads back.
void describe(const MediaRecord& media, SampleDescriptionHandle descH) {
    const AVStream* stream = media.movie->format->streams[media.streamIndex];
    const AVCodecParameters* parameters = stream->codecpar;
    const bool hasConfig = parameters->extradata != nullptr && parameters->extradata_size > 0 &&
                           parameters->extradata_size <= INT32_MAX - 64;
    // Eight bytes of atom header, four for the size and four for the type, then the configuration:
    // 36 bytes of it make an atom of 44.
    const int32_t atomSize = hasConfig ? 8 + parameters->extradata_size : 0;
    const int32_t total = static_cast<int32_t>(sizeof(SoundDescription)) + atomSize;
    if (SetHandleSize(descH, total) != kQTNoErr) {
        setError(MemError());
        return;
    }
    // The pointer is taken only after the resize, because growing an unlocked handle may move its
    // bytes. The clearing below matters for a reused handle, which still holds its old contents.
    auto* description = reinterpret_cast<SoundDescription*>(*descH);
    std::memset(description, 0, sizeof(SoundDescription));
    description->descSize = total;
    description->dataFormat = soundFormatOfCodec(media.codec);
    description->numChannels =
        static_cast<int16_t>(media.channels < INT16_MAX ? media.channels : INT16_MAX);
    description->sampleSize = 16;
    description->compressionID = isPcmCodec(media.codec) ? kNotCompressed : kVariableCompression;
    description->sampleRate = static_cast<uint32_t>(media.sampleRate);
    if (hasConfig) {
        // The codec's configuration travels as the 'wave' atom, as the
        // converter expects its decompression parameters.
        auto* atom = reinterpret_cast<unsigned char*>(*descH) + sizeof(SoundDescription);
        const uint32_t size = static_cast<uint32_t>(atomSize);
        const OSType type = kSiDecompressionParams;
        // Size and type are written high byte first whatever the machine's byte order, as
        // bigEndian32 reads them: a size of 44 becomes 0, 0, 0, 44.
        for (int i = 0; i < 4; ++i) {
            atom[i] = static_cast<unsigned char>(size >> (24 - 8 * i));
            atom[4 + i] = static_cast<unsigned char>(type >> (24 - 8 * i));
        }
        std::memcpy(atom + 8, parameters->extradata,
                    static_cast<size_t>(parameters->extradata_size));
    }
    setError(kQTNoErr);
}

// Each byte is widened to unsigned before the shift; as a plain int, a first byte of 128 or more
// would be shifted into the sign bit.
uint32_t bigEndian32(const unsigned char* bytes) {
    return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
           (static_cast<uint32_t>(bytes[2]) << 8) | static_cast<uint32_t>(bytes[3]);
}

} // namespace

OSErr EnterMovies() {
    // The libraries are opened here, on the first movie, not at start-up.
    return setError(loadFFmpegLibrary() ? kQTNoErr : kQTNoMovieFoundErr);
}

// Releases nothing: the libraries stay open, and movies and reference numbers remain valid until
// they are disposed or closed.
void ExitMovies() {
    setError(kQTNoErr);
}

OSErr GetMoviesError() {
    return lastMoviesError;
}

// Tells whether the path names a regular file. The info is only zeroed, and that happens even when
// the file turns out to be missing.
OSErr FSpGetFInfo(const FSSpec* spec, FInfo* info) {
    if (spec == nullptr || info == nullptr) return setError(kQTParamErr);
    std::memset(info, 0, sizeof(FInfo));
    struct stat status;
    if (::stat(spec->path.c_str(), &status) != 0) return setError(kQTFileNotFoundErr);
    if (!S_ISREG(status.st_mode)) return setError(kQTNotAFileErr);
    return setError(kQTNoErr);
}

// The file is opened just to prove that it can be read, then closed again. The reference number is
// a key to its path in the table, not a descriptor, and NewMovieFromFile opens the path afresh.
OSErr OpenMovieFile(const FSSpec* spec, int16_t* refNum, int8_t permission) {
    if (spec == nullptr || refNum == nullptr) return setError(kQTParamErr);
    *refNum = 0;
    if (permission != kFsRdPerm && permission != kFsCurPerm) return setError(kQTPermissionErr);
    // Non-blocking and regular files only, so a FIFO cannot hang the open.
    const int descriptor = ::open(spec->path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor == -1) {
        // Any failure other than a missing file is reported as a permission error.
        return setError(errno == ENOENT ? kQTFileNotFoundErr : kQTPermissionErr);
    }
    struct stat status;
    const bool regular = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
    ::close(descriptor);
    if (!regular) return setError(kQTNotAFileErr);
    std::lock_guard<std::mutex> guard(fileTableLock);
    // Numbers run from 1 to 30000, so with fewer entries than that one is free and the search
    // below must end. After 30000 it wraps to 1, which keeps 0 and negative numbers out of use.
    if (fileTable().size() >= 30000) return setError(kQTIOErr);
    do {
        nextRefNum = static_cast<int16_t>(nextRefNum >= 30000 ? 1 : nextRefNum + 1);
    } while (fileTable().count(nextRefNum) != 0);
    fileTable()[nextRefNum] = spec->path;
    *refNum = nextRefNum;
    return setError(kQTNoErr);
}

// Movies already made from the number are unaffected, since each has its own copy of the path and
// its own demuxer. An unknown or already closed number is a parameter error.
OSErr CloseMovieFile(int16_t refNum) {
    std::lock_guard<std::mutex> guard(fileTableLock);
    return setError(fileTable().erase(refNum) != 0 ? kQTNoErr : kQTParamErr);
}

OSErr NewMovieFromFile(Movie* movie, int16_t refNum, int16_t* resId, const unsigned char* resName,
                       int16_t newMovieFlags, bool* dataRefWasChanged) {
    if (movie == nullptr) return setError(kQTParamErr);
    *movie = nullptr;
    if (dataRefWasChanged != nullptr) *dataRefWasChanged = false;
    std::string path;
    {
        // The lock covers the lookup alone; opening and probing the file can be slow and must not
        // hold up other threads.
        std::lock_guard<std::mutex> guard(fileTableLock);
        auto entry = fileTable().find(refNum);
        if (entry == fileTable().end()) return setError(kQTParamErr);
        path = entry->second;
    }
    auto record = std::make_unique<MovieRecord>();
    record->path = path;
    record->format = openFormat(path);
    if (!record->format) return setError(kQTNoMovieFoundErr);
    record->packet.reset(ffmpeg().av_packet_alloc());
    if (!record->packet) return setError(kQTMemFullErr);
    // Only sound is ever read; the demuxer can skip the rest.
    for (unsigned i = 0; i < record->format->nb_streams; ++i) {
        // Set before the caller's first read. GetMediaSample still compares stream indexes, as
        // several sound streams may remain.
        if (record->format->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
            record->format->streams[i]->discard = AVDISCARD_ALL;
    }
    *movie = record.release();
    return setError(kQTNoErr);
}

// Frees the tracks and media too, so no Track or Media obtained from this movie may be used
// afterwards. Null is accepted.
void DisposeMovie(Movie movie) {
    delete movie;
    setError(kQTNoErr);
}

// The index counts sound streams from 1, not all streams: in a file with video, sound, sound,
// index 2 is stream 2, counted from 0. The record is made on the first request.
Track GetMovieIndTrackType(Movie movie, int32_t index, OSType trackType, int32_t flags) {
    if (movie == nullptr || index < 1) {
        setError(movie == nullptr ? kQTInvalidMovieErr : kQTInvalidTrackErr);
        return nullptr;
    }
    if (trackType != kSoundMediaType) {
        setError(kQTInvalidTrackErr);
        return nullptr;
    }
    AVFormatContext* format = movie->format.get();
    int32_t seen = 0;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters* parameters = format->streams[i]->codecpar;
        if (parameters->codec_type != AVMEDIA_TYPE_AUDIO || ++seen != index) continue;
        // A track asked for before is returned as it is, so its count of samples read and its
        // known duration are kept.
        for (auto& track : movie->tracks) {
            if (track->media.streamIndex == static_cast<int>(i)) {
                setError(kQTNoErr);
                return track.get();
            }
        }
        auto track = std::make_unique<TrackRecord>();
        MediaRecord& media = track->media;
        media.movie = movie;
        media.streamIndex = static_cast<int>(i);
        media.codec = parameters->codec_id;
        media.channels = parameters->ch_layout.nb_channels;
        media.sampleRate = parameters->sample_rate;
        if (isPcmCodec(media.codec) && media.channels > 0) {
            // Stereo with 16 bits per sample gives 2 * (16 / 8) = 4 bytes a frame.
            media.pcmFrameBytes =
                media.channels * (ffmpeg().av_get_bits_per_sample(media.codec) / 8);
        }
        movie->tracks.push_back(std::move(track));
        setError(kQTNoErr);
        return movie->tracks.back().get();
    }
    setError(kQTInvalidTrackErr);
    return nullptr;
}

// The result points into the track and is not to be freed by itself.
Media GetTrackMedia(Track track) {
    if (track == nullptr || track->media.movie == nullptr) {
        setError(kQTInvalidMediaErr);
        return nullptr;
    }
    setError(kQTNoErr);
    return &track->media;
}

void GetMediaSampleDescription(Media media, int32_t index, SampleDescriptionHandle descH) {
    if (media == nullptr || descH == nullptr) {
        setError(media == nullptr ? kQTInvalidMediaErr : kQTParamErr);
        return;
    }
    // A stream has a single description here, numbered 1, the same index that GetMediaSample
    // reports.
    if (index != 1) {
        setError(kQTParamErr);
        return;
    }
    describe(*media, descH);
}

// Walks the atoms behind the SoundDescription for the first one of the wanted type. The new handle
// holds the whole atom with its 8-byte header, and the caller must dispose of it.
OSErr GetSoundDescriptionExtension(SoundDescriptionHandle desc, Handle* extension, OSType idType) {
    if (desc == nullptr || extension == nullptr) return setError(kQTParamErr);
    *extension = nullptr;
    const int64_t handleSize = GetHandleSize(desc);
    if (handleSize < static_cast<int64_t>(sizeof(SoundDescription))) return setError(kQTParamErr);
    const auto* bytes = reinterpret_cast<const unsigned char*>(*desc);
    const auto* description = reinterpret_cast<const SoundDescription*>(*desc);
    // The description's own size field is believed only as far as the handle reaches. The 64-bit
    // arithmetic keeps the sums and comparisons below from overflowing.
    const int64_t end = description->descSize < handleSize ? description->descSize : handleSize;
    int64_t offset = sizeof(SoundDescription);
    while (offset + 8 <= end) {
        const int64_t size = bigEndian32(bytes + offset);
        // A size below 8 cannot cover the header, and 0 would keep the loop in place for ever; one
        // beyond the end would make the copy read past the block.
        if (size < 8 || size > end - offset) break;
        if (bigEndian32(bytes + offset + 4) == idType) {
            Handle copy = NewHandle(static_cast<int32_t>(size));
            if (copy == nullptr) return setError(MemError());
            std::memcpy(*copy, bytes + offset, static_cast<size_t>(size));
            *extension = copy;
            return setError(kQTNoErr);
        }
        offset += size;
    }
    return setError(kQTExtensionNotFoundErr);
}

// The scale is the sample rate, so media times and durations count samples.
TimeScale GetMediaTimeScale(Media media) {
    if (media == nullptr) {
        setError(kQTInvalidMediaErr);
        return 0;
    }
    setError(kQTNoErr);
    return media->sampleRate;
}

// Worked out once and kept, even when it comes to 0, because measuring reads the whole file. The
// stream's stated length is preferred.
TimeValue GetMediaDuration(Media media) {
    if (media == nullptr) {
        setError(kQTInvalidMediaErr);
        return 0;
    }
    setError(kQTNoErr);
    if (media->sampleRate <= 0) return 0;
    if (media->duration < 0) {
        const AVFormatContext* format = media->movie->format.get();
        const AVStream* stream = format->streams[media->streamIndex];
        // A length FFmpeg derived from the bit rate is only an estimate, so it is passed over and
        // the packets are summed instead.
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0 &&
            stream->time_base.num > 0 && stream->time_base.den > 0 &&
            format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
            media->duration = ffmpeg().av_rescale_q(stream->duration, stream->time_base,
                                                    AVRational{1, media->sampleRate});
        }
        // A stated length that does not convert is measured like an estimate.
        if (media->duration <= 0) media->duration = measureDuration(*media);
    }
    return media->duration;
}

TimeScale GetMovieTimeScale(Movie movie) {
    setError(movie == nullptr ? kQTInvalidMovieErr : kQTNoErr);
    return movie == nullptr ? 0 : 1000;
}

// In milliseconds, matching GetMovieTimeScale: 441000 samples at 44100 Hz give 10000. It creates
// the records of tracks not yet asked for and may read the file through once for each track.
TimeValue GetMovieDuration(Movie movie) {
    if (movie == nullptr) {
        setError(kQTInvalidMovieErr);
        return 0;
    }
    setError(kQTNoErr);
    // The longest sound track, so that an estimate is never taken for the length.
    TimeValue longest = 0;
    for (int32_t index = 1;; ++index) {
        Track track = GetMovieIndTrackType(movie, index, kSoundMediaType, kMovieTrackMediaType);
        if (track == nullptr) break;
        Media media = &track->media;
        const TimeValue samples = GetMediaDuration(media);
        if (media->sampleRate > 0) {
            const TimeValue ms = ffmpeg().av_rescale(samples, 1000, media->sampleRate);
            if (ms > longest) longest = ms;
        }
    }
    // The loop ends by asking for one track too many, which leaves an invalid-track error that
    // must not reach the caller.
    setError(kQTNoErr);
    // With no usable track length the container's own figure serves, in units of AV_TIME_BASE, a
    // millionth of a second.
    if (longest == 0 && movie->format->duration > 0) {
        longest = ffmpeg().av_rescale(movie->format->duration, 1000, AV_TIME_BASE);
    }
    return longest;
}

// Hands out the stream's next packet in file order, whatever time is asked for. Packets of other
// streams met on the way are dropped, so reading one track also moves the position of the movie's
// other tracks.
OSErr GetMediaSample(Media media, Handle dataOut, int32_t maxSizeToGrow, int32_t* size,
                     TimeValue time, TimeValue* sampleTime, TimeValue* durationPerSample,
                     SampleDescriptionHandle sampleDescriptionH, int32_t* sampleDescriptionIndex,
                     int32_t maxNumberOfSamples, int32_t* numberOfSamples, int16_t* sampleFlags) {
    if (size != nullptr) *size = 0;
    if (numberOfSamples != nullptr) *numberOfSamples = 0;
    if (sampleFlags != nullptr) *sampleFlags = 0;
    if (media == nullptr) return setError(kQTInvalidMediaErr);
    if (dataOut == nullptr) return setError(kQTParamErr);
    AVFormatContext* format = media->movie->format.get();
    AVPacket* packet = media->movie->packet.get();
    for (;;) {
        ffmpeg().av_packet_unref(packet);
        // The end of the file and a read error look the same to the caller: an invalid time ends
        // the reading.
        if (ffmpeg().av_read_frame(format, packet) < 0) return setError(kQTInvalidTimeErr);
        if (packet->stream_index == media->streamIndex && packet->size > 0) break;
    }
    // A limit of 0 or less means no limit.
    if (maxSizeToGrow > 0 && packet->size > maxSizeToGrow) {
        ffmpeg().av_packet_unref(packet);
        return setError(kQTSampleTooLargeErr);
    }
    const OSErr resized = SetHandleSize(dataOut, packet->size);
    if (resized != kQTNoErr) {
        ffmpeg().av_packet_unref(packet);
        return setError(resized);
    }
    std::memcpy(*dataOut, packet->data, static_cast<size_t>(packet->size));

    const AVStream* stream = format->streams[media->streamIndex];
    int32_t count = 1;
    TimeValue each = 0;
    if (media->pcmFrameBytes > 0) {
        // PCM packets hold many samples of length 1, others one sample of many frames: 4096 bytes
        // at 4 bytes a frame are 1024 samples of 1, a compressed packet of 1024 is 1 sample of
        // 1024. The time advances by 1024 either way.
        count = packet->size / media->pcmFrameBytes;
        each = 1;
    } else {
        each = packetSamples(packet->duration, stream->time_base, media->sampleRate);
        // A packet without a duration lasts the codec's frame.
        if (packet->duration <= 0) each = packetSamples(stream->codecpar->frame_size, {1, 1}, 1);
    }
    // The time is counted from the lengths handed out so far, not taken from the packet's
    // timestamp, so it starts at 0.
    if (sampleTime != nullptr) *sampleTime = media->nextTime;
    if (durationPerSample != nullptr) *durationPerSample = each;
    media->nextTime += each * count;
    if (size != nullptr) *size = packet->size;
    if (numberOfSamples != nullptr) *numberOfSamples = count;
    if (sampleDescriptionIndex != nullptr) *sampleDescriptionIndex = 1;
    // Released only now, since the size and duration above are read from the packet.
    ffmpeg().av_packet_unref(packet);
    if (sampleDescriptionH != nullptr) {
        describe(*media, sampleDescriptionH);
        // A failed description fails the call, although the sample has been delivered and the time
        // has moved on.
        if (lastMoviesError != kQTNoErr) return lastMoviesError;
    }
    return setError(kQTNoErr);
}
