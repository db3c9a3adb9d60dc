/*
 * Decodes a whole stream into 16-bit values and hands them to a signal, treating the stated length
 * as a bound and not as a fact. decodeStreamFile opens the reader, sets the fold and gives it a
 * DecodedValues to fill. A decoder passes its blocks to store, which asks for room, writes at
 * next() and then advances. The finished buffer leaves through release, and the signal adopts it.
 */
#include "analysis/sound_files/stream_sound_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "analysis/signal/kivex_error.h"
#include "analysis/signal/numeric.h"
#include "analysis/signal/signal_obj.h"
#include "analysis/sound_files/channel_folding.h"
#include "analysis/sound_files/decoded_signal.h"
#include "foundation/platform_layer.h"

namespace {

// Decoded values per byte of file the first allocation allows: well above
// what lossy streams at low rates reach. Silence compresses further; its
// buffer grows as it decodes.
constexpr int64_t kFirstValuesPerByte = 16;
constexpr int64_t kFirstValuesAtLeast = 65536;

int64_t fileBytes(const char* path) {
    struct stat status;
    return ::stat(path, &status) == 0 ? static_cast<int64_t>(status.st_size) : 0;
}

} // namespace

// The limit equals the capacity and owned_ stays false, so this form never grows and the
// destructor leaves the caller's buffer alone.
DecodedValues::DecodedValues(int16_t* buffer, int capacity)
    : data_(buffer), capacity_(buffer != nullptr ? std::max(0, capacity) : 0), limit_(capacity_) {}

DecodedValues::DecodedValues(int first, int limit) : limit_(std::max(0, limit)), owned_(true) {
    const int size = std::clamp(first, 0, limit_);
    // At least one value is asked for, because malloc(0) may return null and look like a lack of
    // memory.
    data_ = static_cast<int16_t*>(std::malloc(sizeof(int16_t) * std::max(1, size)));
    capacity_ = data_ != nullptr ? size : 0;
    // The stated length, bounded by the file's size: its pages are all
    // written, so they are mapped in one call.
    prefault(data_, sizeof(int16_t) * static_cast<size_t>(capacity_));
}

DecodedValues::~DecodedValues() {
    if (owned_) std::free(data_);
}

bool DecodedValues::grow(int n) {
    // Written as a subtraction because count_ + n could overflow an int.
    if (!owned_ || n < 0 || count_ > limit_ - n) {
        full_ = true;
        return false;
    }
    // With capacity 65536, count 65000 and n 2000 the doubled size is 131072; a limit of 100000
    // brings it down to 100000. The check above keeps count_ + n within the limit, as clamp
    // requires.
    const int64_t doubled = std::max<int64_t>(int64_t{capacity_} * 2, kFirstValuesAtLeast);
    const int size = static_cast<int>(std::clamp<int64_t>(doubled, int64_t{count_} + n, limit_));
    void* larger = std::realloc(data_, sizeof(int16_t) * static_cast<size_t>(size));
    // A failed realloc leaves the old block valid in data_, so the values stored so far survive.
    if (larger == nullptr) {
        full_ = true;
        return false;
    }
    data_ = static_cast<int16_t*>(larger);
    capacity_ = size;
    return true;
}

int DecodedValues::roomUpTo(int n, int group) {
    if (n <= 0) return 0;
    if (room(n)) return n;
    // The limit, or memory, leaves less (and the values are now full): what
    // is left of the limit in whole groups, if it can still be had.
    const int g = std::max(1, group);
    // With limit 11, count 6 and group 2, the 5 values left become 4, so no stereo frame is cut in
    // half.
    const int left = (limit_ - count_) / g * g;
    return left > 0 && left < n && room(left) ? left : 0;
}

int16_t* DecodedValues::release() {
    if (!owned_) return nullptr;
    int16_t* values = data_;
    if (void* smaller = std::realloc(values, sizeof(int16_t) * std::max(1, count_)))
        values = static_cast<int16_t*>(smaller);
    data_ = nullptr;
    count_ = capacity_ = 0;
    return values;
}

void StreamSoundFile::store(DecodedValues& values, const int16_t* interleaved, int frames) {
    if (folding()) {
        // A folded frame is one value, so the group is 1; only frames that fit are folded and
        // summed.
        const int n = values.roomUpTo(frames, 1);
        foldStereoFrames(interleaved, n, fold_, sumLimit_, foldSums_, values.next());
        values.advance(n);
        return;
    }
    const int channels = foldedChannelCount(channels_);
    const int n = values.roomUpTo(frames * channels, channels);
    if (n > 0) std::memcpy(values.next(), interleaved, sizeof(int16_t) * static_cast<size_t>(n));
    values.advance(n);
}

bool StreamSoundFile::readSamples(int16_t* buffer, int capacity) {
    DecodedValues values(buffer, capacity);
    valuesRead_ = 0;
    const bool read = decodeInto(values);
    valuesRead_ = values.count();
    return read;
}

bool decodeStreamFile(StreamSoundFile& file, SignalObj* signal, const wchar_t* path, int maxMs) {
    if (signal == nullptr || path == nullptr) return false;
    const std::string narrowPath = toNarrowString(path);
    // This may run twice, for the sum and then the difference, so each run opens the file again
    // and starts an empty buffer.
    return decodeWithFold(signal, [&](StereoFold fold) {
        if (!file.Open(narrowPath.c_str())) return false;
        file.foldToMono(fold, foldSumLimit(file.SampleRate(), maxMs));
        const bool folded = file.folding();
        const int channels = folded ? 1 : foldedChannelCount(file.streamChannels());
        // SampleCount covers both channels: 88200 stated stereo values fold into 44100.
        const int stated = folded ? file.SampleCount() / 2 : file.SampleCount();
        const int limit = allocationFor(stated, channels, file.SampleRate(), maxMs);
        const int64_t plausible =
            std::max(kFirstValuesAtLeast, fileBytes(narrowPath.c_str()) * kFirstValuesPerByte);
        DecodedValues values(static_cast<int>(std::min<int64_t>(limit, plausible)), limit);
        file.decodeInto(values);
        file.Close();
        // Read before release, which sets the count to 0.
        const int count = values.count();
        int16_t* decoded = values.release();
        if (decoded == nullptr)
            throw KivexError("SignalObj::CreateBuffer: Failed to acquire memory\n");
        // The rate, stereo flag and sums are used after Close, so a reader's Close must keep them.
        signal->AdoptBuffer(decoded, count, file.SampleRate(), file.IsStereo() && !folded);
        cutToLimit(signal, maxMs);
        if (folded) applyStereoSums(signal, file.foldSums());
        return true;
    });
}

bool isRegularFile(const char* path) {
    struct stat status;
    return path != nullptr && ::stat(path, &status) == 0 && S_ISREG(status.st_mode);
}
