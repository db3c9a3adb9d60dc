/*
 * Works out bit rate, sample rate, channels and duration of a Layer III stream from its frame
 * headers. scanMpegStream runs a MpegScan, which searches windows read through WindowBytes and
 * writes its findings straight into the caller's properties. A Xing or Info mark in the first
 * frame can supply the duration; otherwise it is derived from the audio size and bit rate, or from
 * the tag's length text when the rate varies. parseMpegFrameHeader decides what counts as a header
 * for all of them.
 */
#include "audiofiles/mpeg_properties.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "audiofiles/file_bytes.h"
#include "foundation/number_conversion.h"
#include "foundation/platform_layer.h"

namespace Tonvale {

namespace {

// Layer III bit rates in kbit/s by bit-rate index.
const int mpeg1BitRates[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
const int mpeg2BitRates[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
// MPEG-1 and MPEG-2 rates interleaved, indexed by 2 * index - version + 3.
const int sampleRates[6] = {44100, 22050, 48000, 24000, 32000, 16000};

const int64_t firstWindow = 10000;
const int64_t id3v1Size = 128;

// The bytes of one search window, read a block at a time: a window grows
// with every search that finds no run of frames, and may span most of a
// large file, so it is never held whole.
class WindowBytes {
public:
    WindowBytes(int fd, int64_t offset, int64_t length)
        : fd_(fd), offset_(offset), length_(length) {}

    // The count bytes at a window position, or null when they do not all lie
    // inside the window or cannot be read. Valid until the next call.
    const unsigned char* at(int64_t position, size_t count) {
        // Comparing with the remaining length avoids adding to position, and keeps a read from
        // crossing the window's end.
        if (position < 0 || count > blockSize || int64_t(count) > length_ - position)
            return nullptr;
        // A new block begins at the requested position, so a search moving forward byte by byte
        // reads the file once per block, not once per step.
        if (position < blockStart_ || position + int64_t(count) > blockStart_ + blockLength_) {
            const int64_t want = std::min<int64_t>(blockSize, length_ - position);
            block_.resize(blockSize);
            if (!readFileBytes(fd_, offset_ + position, block_.data(), size_t(want))) {
                // The buffer may be partly overwritten, so it is marked empty and the next call
                // reads again.
                blockLength_ = 0;
                return nullptr;
            }
            blockStart_ = position;
            blockLength_ = want;
        }
        return block_.data() + (position - blockStart_);
    }

private:
    static constexpr size_t blockSize = 64 * 1024; // more than the longest frame

    int fd_;
    int64_t offset_;
    int64_t length_;
    std::vector<unsigned char> block_;
    int64_t blockStart_ = 0;
    int64_t blockLength_ = 0;
};

class MpegScan {
public:
    MpegScan(int fd, int64_t fileSize, AudioProperties& properties)
        : fd_(fd), fileSize_(fileSize), p_(properties) {}

    // Position behind the frames the search walked over, or -1. A window that
    // holds no run of frames hands over to the next one, twice as large; what
    // was counted stays counted.
    int64_t findFirstFrame(int64_t offset, int64_t window) {
        for (;; offset += window, window *= 2) {
            // Windows lie end to end: from offset 0 with 10000 bytes, the next starts at 10000
            // with 20000 and the one after at 30000 with 40000. The search gives up once a window
            // would reach the last 128 bytes, where an ID3v1 tag may be.
            if (window <= 0 || offset + window >= fileSize_ - id3v1Size) return -1;
            WindowBytes bytes(fd_, offset, window);

            MpegFrameHeader header;
            int64_t at = 0;
            bool found = false;
            for (; at + 4 <= window; ++at) {
                const unsigned char* p = bytes.at(at, 4);
                if (p == nullptr) return -1;
                if (parseMpegFrameHeader(p, 4, header)) {
                    found = true;
                    break;
                }
            }
            if (!found) {
                // Frames were counted in an earlier window, so this still is a success. The last
                // three bytes were too few to test for a header.
                if (samples_ > 0) return offset + window - 3;
                continue;
            }

            // Only the first header found in the whole search may carry the mark; later windows
            // see the rates already set.
            const bool first = p_.bitRate == 0 && p_.sampleRate == 0;
            p_.bitRate = header.bitRate;
            p_.sampleRate = header.sampleRate;
            p_.stereo = header.stereo;
            samples_ += header.samplesPerFrame;
            const int64_t length = header.frameLength;

            if (first && at + length <= window) {
                const unsigned char* frame = bytes.at(at, static_cast<size_t>(length));
                if (frame == nullptr) return -1;
                // Sixteen bytes must remain from the mark on, as readXing reads up to mark + 15.
                for (int64_t mark = 0; mark + 15 < length; ++mark) {
                    if (std::memcmp(frame + mark, "Xing", 4) != 0 &&
                        std::memcmp(frame + mark, "Info", 4) != 0)
                        continue;
                    readXing(frame + mark, header.samplesPerFrame);
                    return offset + at + length;
                }
            }

            int64_t next = at + length;
            bool run = true;
            // Follows the frames from header to header. Reaching the window's end makes a run,
            // even if only one frame was found, and ends the search; a gap sends it to the next
            // window.
            while (next + 3 < window) {
                MpegFrameHeader following;
                const unsigned char* p = bytes.at(next, 4);
                if (p == nullptr) return -1;
                if (!parseMpegFrameHeader(p, 4, following)) {
                    run = false;
                    break;
                }
                if (following.bitRate != p_.bitRate) p_.variableBitRate = true;
                p_.sampleRate = following.sampleRate;
                samples_ += following.samplesPerFrame;
                next += following.frameLength;
            }
            if (run) return offset + next;
        }
    }

private:
    // mark points at "Xing" or "Info" with at least 16 bytes behind it.
    void readXing(const unsigned char* mark, int samplesPerFrame) {
        p_.variableBitRate = true;
        const unsigned char flags = mark[7];
        // The lowest bit says that a frame count follows. Without it the duration stays 0 and
        // scanMpegStream looks for another source.
        if ((flags & 1) == 0 || p_.sampleRate <= 0) return;
        const double frames = bigEndian(mark + 8, 4);
        // Computed in double, so large counts do not overflow: 1000 frames of 1152 samples at
        // 44100 Hz give 26122 ms.
        const int32_t duration = toInt32(frames * samplesPerFrame / p_.sampleRate * 1000.0);
        p_.durationMs = duration == kInvalidInt32 ? 0 : duration;
        if ((flags & 2) != 0 && p_.durationMs > 0) {
            // The byte count is at mark + 12 because the frame count before it is known to be
            // present here.
            const int64_t bytes = bigEndian(mark + 12, 4);
            // Dividing first yields whole bytes per millisecond, so the average is a multiple of
            // 8000: 418000 bytes in 26122 ms give 16, thus 128000.
            p_.bitRate = clampToInt32(bytes / p_.durationMs * 8000);
        } else {
            p_.bitRate = 0;
        }
    }

    int fd_;
    int64_t fileSize_;
    AudioProperties& p_;
    int64_t samples_ = 0;
};

} // namespace

// Fills header only when it returns true. Four bytes are enough, since the frame behind them is
// not looked at.
bool parseMpegFrameHeader(const unsigned char* bytes, size_t available, MpegFrameHeader& header) {
    if (bytes == nullptr || available < 4) return false;
    const unsigned b1 = bytes[1], b2 = bytes[2], b3 = bytes[3];
    if (bytes[0] != 0xFF || b1 < 0xE0) return false;
    // Accepts MPEG-1 and MPEG-2 in Layer III only, the streams the tables cover.
    if ((b1 & 0x10) == 0 || ((b1 >> 1) & 3) != 1) return false;
    const unsigned bitRateIndex = b2 >> 4;
    const unsigned rateIndex = (b2 >> 2) & 3;
    // Indexes 0 and 15 have no bit rate in the tables, and a rate index of 3 would read past
    // sampleRates.
    if (bitRateIndex < 1 || bitRateIndex > 14 || rateIndex == 3 || (b3 & 3) == 2) return false;

    const int version = static_cast<int>((b1 >> 3) & 3);
    header.version = version;
    header.bitRate = (version == 3 ? mpeg1BitRates : mpeg2BitRates)[bitRateIndex] * 1000;
    // At rate index 0, version 3 (MPEG-1) gives entry 0, 44100, and version 2 gives entry 1,
    // 22050.
    header.sampleRate = sampleRates[2 * rateIndex - version + 3];
    header.samplesPerFrame = version == 3 ? 1152 : 576;
    header.padding = static_cast<int>((b2 >> 1) & 1);
    header.stereo = (b3 >> 6) != 3;
    // 128000 bit/s at 44100 Hz gives 417 bytes, or 418 with padding. The accepted rates keep the
    // length above zero, so a walk from frame to frame always advances.
    header.frameLength =
        header.bitRate * header.samplesPerFrame / (header.sampleRate * 8) + header.padding;
    return true;
}

bool isMpegFrameHeader(const unsigned char* bytes, size_t available) {
    MpegFrameHeader header;
    return parseMpegFrameHeader(bytes, available, header);
}

void scanMpegStream(int fd, int64_t fileSize, uint32_t tagSize, const std::wstring& lengthText,
                    AudioProperties& properties) {
    properties = AudioProperties();
    const int64_t start = tagSize;
    const int64_t window = fileSize < start + firstWindow ? fileSize : start + firstWindow;
    MpegScan scan(fd, fileSize, properties);
    if (scan.findFirstFrame(start, window) < 0) {
        // The search writes as it goes, so a failed one may leave partial values that have to be
        // cleared.
        properties = AudioProperties();
        return;
    }

    const int64_t audioSize = fileSize - start - id3v1Size;
    AudioProperties& p = properties;
    auto durationFromBitRate = [&] {
        // The divisor is bytes per millisecond, 16 at 128000 bit/s, so 4000000 bytes last 250000
        // ms. A rate below 8000 would make it zero.
        if (p.bitRate / 8000 > 0) p.durationMs = clampToInt32(audioSize / (p.bitRate / 8000));
    };
    if (!p.variableBitRate) {
        if (p.bitRate > 0) durationFromBitRate();
        return;
    }
    // A variable rate without a duration from the mark: the length text, taken as milliseconds,
    // comes first and also yields the average bit rate. The rate of the frames found serves only
    // when that text is empty.
    if (p.durationMs == 0) {
        if (!lengthText.empty()) {
            const long length = wtoi(lengthText.c_str());
            p.durationMs = length > 0 ? clampToInt32(length) : 0;
            if (p.durationMs > 0) p.bitRate = clampToInt32(audioSize / p.durationMs * 8000);
        } else if (p.bitRate > 0) {
            durationFromBitRate();
        }
    }
    // The mark gave a frame count but no byte count, so the average comes from the audio size.
    if (p.durationMs > 0 && p.bitRate == 0)
        p.bitRate = clampToInt32(audioSize / p.durationMs * 8000);
}

} // namespace Tonvale
