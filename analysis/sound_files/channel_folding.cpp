/*
 * Mixes interleaved frames of any channel count down to one or two 16-bit values. The constructor
 * turns the channel layout into a left and a right weight per channel and sums each side once;
 * fold then only multiplies, adds and divides by those sums. A folder is therefore tied to one
 * channel count, and fold keeps no state between frames.
 */
#include "analysis/sound_files/channel_folding.h"

#include <algorithm>
#include <cmath>

namespace {

enum Position : char { L = 'L', R = 'R', C = 'C', X = 'X' };

constexpr double kCentreWeight = 0.70710678118654752;

// The position of each channel of a stream of the given count, or null for
// a count with no known layout (then channels alternate left and right).
const char* positions(ChannelOrder order, int channels) {
    // Indexed by channel count, one letter per channel in stream order; entry 0 only fills the
    // gap.
    static const char* const flac[] = {nullptr, "C",      "LR",      "LRC",     "LRLR",
                                       "LRCLR", "LRCXLR", "LRCXCLR", "LRCXLRLR"};
    static const char* const vorbis[] = {nullptr, "C",      "LR",      "LCR",     "LRLR",
                                         "LCRLR", "LCRLRX", "LCRLRCX", "LCRLRLRX"};
    if (channels < 1 || channels > 8) return nullptr;
    return order == ChannelOrder::FLAC ? flac[channels] : vorbis[channels];
}

int16_t clamp16(double value) {
    // Rounds halves away from zero, then clamps: 40000.0 becomes 32767.
    return static_cast<int16_t>(std::clamp(std::lround(value), -32768L, 32767L));
}

} // namespace

ChannelFolder::ChannelFolder(ChannelOrder order, int channels, int outputChannels)
    : channels_(std::max(1, channels)), outputChannels_(outputChannels == 1 ? 1 : 2),
      left_(static_cast<size_t>(channels_)), right_(static_cast<size_t>(channels_)) {
    const char* layout = positions(order, channels_);
    for (int c = 0; c < channels_; ++c) {
        const char position = layout != nullptr ? layout[c] : static_cast<char>(c % 2 == 0 ? L : R);
        switch (position) {
        case L:
            left_[c] = 1.0;
            break;
        case R:
            right_[c] = 1.0;
            break;
        case C:
            left_[c] = right_[c] = kCentreWeight;
            break;
        default:
            break;
        }
    }
    // A stereo stream folded to mono, or a mono one spread to stereo, mixes
    // every channel equally.
    if (outputChannels_ == 1 || channels_ <= 2) {
        // Mono output reads the left side alone, so that side must weigh every channel.
        std::fill(left_.begin(), left_.end(), 1.0);
        std::fill(right_.begin(), right_.end(), 1.0);
        if (channels_ == 2 && outputChannels_ == 2) {
            left_ = {1.0, 0.0};
            right_ = {0.0, 1.0};
        }
    }
    // Six FLAC channels, LRCXLR, give 1 + 0.7071 + 1 = 2.7071 per side. Each side that fold
    // divides by has at least one weighted channel, so its total is above zero.
    for (int c = 0; c < channels_; ++c) {
        leftTotal_ += left_[c];
        rightTotal_ += right_[c];
    }
}

void ChannelFolder::fold(const int32_t* frame, int16_t* out) const {
    double left = 0.0;
    double right = 0.0;
    for (int c = 0; c < channels_; ++c) {
        left += left_[c] * frame[c];
        right += right_[c] * frame[c];
    }
    if (outputChannels_ == 1) {
        out[0] = clamp16(left / leftTotal_);
        return;
    }
    out[0] = clamp16(left / leftTotal_);
    out[1] = clamp16(right / rightTotal_);
}
