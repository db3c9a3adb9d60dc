#include "platform/quicktime_codecs.h"

#include "platform/ffmpeg_library.h"

namespace {

const AVCodecTag* const* movSoundTags() {
    static const AVCodecTag* const tables[] = {ffmpeg().avformat_get_mov_audio_tags(), nullptr};
    return tables;
}

// FFmpeg writes the first character in the low byte.
OSType fromFFmpegTag(unsigned int tag) {
    return ((tag & 0xffu) << 24) | (((tag >> 8) & 0xffu) << 16) | (((tag >> 16) & 0xffu) << 8) |
           ((tag >> 24) & 0xffu);
}

unsigned int toFFmpegTag(OSType format) {
    return fromFFmpegTag(format); // the same swap both ways
}

} // namespace

OSType soundFormatOfCodec(AVCodecID codec) {
    if (codec == AV_CODEC_ID_NONE) return 0;
    const unsigned int tag = ffmpeg().av_codec_get_tag(movSoundTags(), codec);
    // A code that names another codec first would decode the wrong way.
    if (tag == 0 || ffmpeg().av_codec_get_id(movSoundTags(), tag) != codec) return 0;
    return fromFFmpegTag(tag);
}

AVCodecID codecOfSoundFormat(OSType format) {
    if (format == 0) return AV_CODEC_ID_NONE;
    return ffmpeg().av_codec_get_id(movSoundTags(), toFFmpegTag(format));
}

bool isPcmCodec(AVCodecID codec) {
    return codec >= AV_CODEC_ID_FIRST_AUDIO && codec < AV_CODEC_ID_ADPCM_IMA_QT &&
           ffmpeg().av_get_bits_per_sample(codec) > 0;
}
