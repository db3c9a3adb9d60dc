#pragma once
// Stereo sound kept as one channel while it is decoded: each frame (L, R)
// becomes (L + R) / 2 or (L - R) / 2 (integer division), and the sums that
// describe the two channels are taken on the way, over the frames the signal
// keeps. The results are the integers the signal's own mix and statistics
// give over the stereo buffer, at half its memory and in one pass.

#include <cstdint>
#include <functional>

class SignalObj;

enum class StereoFold { None, Sum, Difference };

struct StereoSums {
    int64_t ll = 0, rr = 0, lr = 0; // sums of L L, R R and L R
    int64_t difference = 0;         // sum of |L - R|
    int32_t frames = 0;             // frames summed
};

// Folds `count` interleaved frames of `pairs` into `out` (not overlapping
// them) and adds to `sums` the frames that come before `sumLimit` frames
// have been summed.
void foldStereoFrames(const int16_t* pairs, int32_t count, StereoFold fold, int64_t sumLimit,
                      StereoSums& sums, int16_t* out);

// Folds interleaved 16-bit stereo sound (in the machine's byte order) that
// arrives in pieces of any length: a frame split between pieces is held
// until its last byte comes.
class StereoByteFolder {
public:
    StereoByteFolder(StereoFold fold, int64_t sumLimit) : fold_(fold), sumLimit_(sumLimit) {}

    // The values that `count` more bytes complete.
    int64_t valuesFor(uint32_t count) const { return (pendingBytes_ + int64_t{count}) / 4; }
    // Folds the frames that `count` more bytes complete into `out`, which
    // has room for valuesFor(count) values; returns how many it wrote.
    int64_t fold(const uint8_t* bytes, uint32_t count, int16_t* out);
    const StereoSums& sums() const { return sums_; }

private:
    StereoFold fold_;
    int64_t sumLimit_;
    StereoSums sums_;
    uint8_t pending_[4] = {}; // the start of a frame split between pieces
    int pendingBytes_ = 0;
};

// The frames a decode limited to maxMs keeps (the signal's own cut), or
// all for maxMs <= 0: the frames whose sums count.
int64_t foldSumLimit(int rate, int maxMs);

// Gives a folded signal its stereo statistics and channel difference.
void applyStereoSums(SignalObj* signal, const StereoSums& sums);

// Runs `decode` with the fold the signal asks for: none unless the signal
// mixes on decode, else the sum, and the difference when the sum cancels out
// (as the stereo preparation chooses). `decode` answers false when the file
// cannot be read.
bool decodeWithFold(SignalObj* signal, const std::function<bool(StereoFold)>& decode);
