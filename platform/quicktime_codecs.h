#pragma once
// Internal to the movie and sound-converter calls: the four-character codes
// they use for FFmpeg's codecs (the MP4 container's own sound codes).

#include <cstdint> // before FFmpeg: its headers need the constant macros

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "platform/quicktime_types.h"

// 0 when the codec has no such code.
OSType soundFormatOfCodec(AVCodecID codec);
// AV_CODEC_ID_NONE for an unknown code.
AVCodecID codecOfSoundFormat(OSType format);
// Uncompressed codecs: their packets are whole frames of fixed size.
bool isPcmCodec(AVCodecID codec);
