/*
 * Turns compressed or PCM sound into interleaved 16-bit samples on demand, with a libavcodec
 * decoder feeding a libswresample resampler. A converter is opened with its two formats, may be
 * given codec parameters, and must begin before it can fill buffers. Each fill copies out
 * converted bytes that are waiting; when there are none, it advances the decoder one step at a
 * time, which may take a frame, send a queued packet, ask the fill routine for a record or flush.
 * Packets, decoder state and undelivered samples stay in the converter record, so a conversion can
 * stop at a full output buffer and resume in the next call.
 */
#include "platform/quicktime_sound_converter.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "platform/ffmpeg_library.h"
#include "platform/quicktime_codecs.h"

namespace {

constexpr int kMaxOutputChannels = 8;
constexpr int kMaxInputChannels = 255;
// Rates up to 16777216 Hz pass, so the unsigned rates of the descriptions fit the int fields they
// are cast to.
constexpr uint32_t kMaxRate = 1u << 24;
// Limits the size an atom may claim, and so the allocations made from it, and keeps the size
// within the int that extradata_size holds.
constexpr int32_t kMaxParameterBytes = 1 << 24;
// Decoder errors in a row with no new input, and source records in a row
// without bytes, before the conversion gives up instead of spinning.
constexpr int kMaxErrorRun = 64;
constexpr int kMaxEmptyFills = 1024;

// SoundConverterSetInfo refuses decompression parameters for these codecs with
// kQTUnknownInfoTypeErr, so their decoders are opened without extradata.
bool takesNoParameters(AVCodecID codec) {
    switch (codec) {
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_AC3:
    case AV_CODEC_ID_EAC3:
        return true;
    default:
        return isPcmCodec(codec);
    }
}

// Each byte is widened to unsigned before the shift, since a top byte of 0x80 or more would
// overflow a signed int. The bytes 00 00 00 2F give 47.
uint32_t bigEndian32(const unsigned char* bytes) {
    return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
           (static_cast<uint32_t>(bytes[2]) << 8) | static_cast<uint32_t>(bytes[3]);
}

} // namespace

// One conversion from open to close. It owns its queued packets, decoder, frame, resampler and
// layout copy, and the destructor releases them at whatever stage the conversion stopped, as the
// FFmpeg free calls accept null pointers.
struct SoundConverterRecord {
    ~SoundConverterRecord() {
        for (AVPacket* packet : queued)
            ffmpeg().av_packet_free(&packet);
        ffmpeg().av_frame_free(&frame);
        ffmpeg().swr_free(&resampler);
        ffmpeg().avcodec_free_context(&context);
        ffmpeg().av_channel_layout_uninit(&resamplerInput);
    }

    AVCodecID codec = AV_CODEC_ID_NONE;
    int inChannels = 0;
    int inRate = 0;
    int outChannels = 0;
    int outRate = 0;
    int pcmFrameBytes = 0; // bytes of one PCM source frame, else 0
    std::vector<uint8_t> parameters;

    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    SwrContext* resampler = nullptr;
    // Layout, format and rate the current resampler was built for. convertFrame compares every
    // frame with them to decide whether the resampler can be kept.
    AVChannelLayout resamplerInput{};
    int resamplerFormat = -1;
    int resamplerRate = 0;

    std::deque<AVPacket*> queued; // source packets not yet taken by the decoder
    // Converted samples not yet delivered: bytes pendingOffset to
    // pendingEnd of a buffer that only grows, so that it is not cleared
    // again for every decoded frame.
    std::vector<uint8_t> pending;
    size_t pendingOffset = 0;
    size_t pendingEnd = 0;

    bool begun = false;
    // Once set, the fill routine is not called again; queued packets are still decoded.
    bool sourceDone = false;
    // Keeps the null packet that starts draining from being sent twice.
    bool flushSent = false;
    bool finished = false; // decoder and resampler drained
    int errorRun = 0;
    int emptyFills = 0;

    // An output frame is one 16-bit sample for each channel, so stereo takes 4 bytes.
    int outFrameBytes() const { return outChannels * 2; }
};

namespace {

// Returns room for the given number of output frames after the bytes still waiting. The caller
// writes there and then advances pendingEnd by what it really made. The pointer is good only until
// the next call, which may move or reallocate the buffer.
uint8_t* reservePending(SoundConverterRecord& converter, int frames) {
    // Moves the waiting bytes to the front so that the space already delivered is reused: with
    // offset 60 and end 100, the 40 bytes move to 0 and the end becomes 40. The ranges can
    // overlap, hence memmove.
    if (converter.pendingOffset > 0) {
        std::memmove(converter.pending.data(), converter.pending.data() + converter.pendingOffset,
                     converter.pendingEnd - converter.pendingOffset);
        converter.pendingEnd -= converter.pendingOffset;
        converter.pendingOffset = 0;
    }
    const size_t needed =
        converter.pendingEnd + static_cast<size_t>(frames) * converter.outFrameBytes();
    if (converter.pending.size() < needed) converter.pending.resize(needed);
    return converter.pending.data() + converter.pendingEnd;
}

// Converts input frames (null: what the resampler still holds) into pending.
OSErr resample(SoundConverterRecord& converter, const uint8_t** input, int inputFrames) {
    // No resampler exists before the first frame is converted, so draining a source that gave no
    // frames succeeds with nothing made.
    if (converter.resampler == nullptr) return kQTNoErr;
    // An upper bound that includes samples buffered inside the resampler; the count really made
    // comes from swr_convert and may be smaller.
    const int room = ffmpeg().swr_get_out_samples(converter.resampler, inputFrames);
    if (room < 0) return kQTConverterFailedErr;
    // With real input the conversion goes on even when no output is expected, because the
    // resampler must still take in the samples.
    if (room == 0 && input == nullptr) return kQTNoErr;
    uint8_t* out = reservePending(converter, room);
    const int made = ffmpeg().swr_convert(converter.resampler, &out, room, input, inputFrames);
    if (made < 0) return kQTConverterFailedErr;
    converter.pendingEnd += static_cast<size_t>(made) * converter.outFrameBytes();
    return kQTNoErr;
}

// Appends one decoded frame to pending in the output format. The resampler is built from the first
// frame rather than from the opening description, since the decoder decides the real sample
// format, rate and layout.
OSErr convertFrame(SoundConverterRecord& converter, AVFrame* frame) {
    AVChannelLayout layout{};
    const int channels =
        frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels : converter.inChannels;
    if (channels <= 0 || channels > kMaxInputChannels) return kQTBadFormatErr;
    // An unordered layout gets the usual one of its size, so it can be mixed down.
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels <= 0) {
        ffmpeg().av_channel_layout_default(&layout, channels);
    } else if (ffmpeg().av_channel_layout_copy(&layout, &frame->ch_layout) < 0) {
        return kQTMemFullErr;
    }
    // A frame that does not state its rate is taken to have the input description's rate.
    const int rate = frame->sample_rate > 0 ? frame->sample_rate : converter.inRate;
    const bool same = converter.resampler != nullptr &&
                      frame->format == converter.resamplerFormat &&
                      rate == converter.resamplerRate &&
                      ffmpeg().av_channel_layout_compare(&layout, &converter.resamplerInput) == 0;
    if (!same) {
        // A stream that changes its layout or rate: deliver what the old
        // set-up holds, then start a new one.
        OSErr drained = resample(converter, nullptr, 0);
        // The old set-up is released even when draining it failed, so the record never keeps a
        // resampler without its matching layout.
        ffmpeg().swr_free(&converter.resampler);
        ffmpeg().av_channel_layout_uninit(&converter.resamplerInput);
        if (drained != kQTNoErr) {
            ffmpeg().av_channel_layout_uninit(&layout);
            return drained;
        }
        AVChannelLayout output{};
        ffmpeg().av_channel_layout_default(&output, converter.outChannels);
        const int made = ffmpeg().swr_alloc_set_opts2(
            &converter.resampler, &output, AV_SAMPLE_FMT_S16, converter.outRate, &layout,
            static_cast<AVSampleFormat>(frame->format), rate, 0, nullptr);
        ffmpeg().av_channel_layout_uninit(&output);
        if (made < 0 || ffmpeg().swr_init(converter.resampler) < 0) {
            // swr_free also nulls the pointer, so the next frame finds no resampler and tries to
            // build one again.
            ffmpeg().swr_free(&converter.resampler);
            ffmpeg().av_channel_layout_uninit(&layout);
            return kQTBadFormatErr;
        }
        // A plain struct copy that moves ownership, so the local layout must not be uninitialized
        // on this path; the other paths release it.
        converter.resamplerInput = layout; // takes over the layout
        converter.resamplerFormat = frame->format;
        converter.resamplerRate = rate;
    } else {
        ffmpeg().av_channel_layout_uninit(&layout);
    }
    // extended_data lists every plane, including those of planar audio with more channels than the
    // frame's fixed data array can hold.
    return resample(converter, const_cast<const uint8_t**>(frame->extended_data),
                    frame->nb_samples);
}

// Takes the next source record and queues its bytes as packets.
OSErr pullSource(SoundConverterRecord& converter, SoundConverterFillBufferDataUPP fill,
                 void* refCon) {
    SoundComponentData* data = nullptr;
    const bool more = fill(&data, refCon);
    // A false return ends the source even if the routine also set a record; that record is not
    // read.
    if (!more || data == nullptr) {
        converter.sourceDone = true;
        return kQTNoErr;
    }
    int64_t bytes = 0;
    int64_t frameSize = 0;
    // The flag must be tested before the cast, because only a flagged record has the extended
    // fields behind the basic ones.
    if ((data->flags & kExtendedSoundData) != 0) {
        const auto* extended = reinterpret_cast<const ExtendedSoundComponentData*>(data);
        if ((extended->extendedFlags & kExtendedSoundBufferSizeValid) != 0) {
            bytes = extended->bufferSize;
        } else if (converter.pcmFrameBytes > 0) {
            // PCM can be measured from its frame count: 1024 frames of 16-bit stereo are 4096
            // bytes. A compressed record without a valid buffer size has no such measure and
            // counts as empty.
            bytes = int64_t{data->sampleCount} * converter.pcmFrameBytes;
        }
        if ((extended->extendedFlags & kExtendedSoundCommonFrameSizeValid) != 0)
            frameSize = extended->commonFrameSize;
    } else if (converter.pcmFrameBytes > 0) {
        bytes = int64_t{data->sampleCount} * converter.pcmFrameBytes;
    }
    // The upper limit leaves room for the padding that FFmpeg adds to a packet within an int size.
    if (bytes <= 0 || bytes > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE || data->buffer == nullptr) {
        // An empty record is tolerated and the caller's loop asks again. The 1025th in a row is
        // treated as the end of the source, so what was decoded before is still delivered.
        if (++converter.emptyFills > kMaxEmptyFills) converter.sourceDone = true;
        return kQTNoErr;
    }
    converter.emptyFills = 0;
    // Packets of a compressed sound are cut at the common frame size; PCM
    // is taken whole.
    const int64_t step =
        converter.pcmFrameBytes == 0 && frameSize > 0 && frameSize < bytes ? frameSize : bytes;
    // The last packet takes the remainder: 1000 bytes with a common frame size of 417 become
    // packets of 417, 417 and 166 bytes.
    for (int64_t offset = 0; offset < bytes; offset += step) {
        const int length = static_cast<int>(std::min(step, bytes - offset));
        AVPacket* packet = ffmpeg().av_packet_alloc();
        if (packet == nullptr || ffmpeg().av_new_packet(packet, length) < 0) {
            ffmpeg().av_packet_free(&packet);
            return kQTMemFullErr;
        }
        // The bytes are copied because the routine may reuse its buffer at its next call, while
        // queued packets can wait longer than that.
        std::memcpy(packet->data, data->buffer + offset, static_cast<size_t>(length));
        converter.queued.push_back(packet);
    }
    return kQTNoErr;
}

// Makes more converted samples, or finds out that there are none.
OSErr produce(SoundConverterRecord& converter, SoundConverterFillBufferDataUPP fill, void* refCon) {
    const int received = ffmpeg().avcodec_receive_frame(converter.context, converter.frame);
    if (received == 0) {
        converter.errorRun = 0;
        const OSErr converted = convertFrame(converter, converter.frame);
        ffmpeg().av_frame_unref(converter.frame);
        return converted;
    }
    if (received == AVERROR_EOF) {
        // What the resampler still holds is appended to pending after this is set, so finished
        // alone does not mean that everything was delivered.
        converter.finished = true;
        return resample(converter, nullptr, 0);
    }
    if (received != AVERROR(EAGAIN)) {
        // A damaged packet: the decoder has dropped it.
        return ++converter.errorRun > kMaxErrorRun ? kQTConverterFailedErr : kQTNoErr;
    }
    if (!converter.queued.empty()) {
        const int sent = ffmpeg().avcodec_send_packet(converter.context, converter.queued.front());
        // The packet was not taken and stays at the front for another try; the error count bounds
        // the retries.
        if (sent == AVERROR(EAGAIN)) {
            return ++converter.errorRun > kMaxErrorRun ? kQTConverterFailedErr : kQTNoErr;
        }
        if (sent == AVERROR(ENOMEM)) return kQTMemFullErr;
        converter.errorRun = 0;
        // Taken, or refused as damaged: either way it is done with.
        ffmpeg().av_packet_free(&converter.queued.front());
        converter.queued.pop_front();
        return kQTNoErr;
    }
    // Reached only with an empty queue, so the packets of one record are all sent before the next
    // record is requested.
    if (!converter.sourceDone) return pullSource(converter, fill, refCon);
    if (!converter.flushSent) {
        converter.flushSent = true;
        // A null packet tells the decoder that the input has ended, and later receives return the
        // frames it was holding back until they report the end.
        ffmpeg().avcodec_send_packet(converter.context, nullptr);
        return kQTNoErr;
    }
    // Flushed and still asking for input: nothing more will come.
    converter.finished = true;
    return resample(converter, nullptr, 0);
}

} // namespace

SoundConverterFillBufferDataUPP
NewSoundConverterFillBufferDataUPP(SoundConverterFillBufferDataProcPtr routine) {
    return routine;
}

void DisposeSoundConverterFillBufferDataUPP(SoundConverterFillBufferDataUPP routine) {}

OSErr SoundConverterOpen(const SoundComponentData* inputFormat,
                         const SoundComponentData* outputFormat, SoundConverter* converter) {
    if (converter == nullptr) return kQTParamErr;
    *converter = nullptr;
    if (inputFormat == nullptr || outputFormat == nullptr) return kQTParamErr;
    // Must come before the first use of ffmpeg(), which the codec lookup below needs.
    if (!loadFFmpegLibrary()) return kQTBadFormatErr;
    const AVCodecID codec = codecOfSoundFormat(inputFormat->format);
    if (codec == AV_CODEC_ID_NONE || ffmpeg().avcodec_find_decoder(codec) == nullptr)
        return kQTBadFormatErr;
    if (inputFormat->numChannels <= 0 || inputFormat->numChannels > kMaxInputChannels ||
        inputFormat->sampleRate == 0 || inputFormat->sampleRate > kMaxRate) {
        return kQTBadFormatErr;
    }
    if (outputFormat->format != kSoundNotCompressed || outputFormat->sampleSize != 16 ||
        outputFormat->numChannels <= 0 || outputFormat->numChannels > kMaxOutputChannels ||
        outputFormat->sampleRate == 0 || outputFormat->sampleRate > kMaxRate) {
        return kQTBadFormatErr;
    }
    auto* record = new (std::nothrow) SoundConverterRecord;
    if (record == nullptr) return kQTMemFullErr;
    record->codec = codec;
    record->inChannels = inputFormat->numChannels;
    record->inRate = static_cast<int>(inputFormat->sampleRate);
    record->outChannels = outputFormat->numChannels;
    record->outRate = static_cast<int>(outputFormat->sampleRate);
    // Whole bytes for each sample times the channels: 24-bit stereo gives 2 * 3 = 6. It stays 0
    // for compressed codecs, and pullSource uses that to tell the two kinds apart.
    if (isPcmCodec(codec))
        record->pcmFrameBytes = record->inChannels * (ffmpeg().av_get_bits_per_sample(codec) / 8);
    *converter = record;
    return kQTNoErr;
}

OSErr SoundConverterClose(SoundConverter converter) {
    delete converter;
    return kQTNoErr;
}

OSErr SoundConverterSetInfo(SoundConverter converter, OSType selector, void* infoPtr) {
    if (converter == nullptr) return kQTParamErr;
    if (selector == kSiClientAcceptsVBR) return kQTNoErr;
    if (selector != kSiDecompressionParams) return kQTUnknownInfoTypeErr;
    if (takesNoParameters(converter->codec)) return kQTUnknownInfoTypeErr;
    // The parameters are read once, when the decoder is opened, so a later change would have no
    // effect.
    if (converter->begun) return kQTParamErr;
    // Cleared before the atom is checked, so a null or rejected atom leaves no parameters from an
    // earlier call.
    converter->parameters.clear();
    if (infoPtr == nullptr) return kQTNoErr;
    const auto* atom = static_cast<const unsigned char*>(infoPtr);
    // The size counts the 8-byte header, and that many bytes must be readable at infoPtr. A size
    // of 47 stores 39 bytes; a size of 8 stores none, which is the same as passing null.
    const uint32_t size = bigEndian32(atom);
    if (size < 8 || size > static_cast<uint32_t>(kMaxParameterBytes) ||
        bigEndian32(atom + 4) != kSiDecompressionParams) {
        return kQTParamErr;
    }
    converter->parameters.assign(atom + 8, atom + size);
    return kQTNoErr;
}

// Builds and opens the decoder from what open and set-info stored. begun is set only after the
// decoder has opened, so a failed start leaves SoundConverterFillBuffer refusing to run.
OSErr SoundConverterBeginConversion(SoundConverter converter) {
    if (converter == nullptr || converter->begun) return kQTParamErr;
    const AVCodec* decoder = ffmpeg().avcodec_find_decoder(converter->codec);
    if (decoder == nullptr) return kQTBadFormatErr;
    converter->context = ffmpeg().avcodec_alloc_context3(decoder);
    converter->frame = ffmpeg().av_frame_alloc();
    if (converter->context == nullptr || converter->frame == nullptr) return kQTMemFullErr;
    AVCodecContext* context = converter->context;
    context->sample_rate = converter->inRate;
    ffmpeg().av_channel_layout_default(&context->ch_layout, converter->inChannels);
    // Keeps the decoder from starting worker threads of its own.
    context->thread_count = 1;
    if (converter->pcmFrameBytes > 0) {
        context->block_align = converter->pcmFrameBytes;
        context->bits_per_coded_sample = ffmpeg().av_get_bits_per_sample(converter->codec);
    }
    if (!converter->parameters.empty()) {
        const size_t size = converter->parameters.size();
        // Allocated with FFmpeg's allocator because the context owns extradata and frees it. The
        // zeroed padding is needed since bitstream readers may read past the end of the data.
        context->extradata =
            static_cast<uint8_t*>(ffmpeg().av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
        if (context->extradata == nullptr) return kQTMemFullErr;
        std::memcpy(context->extradata, converter->parameters.data(), size);
        context->extradata_size = static_cast<int>(size);
    }
    if (ffmpeg().avcodec_open2(context, decoder, nullptr) < 0) return kQTBadFormatErr;
    converter->begun = true;
    return kQTNoErr;
}

OSErr SoundConverterFillBuffer(SoundConverter converter,
                               SoundConverterFillBufferDataUPP fillBufferDataUPP,
                               void* fillBufferDataRefCon, void* outputBuffer,
                               uint32_t outputBufferByteSize, uint32_t* bytesWritten,
                               uint32_t* framesWritten, uint32_t* outputFlags) {
    if (bytesWritten != nullptr) *bytesWritten = 0;
    if (framesWritten != nullptr) *framesWritten = 0;
    if (outputFlags != nullptr) *outputFlags = 0;
    if (converter == nullptr || !converter->begun || fillBufferDataUPP == nullptr ||
        outputBuffer == nullptr) {
        return kQTParamErr;
    }
    const size_t frameBytes = static_cast<size_t>(converter->outFrameBytes());
    // Rounded down to whole frames: 1023 bytes of stereo give a capacity of 1020 bytes, or 255
    // frames.
    const size_t capacity = outputBufferByteSize / frameBytes * frameBytes;
    // A buffer without room for one frame could never make progress.
    if (capacity == 0) return kQTParamErr;
    auto* out = static_cast<uint8_t*>(outputBuffer);
    size_t written = 0;
    OSErr error = kQTNoErr;
    while (written < capacity) {
        const size_t available = converter->pendingEnd - converter->pendingOffset;
        // Waiting bytes are copied before finished is checked, so the tail that produce appends on
        // its last step still goes out.
        if (available > 0) {
            const size_t n = std::min(available, capacity - written);
            std::memcpy(out + written, converter->pending.data() + converter->pendingOffset, n);
            converter->pendingOffset += n;
            written += n;
            continue;
        }
        if (converter->finished) break;
        error = produce(*converter, fillBufferDataUPP, fillBufferDataRefCon);
        if (error != kQTNoErr) break;
    }
    // Set after an error too, so the caller learns how much valid sound precedes the failure.
    if (bytesWritten != nullptr) *bytesWritten = static_cast<uint32_t>(written);
    if (framesWritten != nullptr) *framesWritten = static_cast<uint32_t>(written / frameBytes);
    // If the buffer fills with the last sample before the decoder has reported its end, this is
    // still false. The caller then makes one more call, which can return 0 bytes with the
    // left-over flag cleared.
    const bool delivered = converter->finished && converter->pendingOffset == converter->pendingEnd;
    if (outputFlags != nullptr) {
        *outputFlags = (delivered || error != kQTNoErr ? 0u : kSoundConverterHasLeftOverData) |
                       (written < capacity ? kSoundConverterDidntFillBuffer : 0u);
    }
    // An error also clears the left-over flag above, so a caller that loops on that flag stops.
    return error;
}

// Only zeroes the counts and leaves the converter's state alone; its resources stay allocated
// until SoundConverterClose.
OSErr SoundConverterEndConversion(SoundConverter converter, void* outputPtr, uint32_t* outputFrames,
                                  uint32_t* outputBytes) {
    if (outputFrames != nullptr) *outputFrames = 0;
    if (outputBytes != nullptr) *outputBytes = 0;
    return converter == nullptr ? kQTParamErr : kQTNoErr;
}
