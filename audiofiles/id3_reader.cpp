#include "audiofiles/id3_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "audiofiles/file_bytes.h"
#include "audiofiles/id3_frame_contents.h"
#include "audiofiles/wave_properties.h"
#include "foundation/log_file.h"
#include "foundation/number_conversion.h"
#include "foundation/platform_layer.h"

namespace Tonvale {

namespace {

const int64_t id3v1Size = 128;
const size_t waveSearchBlock = 4095;

bool isSyncsafe(const unsigned char* p) {
    return p[0] < 0x80 && p[1] < 0x80 && p[2] < 0x80 && p[3] < 0x80;
}

uint32_t syncsafe(const unsigned char* p) {
    return (uint32_t(p[0]) << 21) | (uint32_t(p[1]) << 14) | (uint32_t(p[2]) << 7) | uint32_t(p[3]);
}

bool allZero(const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

bool endsWithNoCase(const std::wstring& text, const wchar_t* suffix) {
    const size_t n = std::wcslen(suffix);
    return text.size() >= n && wcsCaseCompare(text.c_str() + text.size() - n, suffix) == 0;
}

} // namespace

ID3Reader::ID3Reader(const std::wstring& path, bool skipAudioProperties)
    : TagWriter(ID3TagWriterKind), path_(path) {
    v_.path = path;
    for (int i = 0; i < ID3FrameCount; ++i)
        frameStart_[i] = frameEnd_[i] = -1;

    // Non-blocking, so that a FIFO or device given as a path cannot stall us.
    fd_ = wopen(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd_ < 0) return;
    struct stat status;
    if (fstat(fd_, &status) == 0 && S_ISREG(status.st_mode)) {
        fileSize_ = status.st_size;
        try {
            readFile(skipAudioProperties);
        } catch (...) {
            logMessage(0, path_.c_str());
            logTrappedException(L"ID3Reader");
        }
    }
    close(fd_);
    fd_ = -1;
}

void ID3Reader::readFile(bool skipAudioProperties) {
    if (endsWithNoCase(path_, L".wav") || endsWithNoCase(path_, L".wave")) {
        tagOffset_ = readWaveProperties(fd_, fileSize_, audio_);
        if (tagOffset_ > 0) searchWaveTag(tagOffset_);
    } else {
        readTagHeader(0);
        if (!skipAudioProperties) scanMpegStream(fd_, fileSize_, tagSize_, v_.length, audio_);
        readID3v1();
    }
    if (v_.length.empty() || wtoi(v_.length.c_str()) < 1000)
        v_.length = std::to_wstring(audio_.durationMs);
}

void ID3Reader::searchWaveTag(int64_t from) {
    std::vector<unsigned char> block(waveSearchBlock);
    for (int64_t at = from; fileSize_ - at >= 10;) {
        const int64_t remaining = fileSize_ - at;
        const size_t n = remaining < int64_t(waveSearchBlock) ? size_t(remaining) : waveSearchBlock;
        if (!readFileBytes(fd_, at, block.data(), n)) return;
        for (size_t i = 0; i + 3 <= n; ++i)
            if (std::memcmp(block.data() + i, "ID3", 3) == 0 && readTagHeader(at + int64_t(i)))
                return;
        // A signature across the block boundary is seen in the next block.
        at += static_cast<int64_t>(n) - 3;
    }
}

bool ID3Reader::readTagHeader(int64_t position) {
    unsigned char header[10];
    if (!readFileBytes(fd_, position, header, sizeof header)) return false;
    if (std::memcmp(header, "ID3", 3) != 0) return false;
    const int version = header[3];
    if (version > 4) return false;
    const unsigned flags = header[5];
    if ((flags & 0x1F) != 0) return false;
    uint32_t size;
    if (isSyncsafe(header + 6))
        size = syncsafe(header + 6);
    else
        size = bigEndian(header + 6, version <= 2 ? 3 : 4);
    if (size == 0 || (fileSize_ > 0 && int64_t(size) >= fileSize_)) return false;
    // A body that the file does not hold cannot be read.
    if (position + 10 + int64_t(size) > fileSize_) return false;

    std::vector<unsigned char> body(size);
    if (!readFileBytes(fd_, position + 10, body.data(), size)) return false;

    version_ = version;
    frameIds_ = version <= 2 ? id3FrameIds22 : id3FrameIds23;
    headerLength_ = version <= 2 ? 6 : 10;
    tagOffset_ = position;
    tagSize_ = size;

    uint64_t start = 0;
    if ((flags & 0x40) != 0 && version >= 3) {
        // The extended header is passed over; the frames follow it.
        if (size < 4) return true;
        const unsigned char* ext = body.data();
        uint64_t extended;
        if (version == 3)
            extended = uint64_t(bigEndian(ext, 4)) + 4;
        else
            extended = isSyncsafe(ext) ? syncsafe(ext) : bigEndian(ext, 4);
        if (extended > size) return true;
        start = extended;
    }
    walkFrames(body.data(), size, start);
    return true;
}

void ID3Reader::walkFrames(const unsigned char* body, uint64_t tagSize, uint64_t start) {
    const uint64_t header = static_cast<uint64_t>(headerLength_);
    const size_t idLength = version_ <= 2 ? 3 : 4;
    uint64_t position = start;
    while (position + header < tagSize) {
        const unsigned char* id = body + position;
        const char* idText = reinterpret_cast<const char*>(id);
        if (!isKnownID3FrameId(idText, idLength) && allZero(id, idLength)) break;

        const unsigned char* sizeField = id + idLength;
        uint64_t size;
        bool plain = false;
        if (version_ == 4) {
            plain = !isSyncsafe(sizeField);
            size = plain ? bigEndian(sizeField, 4) : syncsafe(sizeField);
        } else {
            size = bigEndian(sizeField, static_cast<int>(idLength));
        }
        if (size == 0) {
            position += header;
            continue;
        }
        if (position + header + size > tagSize) break;

        if (version_ == 4) {
            const uint64_t sizeAt = position + idLength;
            if (plain) {
                plainSizeFrames_.push_back(sizeAt);
            } else {
                // Some writers store plain sizes in 2.4 tags: trust the size
                // that lands on the next frame.
                const uint64_t next = position + header + size;
                if (next + 4 <= tagSize &&
                    !isKnownID3FrameId(reinterpret_cast<const char*>(body + next), 4)) {
                    const uint64_t plainSize = bigEndian(sizeField, 4);
                    const uint64_t plainNext = position + header + plainSize;
                    if (plainNext + 4 <= tagSize &&
                        isKnownID3FrameId(reinterpret_cast<const char*>(body + plainNext), 4)) {
                        size = plainSize;
                        plainSizeFrames_.push_back(sizeAt);
                    }
                }
            }
        }

        const unsigned flags = header == 10 ? bigEndian(id + 8, 2) : 0;
        const unsigned char* content = body + position + header;
        int index = 0;
        while (index < ID3FrameCount && std::strncmp(idText, frameIds_[index], idLength) != 0)
            ++index;
        if (index < ID3FrameCount) readFrame(content, size, index, flags, position);
        position += header + size;
    }
    usedSize_ = position;
}

void ID3Reader::readFrame(const unsigned char* content, uint64_t size, int index, unsigned flags,
                          uint64_t headerPosition) {
    int encoding = index == ID3Popularimeter ? 0 : content[0];
    if (encoding > 3) encoding = 0;
    int taken = index;
    if (!readID3Frame(v_, content, static_cast<size_t>(size), taken, encoding, version_)) return;
    if (!inRange(taken)) return;
    frameStart_[taken] = static_cast<int64_t>(headerPosition) + 10;
    frameEnd_[taken] = frameStart_[taken] + headerLength_ + static_cast<int64_t>(size) - 1;
    tagAlter_[taken] = (flags & 0x8000) != 0;
    fileAlter_[taken] = (flags & 0x4000) != 0;
    readOnly_[taken] = (flags & 0x2000) != 0;
    compression_[taken] = (flags & 0x0080) != 0;
    encryption_[taken] = (flags & 0x0040) != 0;
    grouping_[taken] = (flags & 0x0020) != 0;
    // Older tags are rewritten in ISO-8859-1 where the text allows it.
    if (encoding >= 1 && version_ <= 3) changed_[taken] = true;
}

void ID3Reader::readID3v1() {
    if (fileSize_ < id3v1Size) return;
    unsigned char tag[id3v1Size];
    if (!readFileBytes(fd_, fileSize_ - id3v1Size, tag, sizeof tag)) return;
    if (std::memcmp(tag, "TAG", 3) != 0) return;
    hasID3v1_ = true;
    const bool version11 = tag[125] == 0;

    struct Field {
        std::wstring* value;
        int offset;
        int width;
    };
    const Field fields[5] = {{&v_.title, 3, 30},
                             {&v_.artist, 33, 30},
                             {&v_.album, 63, 30},
                             {&v_.year, 93, 4},
                             {&v_.comments, 97, version11 ? 28 : 30}};
    for (int i = 0; i < 5; ++i) {
        if (!fields[i].value->empty()) continue;
        *fields[i].value = decodeID3Text(tag + fields[i].offset, size_t(fields[i].width), 0);
        fromID3v1_[i] = !fields[i].value->empty();
    }
    if (version11 && v_.track.empty()) {
        v_.track = std::to_wstring(tag[126]);
        fromID3v1_[5] = true;
    }
    v_.genreIndex = tag[127];
    if (v_.genre.empty() && tag[127] < genreNameCount) {
        v_.genre = genreNames()[tag[127]];
        fromID3v1_[6] = true;
    }
}

int ID3Reader::getTrack() {
    return clampToInt32(wtoi(v_.track.substr(0, v_.track.find(L'/')).c_str()));
}

int ID3Reader::getYear() {
    return clampToInt32(wtoi(v_.year.c_str()));
}

int ID3Reader::getDuration() {
    if (audio_.durationMs > 0) return audio_.durationMs / 1000;
    return clampToInt32(wtoi(v_.length.c_str()) / 1000);
}

bool ID3Reader::getAnalysisData(const unsigned char*& bytes, int& length, uint8_t& skip) {
    skip = 1;
    if (!v_.analysis.held()) return false;
    bytes = v_.analysis.data();
    length = v_.analysis.length();
    return true;
}

bool ID3Reader::getFingerprintData(const unsigned char*& bytes, int& length, uint8_t& skip) {
    skip = 1;
    if (!v_.fingerprint.held()) return false;
    bytes = v_.fingerprint.data();
    length = v_.fingerprint.length();
    return true;
}

unsigned char* ID3Reader::getCoverArt(int& length, std::string& mimeType) {
    length = v_.picture.length();
    if (!v_.picture.held()) return nullptr;
    mimeType = v_.pictureMimeType;
    auto* copy = new unsigned char[size_t(length)];
    std::memcpy(copy, v_.picture.data(), size_t(length));
    return copy;
}

bool ID3Reader::getPopularimeter(std::string* email, uint8_t* rating, int* playCount) {
    if (email != nullptr) *email = v_.popularimeterEmail;
    if (rating != nullptr) *rating = v_.rating;
    if (playCount != nullptr) *playCount = v_.playCount;
    return true;
}

TagWriter* createID3Reader(const wchar_t* path, bool skipAudioProperties) {
    return new ID3Reader(path != nullptr ? path : L"", skipAudioProperties);
}

} // namespace Tonvale
