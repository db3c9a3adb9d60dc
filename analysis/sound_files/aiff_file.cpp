#include "analysis/sound_files/aiff_file.h"

#include <cstring>
#include <string>

namespace {

constexpr int headerBytes = 44;

} // namespace

bool AIFFFile::Open(const char* path) {
    if (!openFile(path)) return false;
    uint8_t header[headerBytes];
    if (fileSize_ < headerBytes || !readAt(0, header, headerBytes)) {
        return fail("file of " + std::to_string(fileSize_) +
                    " bytes is too short for a 44-byte header");
    }
    // No magic is checked: whatever lies there is taken as the 44-byte layout.
    stereo_ = little16(header + 22) > 1;
    channels_ = stereo_ ? 2 : 1;
    const int32_t rate = signed32(little32(header + 24));
    const int32_t dataBytes = signed32(little32(header + 40));
    // A rate of 0 or below would make every duration meaningless or divide
    // by zero.
    if (rate <= 0) return fail("sample rate " + std::to_string(rate) + " is not supported");
    if (dataBytes < 0) return fail("sample data of 2 GiB or more is not supported");
    // Checked before anything is allocated for the samples.
    if (dataBytes > fileSize_ - headerBytes) {
        return fail("header announces " + std::to_string(dataBytes) +
                    " bytes of samples but the file holds " +
                    std::to_string(fileSize_ - headerBytes) + " after the header");
    }
    sampleRate_ = rate;
    setSampleCount(dataBytes / 2);
    error_.clear();
    return true;
}

bool AIFFFile::ReadSamples(int16_t* buffer) {
    return readSampleBytes(buffer);
}

bool loadAIFFFile(SignalObj* signal, const char* path, int limit) {
    AIFFFile reader;
    return loadSoundFile(reader, signal, path, limit, "loadAIFFFile");
}
