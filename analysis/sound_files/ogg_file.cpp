#include "analysis/sound_files/ogg_file.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "analysis/sound_files/channel_folding.h"
#include "analysis/sound_files/decoded_signal.h"
#include "foundation/regular_file.h"

namespace {

constexpr int kBlockFrames = 1024;
// Damaged data is skipped, but a stream that only ever reports damage ends.
constexpr int kMaxErrorsInARow = 100;

// A decoded value as 16 bits: scaled by 32768, rounded to the nearest (ties
// to even) and clamped. NaN, and values beyond a long's range, read as the
// lowest value, which is what rounding them to a long gives. Clamped before
// it is rounded, so that the rounding vectorises.
inline int16_t toSample(float value) {
    const float scaled = value * 32768.f;
    if (!(scaled >= -32768.f && scaled < 9223372036854775808.f)) return -32768;
    return static_cast<int16_t>(static_cast<int>(std::nearbyint(std::min(scaled, 32767.f))));
}

// One or two planar channels into interleaved values.
__attribute__((target_clones("avx2", "default"))) void
interleave(const float* const* pcm, int channels, long frames, int16_t* __restrict out) {
    if (channels == 1) {
        const float* mono = pcm[0];
        for (long j = 0; j < frames; ++j)
            out[j] = toSample(mono[j]);
        return;
    }
    const float* left = pcm[0];
    const float* right = pcm[1];
    for (long j = 0; j < frames; ++j) {
        out[2 * j] = toSample(left[j]);
        out[2 * j + 1] = toSample(right[j]);
    }
}

} // namespace

OggFile::~OggFile() {
    Close();
}

bool OggFile::Open(const char* path) {
    Close();
    clearFacts();
    if (!isRegularFile(path)) return false;
    const int descriptor = openRegularFile(path);
    FILE* file = descriptor < 0 ? nullptr : ::fdopen(descriptor, "rb");
    if (file == nullptr) {
        if (descriptor >= 0) ::close(descriptor);
        return false;
    }
    if (ov_open(file, &vorbisFile_, nullptr, 0) < 0) {
        // A failed open leaves the file to its caller.
        std::fclose(file);
        return false;
    }
    open_ = true;
    const vorbis_info* info = ov_info(&vorbisFile_, -1);
    const ogg_int64_t total = ov_pcm_total(&vorbisFile_, -1);
    if (info == nullptr || info->channels <= 0 || info->rate <= 0 || info->rate > INT32_MAX ||
        total < 0) {
        Close();
        return false;
    }
    channels_ = info->channels;
    sampleRate_ = static_cast<int>(info->rate);
    const int outputChannels = foldedChannelCount(channels_);
    valueCount_ = allocationFor(std::min<int64_t>(total, INT32_MAX) * outputChannels,
                                outputChannels, sampleRate_, 0);
    stereo_ = channels_ > 1;
    return true;
}

bool OggFile::decodeInto(DecodedValues& values) {
    if (!open_) return false;
    const int outputChannels = foldedChannelCount(channels_);
    std::unique_ptr<ChannelFolder> folder;
    std::vector<int32_t> frame;
    std::vector<int16_t> block(static_cast<size_t>(kBlockFrames) * outputChannels);
    int errors = 0;
    while (!values.full()) {
        int section = 0;
        float** pcm = nullptr;
        const long n = ov_read_float(&vorbisFile_, &pcm, kBlockFrames, &section);
        if (n == 0) break;
        if (n < 0) {
            if (++errors > kMaxErrorsInARow) break;
            continue;
        }
        errors = 0;
        // A chained stream may change its channel count from one link to the next.
        const vorbis_info* info = ov_info(&vorbisFile_, section);
        const int channels = info != nullptr && info->channels > 0 ? info->channels : channels_;
        if (channels == outputChannels) {
            interleave(pcm, channels, n, block.data());
        } else {
            if (!folder || folder->channels() != channels) {
                folder =
                    std::make_unique<ChannelFolder>(ChannelOrder::Vorbis, channels, outputChannels);
                frame.assign(static_cast<size_t>(channels), 0);
            }
            for (long j = 0; j < n; ++j) {
                for (int c = 0; c < channels; ++c)
                    frame[c] = toSample(pcm[c][j]);
                folder->fold(frame.data(), block.data() + j * outputChannels);
            }
        }
        store(values, block.data(), static_cast<int>(n));
    }
    return true;
}

void OggFile::Close() {
    if (open_) {
        ov_clear(&vorbisFile_);
        open_ = false;
    }
}

bool decodeOgg(SignalObj* signal, const wchar_t* path, int maxMs) {
    OggFile file;
    return decodeStreamFile(file, signal, path, maxMs);
}
