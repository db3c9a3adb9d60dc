/*
 * Converts the first sound track of a movie to PCM with the QuickTime sound converter and hands
 * the result to a signal. Open does all the work: prepare finds the track and copies its
 * description, convert runs the converter, which pulls media through the fillBuffer callback, and
 * keep appends each converted batch, folded to mono if asked, to one growing heap block. The
 * platform objects are released before Open returns, so afterwards only the facts and that block
 * remain. The block leaves once, either handed over by releaseSamples or copied and freed by
 * readSamples.
 */
#include "analysis/sound_files/quicktime_file.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "analysis/signal/numeric.h"
#include "analysis/signal/signal_obj.h"
#include "analysis/sound_files/decoded_signal.h"
#include "analysis/sound_files/stereo_fold.h"
#include "foundation/number_conversion.h"
#include "foundation/platform_layer.h"
#include "platform/file_spec.h"

namespace {

constexpr int32_t kRecordSize = 68;
// Tells the converter which record fields to believe: the byte size of the buffer counts, the
// sample count does not. Variable-rate sources also supply a frame size.
constexpr int32_t kFlagsCBR = kExtendedSoundSampleCountNotValid | kExtendedSoundBufferSizeValid;
constexpr int32_t kFlagsVBR = kFlagsCBR | kExtendedSoundCommonFrameSizeValid;
// The largest batch of media samples held at once; beyond it a description's
// rate and channels would only make the batch buffer absurd.
constexpr int64_t kMaxSourceBufferBytes = int64_t{1} << 26;
// The converted sound must stay countable in 32-bit values.
constexpr int64_t kMaxTotalBytes = INT32_MAX - 65536;

// Process-wide, so that the toolbox is left once however often exitMovieToolbox is called.
std::atomic<bool> moviesExited{false};

} // namespace

QuickTimeFile::QuickTimeFile(int maxMs) : maxMs_(maxMs) {}

QuickTimeFile::~QuickTimeFile() {
    freeChunks();
    disposePlatformObjects();
}

// A reader can be opened again, since the old samples go first. Platform objects are released on
// success and failure alike, and a failed conversion leaves no partial samples behind.
bool QuickTimeFile::Open(const char* path) {
    freeChunks();
    done_ = false;
    sampleCount_ = 0;
    const bool converted = prepare(path) && convert();
    disposePlatformObjects();
    done_ = true;
    if (!converted) freeChunks();
    return converted;
}

// Early returns may leave movie_ or decompressionParams_ set; Open releases them. Local handles
// have no such owner and must be disposed on each way out.
bool QuickTimeFile::prepare(const char* path) {
    if (EnterMovies() != kQTNoErr) return false;
    FSSpec spec;
    if (path == nullptr || pathToFSSpec(path, &spec) != 0) return false;
    FInfo info;
    if (FSpGetFInfo(&spec, &info) != kQTNoErr) return false;
    int16_t refNum = 0;
    if (OpenMovieFile(&spec, &refNum, kFsRdPerm) != kQTNoErr) return false;
    int16_t resId = 0;
    const OSErr made = NewMovieFromFile(&movie_, refNum, &resId, nullptr, kNewMovieActive, nullptr);
    // Closed before the result is checked, so that a failed movie does not leave the file open.
    CloseMovieFile(refNum);
    if (made != kQTNoErr) return false;

    Track track = GetMovieIndTrackType(movie_, 1, kSoundMediaType, kMovieTrackMediaType);
    if (track == nullptr) return false; // kQTInvalidTrackErr: no sound
    soundMedia_ = GetTrackMedia(track);
    if (soundMedia_ == nullptr) return false;

    Handle description = NewHandle(0);
    if (description == nullptr) return false;
    GetMediaSampleDescription(soundMedia_, 1, description);
    if (GetMoviesError() != kQTNoErr) {
        DisposeHandle(description);
        return false;
    }
    Handle extension = nullptr;
    // No 'wave' atom is fine: the codec then needs no parameters.
    if (GetSoundDescriptionExtension(description, &extension, kSiDecompressionParams) == kQTNoErr &&
        extension != nullptr) {
        const int32_t size = GetHandleSize(extension);
        // Memory Manager calls can move an unlocked block, so the extension stays locked until its
        // bytes are copied.
        HLock(extension);
        decompressionParams_ = NewPtr(size);
        if (MemError() != kQTNoErr) {
            DisposeHandle(extension);
            DisposeHandle(description);
            return false;
        }
        std::memcpy(decompressionParams_, *extension, static_cast<size_t>(size));
        HUnlock(extension);
    }
    DisposeHandle(extension);

    // This points into the handle's block, so the facts are copied out before the handle is
    // disposed.
    const auto* sound = reinterpret_cast<const SoundDescription*>(*description);
    facts_.dataFormat = sound->dataFormat;
    facts_.numChannels = sound->numChannels;
    facts_.sampleSize = sound->sampleSize;
    facts_.sampleRate = sound->sampleRate;
    facts_.compressionID = sound->compressionID;
    DisposeHandle(description);

    sampleCount_ = 0;
    // Capped because a larger unsigned rate would turn negative in the signed field.
    sampleRate_ = static_cast<int32_t>(std::min<uint32_t>(facts_.sampleRate, INT32_MAX));
    // More than two channels would reach the signal, which holds one or
    // two, as noise: the converter mixes them down.
    channels_ = std::min<int32_t>(facts_.numChannels, 2);
    stereo_ = channels_ == 2;
    return true;
}

// Sets up the converter, then loops over output batches until the source ends, the limit is
// reached or memory runs out. Failures before the loop return false; a failure inside it keeps
// what was already converted.
bool QuickTimeFile::convert() {
    inputFormat_ = SoundComponentData{};
    inputFormat_.format = facts_.dataFormat;
    inputFormat_.numChannels = facts_.numChannels;
    inputFormat_.sampleSize = facts_.sampleSize;
    inputFormat_.sampleRate = facts_.sampleRate;
    outputFormat_ = SoundComponentData{};
    outputFormat_.format = kSoundNotCompressed;
    outputFormat_.numChannels = static_cast<int16_t>(channels_);
    outputFormat_.sampleSize = facts_.sampleSize;
    outputFormat_.sampleRate = facts_.sampleRate;
    fillData_ = FillData{};
    fillData_.sourceIsVBR = facts_.compressionID == kVariableCompression;

    if (SoundConverterOpen(&inputFormat_, &outputFormat_, &converter_) != kQTNoErr) return false;
    SoundConverterSetInfo(converter_, kSiClientAcceptsVBR, reinterpret_cast<void*>(1));
    const OSErr parameters =
        SoundConverterSetInfo(converter_, kSiDecompressionParams, decompressionParams_);
    // Cleared after disposal, since disposePlatformObjects disposes this pointer too.
    DisposePtr(decompressionParams_);
    decompressionParams_ = nullptr;
    // A codec that does not know this setting is no failure; other errors are.
    if (parameters != kQTNoErr && parameters != kQTUnknownInfoTypeErr) return false;

    // About one second of 32-bit samples plus some room: 44100 Hz stereo gives (176400 + 4000) * 2
    // = 360800 bytes. Computed in 64 bits and clamped before it is narrowed.
    const int64_t batch = (4 * int64_t{facts_.sampleRate} + 4000) * facts_.numChannels;
    fillData_.sourceBufferSize =
        static_cast<int32_t>(std::clamp<int64_t>(batch, 1, kMaxSourceBufferBytes));
    outputBuffer_ = NewPtr(outputBufferSize_);
    if (MemError() != kQTNoErr) return false;
    if (SoundConverterBeginConversion(converter_) != kQTNoErr) return false;

    fillData_.sourceMedia = soundMedia_;
    fillData_.nextMediaTime = 0;
    fillData_.sourceDuration = GetMediaDuration(soundMedia_);
    fillData_.moreSource = true;
    fillData_.sourceHandle = NewHandle(fillData_.sourceBufferSize);
    if (MemError() != kQTNoErr) return false;
    MoveHHi(fillData_.sourceHandle);
    // The record below stores the raw address of this block and fillBuffer reuses it for each
    // batch, so the block must not move.
    HLock(fillData_.sourceHandle);
    fillData_.compData.desc = inputFormat_;
    fillData_.compData.desc.flags = kExtendedSoundData;
    fillData_.compData.desc.buffer = reinterpret_cast<uint8_t*>(*fillData_.sourceHandle);
    fillData_.compData.recordSize = kRecordSize;
    fillData_.compData.extendedFlags = fillData_.sourceIsVBR ? kFlagsVBR : kFlagsCBR;
    fillData_.compData.bufferSize = 0;
    fillProc_ = NewSoundConverterFillBufferDataUPP(&QuickTimeFile::fillBuffer);
    // Sound with a single output channel has nothing to fold and takes the plain copy in keep.
    folding_ = fold_ != Fold::None && channels_ == 2;
    folder_.emplace(fold_, foldSumLimit(sampleRate_, maxMs_));

    // The byte count that holds maxMs, in the order the limit is defined;
    // 64-bit so that no limit can overflow.
    const int64_t limit = maxMs_ > 0 ? (int64_t{maxMs_} * channels_ / 1000) * sampleRate_ * 2 : 0;
    reserveExpected(limit);
    // Counts converted bytes before folding, as the limit does; convertedBytes_ counts what is
    // stored, which is less when folding.
    int64_t total = 0;
    for (;;) {
        uint32_t bytes = 0;
        uint32_t frames = 0;
        uint32_t flags = 0;
        if (SoundConverterFillBuffer(converter_, fillProc_, &fillData_, outputBuffer_,
                                     static_cast<uint32_t>(outputBufferSize_), &bytes, &frames,
                                     &flags) != kQTNoErr) {
            break; // what was converted is kept
        }
        if (bytes > 0) {
            if (!keep(reinterpret_cast<const uint8_t*>(outputBuffer_), bytes)) break;
            total += bytes;
        }
        // Tested after the batch is kept, so the sound can run past the limit by part of a batch;
        // decodeQuickTime cuts the rest. For 30000 ms of 44100 Hz stereo the limit is 60 * 44100 *
        // 2 = 5292000 bytes.
        if (maxMs_ > 0 && total >= limit) break;
        // Without this flag the converter has no output waiting and the source is used up.
        if ((flags & kSoundConverterHasLeftOverData) == 0) break;
        if (total >= kMaxTotalBytes) break;
    }
    // Folded sound is already whole mono values. Otherwise an odd last byte counts as a value of
    // its own: 5 bytes make 3 values, matching the padding in releaseSamples and readSamples.
    sampleCount_ = static_cast<int32_t>(folding_ ? convertedBytes_ / 2 : (total + 1) / 2);
    uint32_t flushedFrames = 0;
    uint32_t flushedBytes = 0;
    SoundConverterEndConversion(converter_, outputBuffer_, &flushedFrames, &flushedBytes);
    return true;
}

// Called by the converter from within SoundConverterFillBuffer whenever it needs more source;
// refCon is the reader's fillData_. Each call loads the next batch of media into the locked
// handle. Once moreSource is false it stays false, so later calls keep reporting the end.
bool QuickTimeFile::fillBuffer(SoundComponentData** data, void* refCon) {
    auto* fill = static_cast<FillData*>(refCon);
    if (fill->nextMediaTime >= fill->sourceDuration) fill->moreSource = false;
    if (fill->moreSource) {
        int32_t bytes = 0;
        TimeValue returnedTime = 0;
        TimeValue durationPerSample = 0;
        int32_t samples = 0;
        const OSErr read =
            GetMediaSample(fill->sourceMedia, fill->sourceHandle, fill->sourceBufferSize, &bytes,
                           fill->nextMediaTime, &returnedTime, &durationPerSample, nullptr, nullptr,
                           0, &samples, nullptr);
        if (read != kQTNoErr || bytes == 0) {
            fill->moreSource = false;
        } else {
            // Advances from the time actually returned, which need not be the time asked for. A
            // batch at 0 with 20 samples of 1024 units continues at 20480.
            fill->nextMediaTime = returnedTime + durationPerSample * samples;
            fill->compData.desc.sampleCount = static_cast<int32_t>(
                std::clamp<int64_t>(int64_t{samples} * durationPerSample, 0, INT32_MAX));
            fill->compData.bufferSize = bytes;
            // The average over the batch: 6000 bytes in 20 samples give 300. The check keeps a
            // zero count from dividing.
            if (fill->sourceIsVBR && samples > 0) fill->compData.commonFrameSize = bytes / samples;
        }
    }
    if (!fill->moreSource) {
        // The end is reported by an empty record as well as by the return value, so no stale batch
        // is converted again.
        fill->compData.desc.buffer = nullptr;
        fill->compData.desc.sampleCount = 0;
        fill->compData.bufferSize = 0;
        fill->compData.commonFrameSize = 0;
    }
    *data = &fill->compData.desc;
    return fill->moreSource;
}

// Runs at the end of Open and again in the destructor; clearing each pointer makes the second run
// harmless.
void QuickTimeFile::disposePlatformObjects() {
    if (fillProc_ != nullptr) {
        DisposeSoundConverterFillBufferDataUPP(fillProc_);
        fillProc_ = nullptr;
    }
    if (fillData_.sourceHandle != nullptr) {
        DisposeHandle(fillData_.sourceHandle);
        fillData_.sourceHandle = nullptr;
    }
    if (converter_ != nullptr) {
        SoundConverterClose(converter_);
        converter_ = nullptr;
    }
    DisposePtr(outputBuffer_);
    outputBuffer_ = nullptr;
    DisposePtr(decompressionParams_);
    decompressionParams_ = nullptr;
    if (movie_ != nullptr) {
        DisposeMovie(movie_);
        movie_ = nullptr;
    }
    // The media belongs to the movie just disposed, so its pointers are dropped and not disposed
    // themselves.
    soundMedia_ = nullptr;
    fillData_.sourceMedia = nullptr;
}

void QuickTimeFile::freeChunks() {
    std::free(converted_);
    converted_ = nullptr;
    convertedBytes_ = convertedCapacity_ = 0;
}

// Makes room for that many more bytes, at least doubling so that repeated appends stay cheap. The
// first small batch allocates 1 MiB, and outgrowing it gives 2 MiB unless more is needed.
bool QuickTimeFile::reserve(int64_t more) {
    // One byte to spare, for the cleared half of a last value cut in two.
    const int64_t needed = convertedBytes_ + more + 1;
    if (needed > convertedCapacity_) {
        const int64_t capacity = std::max<int64_t>({needed, 2 * convertedCapacity_, 1 << 20});
        void* larger = std::realloc(converted_, static_cast<size_t>(capacity));
        // The old block survives a failed realloc, so the sound kept so far is still usable.
        if (larger == nullptr) return false;
        converted_ = static_cast<uint8_t*>(larger);
        convertedCapacity_ = capacity;
    }
    return true;
}

void QuickTimeFile::reserveExpected(int64_t limitBytes) {
    // The track's stated length, to the limit and a batch beyond it, held
    // in one block from the start: growing by doubling would copy and
    // fault in pages that end up unused. A false length costs no more than
    // the limit; without one the block grows as it converts.
    const TimeScale scale = GetMediaTimeScale(soundMedia_);
    const TimeValue duration = GetMediaDuration(soundMedia_);
    if (scale <= 0 || duration <= 0 || sampleRate_ <= 0) return;
    const double frames = static_cast<double>(duration) / scale * sampleRate_;
    // A duration of 6000 at scale 600 is 10 s, or 441000 frames at 44100 Hz and 1764000 bytes in
    // stereo. The cap on frames keeps the cast and the products within 64 bits.
    int64_t bytes = static_cast<int64_t>(std::min(frames, 1e12)) * channels_ * 2;
    if (limitBytes > 0) bytes = std::min(bytes, limitBytes);
    bytes = std::min<int64_t>(bytes + outputBufferSize_, kMaxTotalBytes);
    if (folding_) bytes /= 2;
    // A failure here is ignored, because keep reserves again for each batch.
    if (reserve(bytes)) prefault(converted_ + convertedBytes_, static_cast<size_t>(bytes));
}

bool QuickTimeFile::keep(const uint8_t* bytes, uint32_t count) {
    if (folding_) return keepFolded(bytes, count);
    if (!reserve(count)) return false;
    std::memcpy(converted_ + convertedBytes_, bytes, count);
    convertedBytes_ += count;
    return true;
}

bool QuickTimeFile::keepFolded(const uint8_t* bytes, uint32_t count) {
    // The folder counts in 16-bit values, hence the factor 2. While folding, convertedBytes_ stays
    // even, so the write position is aligned for int16_t.
    if (!reserve(folder_->valuesFor(count) * 2)) return false;
    convertedBytes_ +=
        2 * folder_->fold(bytes, count, reinterpret_cast<int16_t*>(converted_ + convertedBytes_));
    return true;
}

// Passes the block to the caller, who then owns it, and leaves the reader empty. Null means that
// no block was ever allocated; sampleCount_ and the other facts stay as they are.
int16_t* QuickTimeFile::releaseSamples() {
    if (converted_ == nullptr) return nullptr;
    // A value of which only one byte was converted gets a cleared other half.
    if (convertedBytes_ % 2 == 1) converted_[convertedBytes_] = 0;
    // Rounds up to whole values, 5 bytes to 6, and asks for at least 2, since a realloc to zero
    // bytes may free the block.
    const size_t bytes = static_cast<size_t>(std::max<int64_t>(2, (convertedBytes_ + 1) / 2 * 2));
    auto* values = static_cast<int16_t*>(std::realloc(converted_, bytes));
    // If shrinking fails, the larger block is still valid and is handed over instead.
    if (values == nullptr) values = reinterpret_cast<int16_t*>(converted_);
    converted_ = nullptr;
    convertedBytes_ = convertedCapacity_ = 0;
    return values;
}

bool QuickTimeFile::ReadSamples(int16_t* buffer) {
    return readSamples(buffer, sampleCount_);
}

// Copies at most capacity values and then frees the sound, even when the buffer was null or too
// small. A second call therefore copies nothing, yet still returns true.
bool QuickTimeFile::readSamples(int16_t* buffer, int capacity) {
    const int64_t room = buffer != nullptr ? int64_t{std::max(0, capacity)} * 2 : 0;
    auto* out = reinterpret_cast<uint8_t*>(buffer);
    // The room is even, so an odd count is always below it and the padding byte fits.
    const int64_t copied = std::min(convertedBytes_, room);
    if (copied > 0) std::memcpy(out, converted_, static_cast<size_t>(copied));
    // A value of which only one byte was converted gets a cleared other half.
    if (copied % 2 == 1) out[copied] = 0;
    freeChunks();
    return true;
}

void QuickTimeFile::Close() {
    done_ = true;
    freeChunks();
}

bool decodeQuickTime(SignalObj* signal, const wchar_t* path, int maxMs) {
    if (signal == nullptr || path == nullptr) return false;
    const std::string narrowPath = toNarrowString(path);
    return decodeWithFold(signal, [&](StereoFold fold) {
        QuickTimeFile file(maxMs);
        file.foldToMono(fold);
        if (!file.Open(narrowPath.c_str())) return false;
        // Folded sound has one value per frame, so the signal is made mono although the track was
        // stereo.
        const bool folded = file.folded();
        // The converted sound becomes the signal's buffer, without a copy.
        if (int16_t* values = file.releaseSamples()) {
            signal->AdoptBuffer(values, file.SampleCount(), file.SampleRate(),
                                file.IsStereo() && !folded);
        } else {
            signal->CreateBuffer(0, file.SampleRate(), file.IsStereo() && !folded);
        }
        file.Close();
        cutToLimit(signal, maxMs);
        if (folded) applyStereoSums(signal, file.foldSums());
        return true;
    });
}

void exitMovieToolbox() {
    // The exchange returns the previous value, so even with several threads just one caller gets
    // through.
    if (!moviesExited.exchange(true)) ExitMovies();
}
