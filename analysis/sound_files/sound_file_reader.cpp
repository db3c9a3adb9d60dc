/*
 * Opens a regular file, reads its 16-bit samples whole or folded from stereo to one channel, and
 * fills a signal with them. loadSoundFile lets decodeWithFold choose the fold, and loadOnce makes
 * one pass: Open, limitRead, buffer, read, crop. Reads start at the descriptor's current position,
 * so it must stand at the first sample before limitRead or a read is called. A failed step in the
 * reader goes through fail, whose stored reason loadOnce logs.
 */
#include "analysis/sound_files/sound_file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "analysis/signal/signal_obj.h"
#include "foundation/file_utilities.h"
#include "foundation/log_file.h"

PcmFileReader::~PcmFileReader() {
    Close();
}

void PcmFileReader::Close() {
    if (descriptor_ != -1) {
        ::close(descriptor_);
        // Marks the reader closed, so that a second Close or the destructor cannot close a number
        // the system has since given to another file.
        descriptor_ = -1;
    }
}

bool PcmFileReader::openFile(const char* path) {
    Close();
    error_.clear();
    // A reader opened again starts from the defaults.
    sampleCount_ = 0;
    channels_ = 1;
    stereo_ = false;
    fileSize_ = 0;
    endsEarly_ = false;
    if (path == nullptr) return fail("no path");
    // Non-blocking, so that a FIFO given as a sound file cannot hang the open.
    descriptor_ = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor_ == -1) return fail(std::string("cannot open: ") + std::strerror(errno));
    struct stat info;
    if (::fstat(descriptor_, &info) != 0) {
        return fail(std::string("cannot read its size: ") + std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) return fail("not a regular file");
    fileSize_ = static_cast<int64_t>(info.st_size);
    return true;
}

bool PcmFileReader::seekTo(int64_t offset) {
    return descriptor_ != -1 &&
           ::lseek(descriptor_, static_cast<off_t>(offset), SEEK_SET) == offset;
}

// Moves the file position, so the samples must be sought again after a header read.
bool PcmFileReader::readAt(int64_t offset, uint8_t* buffer, int count) {
    return seekTo(offset) && readFully(descriptor_, buffer, count);
}

void PcmFileReader::limitRead(int64_t values) {
    if (descriptor_ == -1 || values < 0 || values >= sampleCount_) return;
    // The samples left unread must still be there, as a whole read would
    // have found them.
    const off_t position = ::lseek(descriptor_, 0, SEEK_CUR);
    // Checked against the stated count, before the next line lowers it: 1000 values from byte 44
    // need a file of 2044 bytes.
    endsEarly_ = position < 0 || position + int64_t{sampleCount_} * 2 > fileSize_;
    setSampleCount(static_cast<int>(values));
}

bool PcmFileReader::readSampleBytes(int16_t* buffer) {
    if (descriptor_ == -1) return fail("not open");
    if (endsEarly_) return fail("the samples end early");
    if (buffer == nullptr && sampleCount_ > 0) return fail("no sample buffer");
    if (!readBulk(descriptor_, buffer, static_cast<int64_t>(sampleCount_) * 2))
        return fail("the samples end early");
    error_.clear();
    return true;
}

bool PcmFileReader::readFolded(int16_t* buffer, StereoFold fold, int64_t sumLimit,
                               StereoSums& sums) {
    if (descriptor_ == -1) return fail("not open");
    if (endsEarly_) return fail("the samples end early");
    if (buffer == nullptr && sampleCount_ > 0) return fail("no sample buffer");
    // Read a block at a time: the stereo sound is never held whole.
    constexpr int kBlockFrames = 16384;
    std::vector<int16_t> block(2 * kBlockFrames);
    const int frames = sampleCount_ / 2;
    for (int done = 0; done < frames;) {
        const int n = std::min(kBlockFrames, frames - done);
        if (!readBulk(descriptor_, block.data(), int64_t{n} * 4))
            return fail("the samples end early");
        // Must come before the fold, which does arithmetic on the values.
        toSamples(block.data(), 2 * n);
        // sums carries its frame count from block to block, so sumLimit applies to the whole
        // sound, not to each block.
        foldStereoFrames(block.data(), n, fold, sumLimit, sums, buffer + done);
        done += n;
    }
    error_.clear();
    return true;
}

// Close leaves error_ alone, so the reason can still be read afterwards.
bool PcmFileReader::fail(const std::string& reason) {
    error_ = reason;
    Close();
    return false;
}

void PcmFileReader::setSampleCount(int count) {
    // Depends on stereo_ being set already: 7 values become 6 in stereo and stay 7 otherwise.
    sampleCount_ = stereo_ ? count - count % 2 : count;
}

namespace {

bool loadOnce(PcmFileReader& reader, SignalObj* signal, const char* path, int limit,
              const char* loaderName, StereoFold fold) {
    bool read = reader.Open(path);
    // Taken before limitRead lowers the count, because the duration below needs the whole file's.
    const int statedValues = read ? reader.SampleCount() : 0;
    if (read && limit > 0 && reader.SampleRate() > 0) {
        // Two frames beyond the limit, so that the cut below keeps the same frames.
        const int64_t frames = int64_t{reader.SampleRate()} * limit / 1000 + 2;
        // At 44100 Hz and a limit of 1500 ms, frames is 66150 + 2 = 66152, which is 132304 values
        // in stereo.
        reader.limitRead(frames * (reader.IsStereo() ? 2 : 1));
    }
    const bool folded = read && fold != StereoFold::None && reader.IsStereo();
    StereoSums sums;
    if (read) {
        const int values = folded ? reader.SampleCount() / 2 : reader.SampleCount();
        // A folded sound has one value per frame, so its buffer is half as long and is created as
        // mono.
        signal->CreateBuffer(values, reader.SampleRate(), reader.IsStereo() && !folded);
        // The duration stays the whole file's, as when every sample is read.
        if (reader.SampleRate() > 0)
            signal->duration =
                statedValues / (reader.IsStereo() ? 2 : 1) * 1000.0 / reader.SampleRate();
        read = folded ? reader.readFolded(signal->data, fold,
                                          foldSumLimit(reader.SampleRate(), limit), sums)
                      : reader.ReadSamples(signal->data);
        reader.Close();
    }
    if (!read) {
        std::string line = std::string(loaderName) + ": " + (path != nullptr ? path : "") + ": " +
                           reader.errorText();
        logMessageNarrow(0, line.c_str());
        return false;
    }
    const double frames = signal->frames;
    if (limit > 0 && frames * 1000.0 / signal->rate > limit) signal->Crop(0, limit);
    if (folded) applyStereoSums(signal, sums);
    return true;
}

} // namespace

bool loadSoundFile(PcmFileReader& reader, SignalObj* signal, const char* path, int limit,
                   const char* loaderName) {
    if (signal == nullptr) return false;
    // The pass may run twice, as Sum and then as Difference when the channels nearly cancel; each
    // one opens the file afresh and creates the buffer again.
    return decodeWithFold(signal, [&](StereoFold fold) {
        return loadOnce(reader, signal, path, limit, loaderName, fold);
    });
}
