#pragma once

#include <cstdint>
#include <vector>

// One wing of a symmetric windowed-sinc impulse response (entry 0 at the
// centre), 256 entries per input sample, with the differences to the next
// entry for interpolation.
struct ResamplerFilterTable {
    const int16_t* coefficients;
    const int16_t* differences;
    int32_t nWing; // entries per wing
    int32_t nMult; // filter length in input samples
    int32_t gainConstant;
    bool narrowTaps; // every interpolated tap fits 16 bits
};

// The small (13 taps) or the large (65 taps) table, built on first use.
const ResamplerFilterTable& resamplerTable(bool large);

// Fixed-point bandlimited sample-rate conversion of planar 16-bit PCM.
// Construct, Configure, Run one or more times. Errors throw KivexError.
class Resampler {
public:
    Resampler(bool largeTable, bool linear, bool interpolate);
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;
    ~Resampler() = default;

    void Configure(double factor, int channels, double gainMultiplier);
    // Converts planar input (channel c at c x inputCount) into planar output
    // (channel c at c x outputCount). Returns the outputs written per channel
    // and sets inputCount to the inputs consumed per channel.
    int Run(int& inputCount, int outputCount, const int16_t* input, int16_t* output);

private:
    int ReadInput(int inputCount, const int16_t* input, int offset, bool first);
    // The interpolated taps of one wing for a phase, from the centre
    // outwards; returns their count. Going up, the step is one table entry
    // per input sample (256 x 128).
    int WingWeights(int32_t phase, int direction, int32_t step, int32_t* weights) const;
    // Both directions: the taps of a phase, then the rounded products.
    int ConvertFiltered(int channel, int count, uint32_t& time);
    int ConvertLinear(int channel, int count, uint32_t& time);
    int RunFiltered(int& inputCount, int outputCount, const int16_t* input, int16_t* output);
    int RunLinear(int& inputCount, int outputCount, const int16_t* input, int16_t* output);
    // The block loop both share: xoff samples of history on each side, and
    // keptPastBlock samples past the block kept when the buffer moves on.
    template <class Convert>
    int RunBlocks(int& inputCount, int outputCount, const int16_t* input, int16_t* output, int xoff,
                  int keptPastBlock, Convert convert);

    bool interpolate_;
    bool largeTable_;
    bool linear_;
    std::vector<std::vector<int16_t>> inputBuffers_;
    std::vector<std::vector<int16_t>> outputBuffers_;
    uint32_t time_ = 0;
    double factor_ = 1.0;
    int32_t channels_ = 0;
    bool firstRun_ = false;
    double gainMultiplier_ = 1.0;

    const ResamplerFilterTable* table_ = nullptr;
    uint16_t gain_ = 0;
    int inputPosition_ = 0;              // read position in the caller's input, per run
    std::vector<int32_t> weights_;       // taps of both wings for one phase, ConvertFiltered
    std::vector<int16_t> narrowWeights_; // the same taps when each fits 16 bits
    // The taps of every phase met so far, for ConvertFiltered: a rate such as
    // 48000 to 22050 moves the phase at every output, through thousands of
    // phases that recur. Per phase its slot or -1; per slot the left count
    // and the total, and the taps at a fixed stride (16-bit and padded when
    // they fit). Configure empties them: the taps depend on the factor.
    std::vector<int32_t> phaseSlots_;
    std::vector<int32_t> slotCounts_;
    std::vector<int32_t> slotWeights_;
    std::vector<int16_t> slotNarrow_;
};
