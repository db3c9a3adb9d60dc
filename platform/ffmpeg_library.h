#pragma once
// FFmpeg's libraries, opened on first use rather than at start-up: a run
// that decodes no movie or MP3 file never maps them, which spares the
// helper program most of its start-up time and resident memory.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

#define FFMPEG_FUNCTIONS(X)                                                                        \
    X(av_channel_layout_compare)                                                                   \
    X(av_channel_layout_copy)                                                                      \
    X(av_channel_layout_default)                                                                   \
    X(av_channel_layout_uninit)                                                                    \
    X(av_codec_get_id)                                                                             \
    X(av_codec_get_tag)                                                                            \
    X(av_dict_free)                                                                                \
    X(av_dict_set)                                                                                 \
    X(av_frame_alloc)                                                                              \
    X(av_frame_free)                                                                               \
    X(av_frame_unref)                                                                              \
    X(av_get_bits_per_sample)                                                                      \
    X(av_log_set_level)                                                                            \
    X(av_mallocz)                                                                                  \
    X(av_new_packet)                                                                               \
    X(av_packet_alloc)                                                                             \
    X(av_packet_free)                                                                              \
    X(av_packet_unref)                                                                             \
    X(av_read_frame)                                                                               \
    X(av_rescale)                                                                                  \
    X(av_rescale_q)                                                                                \
    X(avcodec_alloc_context3)                                                                      \
    X(avcodec_find_decoder)                                                                        \
    X(avcodec_free_context)                                                                        \
    X(avcodec_open2)                                                                               \
    X(avcodec_receive_frame)                                                                       \
    X(avcodec_send_packet)                                                                         \
    X(avformat_close_input)                                                                        \
    X(avformat_find_stream_info)                                                                   \
    X(avformat_get_mov_audio_tags)                                                                 \
    X(avformat_open_input)                                                                         \
    X(swr_alloc_set_opts2)                                                                         \
    X(swr_convert)                                                                                 \
    X(swr_free)                                                                                    \
    X(swr_get_out_samples)                                                                         \
    X(swr_init)

// The functions the movie layer calls, each from the library version the
// program was built against.
struct FFmpegLibrary {
#define FFMPEG_FUNCTION_POINTER(name) decltype(&::name) name = nullptr;
    FFMPEG_FUNCTIONS(FFMPEG_FUNCTION_POINTER)
#undef FFMPEG_FUNCTION_POINTER
};

// Opens the libraries once; false, for good, when one of them or one of the
// functions cannot be found. Thread-safe.
bool loadFFmpegLibrary();

// The loaded functions. Only after loadFFmpegLibrary() answered true: every
// entry of the movie layer checks that first.
const FFmpegLibrary& ffmpeg();
