#include "analysis/sound_files/flac_file.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include <FLAC/metadata.h>
#include <FLAC/stream_decoder.h>

#include "analysis/sound_files/channel_folding.h"
#include "analysis/sound_files/decoded_signal.h"
#include "foundation/regular_file.h"

namespace {

// The stream's length is unknown: room for this many seconds per value.
constexpr int64_t kUnknownLengthSeconds = 600;

// Frames interleaved at a time before they are stored.
constexpr unsigned kChunkFrames = 4096;

struct FLACSink {
    FLACFile* file = nullptr;
    DecodedValues* values = nullptr;
    int outputChannels = 1;
    std::unique_ptr<ChannelFolder> folder; // for the channel count last seen
    std::vector<int16_t> chunk;
};

// Wider samples keep their high 16 bits, narrower ones are scaled up.
int32_t to16Bits(FLAC__int32 sample, unsigned bits) {
    int64_t value = sample;
    if (bits > 16) {
        value >>= (bits - 16);
    } else if (bits > 0 && bits < 16) {
        value *= int64_t{1} << (16 - bits);
    }
    return static_cast<int32_t>(std::clamp<int64_t>(value, -32768, 32767));
}

// to16Bits of one or two channels into interleaved values; for 16 bits or
// more a shift and a clamp, in a loop that vectorises.
__attribute__((target_clones("avx2", "default"))) void
interleave(const FLAC__int32* const* channelData, unsigned channels, unsigned start, unsigned n,
           unsigned bits, int16_t* __restrict out) {
    if (bits < 16 || channels > 2) {
        for (unsigned c = 0; c < channels; ++c) {
            const FLAC__int32* in = channelData[c] + start;
            for (unsigned i = 0; i < n; ++i)
                out[i * channels + c] = static_cast<int16_t>(to16Bits(in[i], bits));
        }
        return;
    }
    const unsigned shift = bits - 16;
    const auto sample = [shift](FLAC__int32 value) {
        return static_cast<int16_t>(std::clamp(value >> shift, -32768, 32767));
    };
    const FLAC__int32* left = channelData[0] + start;
    if (channels == 1) {
        for (unsigned i = 0; i < n; ++i)
            out[i] = sample(left[i]);
        return;
    }
    const FLAC__int32* right = channelData[1] + start;
    for (unsigned i = 0; i < n; ++i) {
        out[2 * i] = sample(left[i]);
        out[2 * i + 1] = sample(right[i]);
    }
}

FLAC__StreamDecoderWriteStatus writeFrame(const FLAC__StreamDecoder* decoder,
                                          const FLAC__Frame* frame,
                                          const FLAC__int32* const channelData[],
                                          void* clientData) {
    auto* sink = static_cast<FLACSink*>(clientData);
    const unsigned channels = frame->header.channels;
    const unsigned bits = frame->header.bits_per_sample;
    if (channels == 0) return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    const bool direct = static_cast<int>(channels) == sink->outputChannels;
    if (!direct && (!sink->folder || sink->folder->channels() != static_cast<int>(channels))) {
        sink->folder =
            std::make_unique<ChannelFolder>(ChannelOrder::FLAC, channels, sink->outputChannels);
    }
    const unsigned blocksize = frame->header.blocksize;
    int16_t* chunk = sink->chunk.data();
    int32_t values[FLAC__MAX_CHANNELS];
    for (unsigned start = 0; start < blocksize && !sink->values->full(); start += kChunkFrames) {
        const unsigned n = std::min(kChunkFrames, blocksize - start);
        if (direct) {
            interleave(channelData, channels, start, n, bits, chunk);
        } else {
            for (unsigned i = 0; i < n; ++i) {
                for (unsigned c = 0; c < channels; ++c)
                    values[c] = to16Bits(channelData[c][start + i], bits);
                sink->folder->fold(values, chunk + i * sink->outputChannels);
            }
        }
        // Values that do not fit are dropped.
        sink->file->store(*sink->values, chunk, static_cast<int>(n));
    }
    // Nothing more would be kept: the rest of the stream is not decoded.
    return sink->values->full() ? FLAC__STREAM_DECODER_WRITE_STATUS_ABORT
                                : FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void ignoreError(const FLAC__StreamDecoder* decoder, FLAC__StreamDecoderErrorStatus status,
                 void* clientData) {}

} // namespace

FLACFile::~FLACFile() {
    Close();
}

bool FLACFile::Open(const char* path) {
    Close();
    clearFacts();
    bitsPerSample_ = 0;
    if (!isRegularFile(path)) return false;

    FLAC__Metadata_Chain* chain = FLAC__metadata_chain_new();
    if (chain == nullptr) return false;
    if (!FLAC__metadata_chain_read(chain, path)) {
        FLAC__metadata_chain_delete(chain);
        return false;
    }
    uint64_t totalSamples = 0;
    FLAC__Metadata_Iterator* iterator = FLAC__metadata_iterator_new();
    if (iterator != nullptr) {
        FLAC__metadata_iterator_init(iterator, chain);
        do {
            const FLAC__StreamMetadata* block = FLAC__metadata_iterator_get_block(iterator);
            if (block != nullptr && block->type == FLAC__METADATA_TYPE_STREAMINFO) {
                sampleRate_ = static_cast<int>(block->data.stream_info.sample_rate);
                channels_ = static_cast<int>(block->data.stream_info.channels);
                bitsPerSample_ = static_cast<int>(block->data.stream_info.bits_per_sample);
                totalSamples = block->data.stream_info.total_samples;
                break;
            }
        } while (FLAC__metadata_iterator_next(iterator));
        FLAC__metadata_iterator_delete(iterator);
    }
    FLAC__metadata_chain_delete(chain);
    // Without a rate every duration would divide by zero.
    if (sampleRate_ <= 0 || channels_ <= 0) return false;

    const int outputChannels = foldedChannelCount(channels_);
    int64_t values =
        static_cast<int64_t>(std::min<uint64_t>(totalSamples, INT32_MAX)) * outputChannels;
    if (values == 0) values = int64_t{sampleRate_} * kUnknownLengthSeconds;
    valueCount_ = allocationFor(values, outputChannels, sampleRate_, 0);
    stereo_ = channels_ > 1;

    decoder_ = FLAC__stream_decoder_new();
    if (decoder_ == nullptr) return false;
    path_ = path;
    return true;
}

bool FLACFile::decodeInto(DecodedValues& values) {
    if (decoder_ == nullptr) return false;
    FLACSink sink;
    sink.file = this;
    sink.values = &values;
    sink.outputChannels = foldedChannelCount(channels_);
    sink.chunk.resize(size_t{kChunkFrames} * static_cast<size_t>(sink.outputChannels));
    // Opened as a regular file only, so that a FIFO in the song's place
    // cannot hold the open; the decoder closes the stream when it finishes.
    const int descriptor = openRegularFile(path_.c_str());
    FILE* stream = descriptor < 0 ? nullptr : ::fdopen(descriptor, "rb");
    if (stream == nullptr) {
        if (descriptor >= 0) ::close(descriptor);
        return true; // nothing decoded, as with a file the decoder cannot open
    }
    // A damaged stream ends or shortens the decode; what was decoded stays.
    if (FLAC__stream_decoder_init_FILE(decoder_, stream, &writeFrame, nullptr, &ignoreError,
                                       &sink) == FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        FLAC__stream_decoder_process_until_end_of_stream(decoder_);
        FLAC__stream_decoder_finish(decoder_);
    } else {
        std::fclose(stream);
    }
    return true;
}

void FLACFile::Close() {
    if (decoder_ != nullptr) {
        FLAC__stream_decoder_finish(decoder_);
        FLAC__stream_decoder_delete(decoder_);
        decoder_ = nullptr;
    }
}

bool decodeFLAC(SignalObj* signal, const wchar_t* path, int maxMs) {
    FLACFile file;
    return decodeStreamFile(file, signal, path, maxMs);
}
