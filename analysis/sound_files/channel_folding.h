#pragma once
// Folds frames of any channel count into the one or two channels a signal
// holds: a mono stream stays mono, a stereo stream stereo, and a stream of
// more channels is mixed down to stereo by where its channels sit.

#include <cstdint>
#include <vector>

// Where the stream format puts its channels, by channel count.
enum class ChannelOrder {
    FLAC,   // front L, R, centre, LFE, back L, R, side L, R (and the other counts' usual orders)
    Vorbis, // front L, centre, front R, then the surround pairs, LFE last
};

// 1 for mono, else 2.
inline int foldedChannelCount(int channels) {
    return channels > 1 ? 2 : 1;
}

class ChannelFolder {
public:
    ChannelFolder(ChannelOrder order, int channels, int outputChannels);

    int channels() const { return channels_; }
    // frame: channels() values; writes outputChannels values. Left-side
    // channels go left, right-side right, centres to both at -3 dB and LFE
    // nowhere; each side is the weighted mean of what reaches it, so nothing
    // clips, and identical channels fold to themselves.
    void fold(const int32_t* frame, int16_t* out) const;

private:
    int channels_;
    int outputChannels_;
    std::vector<double> left_;
    std::vector<double> right_;
    double leftTotal_ = 0.0;
    double rightTotal_ = 0.0;
};
