/*
 * Turns one audio file into tag values and stream properties while the reader is constructed. The
 * file name's extension picks the route: WAVE and AIFF properties are read first because they
 * yield the place of the ID3v2 tag, while other files are tried for a tag at offset 0, then
 * measured, then searched for an ID3v1 tag. A tag header that passes its checks leads to a walk
 * over the frames, which hands content to the frame readers and records where each kept frame
 * lies. The getters use only these stored results, as the file is closed by then.
 */
#include "audiofiles/id3_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "audiofiles/file_bytes.h"
#include "audiofiles/id3_frame_contents.h"
#include "audiofiles/wave_properties.h"
#include "foundation/log_file.h"
#include "foundation/number_conversion.h"
#include "foundation/platform_layer.h"
#include "foundation/regular_file.h"

namespace Tonvale {

namespace {

const int64_t id3v1Size = 128;
const size_t waveSearchBlock = 4095;

// A syncsafe number keeps the top bit of each of its four bytes clear; a set bit shows that the
// field holds something else.
bool isSyncsafe(const unsigned char* p) {
    return p[0] < 0x80 && p[1] < 0x80 && p[2] < 0x80 && p[3] < 0x80;
}

// Joins four groups of seven bits: 00 00 02 01 gives 2 * 128 + 1 = 257. Callers check isSyncsafe
// first, since a set top bit would run into the neighbouring group.
uint32_t syncsafe(const unsigned char* p) {
    return (uint32_t(p[0]) << 21) | (uint32_t(p[1]) << 14) | (uint32_t(p[2]) << 7) | uint32_t(p[3]);
}

bool allZero(const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

// FF 00 back to FF, in place.
void undoUnsynchronisation(std::vector<unsigned char>& bytes) {
    // The write position never passes the read position, so working in place loses nothing. One
    // zero is dropped per FF: FF 00 00 becomes FF 00.
    size_t out = 0;
    for (size_t in = 0; in < bytes.size(); ++in) {
        bytes[out++] = bytes[in];
        if (bytes[in] == 0xFF && in + 1 < bytes.size() && bytes[in + 1] == 0x00) ++in;
    }
    bytes.resize(out);
}

// An IEEE 754 80-bit extended number, as AIFF stores its sample rate.
double extendedToDouble(const unsigned char* p) {
    // Sign bit, 15 exponent bits with bias 16383, then a 64-bit mantissa whose integer bit is
    // stored, hence the further 63. For 44100 the bytes begin 40 0E AC 44: the exponent is 16398,
    // so the mantissa is scaled by 2 to the power of -48, which gives 0xAC44 = 44100.
    const int exponent = ((p[0] & 0x7F) << 8) | p[1];
    uint64_t mantissa = 0;
    for (int i = 2; i < 10; ++i)
        mantissa = (mantissa << 8) | p[i];
    if (exponent == 0 && mantissa == 0) return 0;
    // Infinity and NaN become 0, which the rate check in readAiffProperties turns away.
    if (exponent == 0x7FFF) return 0;
    const double value = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
    return (p[0] & 0x80) != 0 ? -value : value;
}

// Walks the chunks of an AIFF or AIFC file: the properties from "COMM" and
// the position of the ID3v2 tag in an "ID3 " chunk (0 without one).
int64_t readAiffProperties(int fd, int64_t fileSize, AudioProperties& properties) {
    unsigned char form[12];
    if (fileSize < 12 || !readFileBytes(fd, 0, form, sizeof form)) return 0;
    if (std::memcmp(form, "FORM", 4) != 0 ||
        (std::memcmp(form + 8, "AIFF", 4) != 0 && std::memcmp(form + 8, "AIFC", 4) != 0))
        return 0;
    // Zero can stand for "no tag" because a chunk body starts at offset 20 at the earliest.
    int64_t tagAt = 0;
    int64_t at = 12;
    // The limit on chunks bounds the work on a file made of countless tiny ones.
    for (int chunks = 0; chunks < 4096 && at + 8 <= fileSize; ++chunks) {
        unsigned char chunk[8];
        if (!readFileBytes(fd, at, chunk, sizeof chunk)) break;
        const int64_t size = bigEndian(chunk + 4, 4);
        const int64_t body = at + 8;
        // A chunk that claims more than the file holds ends the walk; what was found before it is
        // kept.
        if (size > fileSize - body) break;
        unsigned char comm[18];
        // The 18 bytes are channels (2), sample frames (4), bits per sample (2) and the extended
        // sample rate (10). AIFC chunks may be longer; the rest is passed over.
        if (std::memcmp(chunk, "COMM", 4) == 0 && size >= 18 &&
            readFileBytes(fd, body, comm, sizeof comm)) {
            const int channels = static_cast<int>(bigEndian(comm, 2));
            const int64_t frames = bigEndian(comm + 2, 4);
            const int bits = static_cast<int>(bigEndian(comm + 6, 2));
            const double rate = extendedToDouble(comm + 8);
            // The range keeps the division below away from zero and tiny rates. With 44100 Hz, 2
            // channels and 16 bits the bit rate is 1411200, and 441000 frames last 10000 ms.
            if (rate >= 1 && rate <= 1e7) {
                properties.sampleRate = clampToInt32(static_cast<int64_t>(rate));
                properties.stereo = channels > 1;
                properties.bitRate = clampToInt32(static_cast<int64_t>(rate * channels * bits));
                properties.durationMs =
                    clampToInt32(static_cast<int64_t>(static_cast<double>(frames) * 1000.0 / rate));
            }
        } else if (std::memcmp(chunk, "ID3 ", 4) == 0 || std::memcmp(chunk, "id3 ", 4) == 0) {
            // The first tag chunk wins, and it must have room for the ten-byte tag header.
            if (tagAt == 0 && size >= 10) tagAt = body;
        }
        // Chunks are padded to an even length that the size field leaves out: a size of 5 moves on
        // by 6 bytes.
        at = body + size + (size & 1);
    }
    return tagAt;
}

bool endsWithNoCase(const std::wstring& text, const wchar_t* suffix) {
    const size_t n = std::wcslen(suffix);
    return text.size() >= n && wcsCaseCompare(text.c_str() + text.size() - n, suffix) == 0;
}

} // namespace

ID3Reader::ID3Reader(const std::wstring& path, bool skipAudioProperties)
    : TagValuesWriter(ID3TagWriterKind), path_(path) {
    v_.path = path;
    // -1 marks a frame that was not read; offset 0 could not be told from a real position as
    // clearly.
    for (int i = 0; i < ID3FrameCount; ++i)
        frameStart_[i] = frameEnd_[i] = -1;

    // A FIFO or device given as a path is refused without stalling us.
    fd_ = openRegularFile(path.c_str());
    if (fd_ < 0) {
        readFailed_ = true;
        return;
    }
    struct stat status;
    if (fstat(fd_, &status) == 0) {
        fileSize_ = status.st_size;
        // Catching everything here, a failed allocation included, lets construction finish and the
        // descriptor be closed below. Values read before the exception stay, but readFailed_ is
        // set.
        try {
            readFile(skipAudioProperties);
        } catch (...) {
            readFailed_ = true;
            logMessage(0, path_.c_str());
            logTrappedException(L"ID3Reader");
        }
    } else {
        readFailed_ = true;
    }
    close(fd_);
    fd_ = -1;
}

void ID3Reader::readFile(bool skipAudioProperties) {
    isWave_ = endsWithNoCase(path_, L".wav") || endsWithNoCase(path_, L".wave");
    isAiff_ = endsWithNoCase(path_, L".aif") || endsWithNoCase(path_, L".aiff");
    if (isWave_) {
        // The returned offset is where the search for a tag begins; with 0 or less no search is
        // made.
        tagOffset_ = readWaveProperties(fd_, fileSize_, audio_);
        waveDataEnd_ = tagOffset_;
        if (tagOffset_ > 0) searchWaveTag(tagOffset_);
    } else if (isAiff_) {
        const int64_t tagAt = readAiffProperties(fd_, fileSize_, audio_);
        if (tagAt > 0) readTagHeader(tagAt);
    } else {
        // A failed header is harmless when no tag is there, but if the file still starts with
        // "ID3" the tag is one that cannot be read, and that is remembered for saving.
        if (!readTagHeader(0)) {
            unsigned char start[3];
            unreadableTag_ = fileSize_ >= 3 && readFileBytes(fd_, 0, start, 3) &&
                             std::memcmp(start, "ID3", 3) == 0;
        }
        // Must follow readTagHeader, which sets the tagSize_ and the length text passed here. The
        // ID3v1 tag comes last because it only fills values still empty.
        if (!skipAudioProperties) scanMpegStream(fd_, fileSize_, tagSize_, v_.length, audio_);
        readID3v1();
    }
    // A length text below 1000 is not accepted as milliseconds: "240" is replaced by the measured
    // duration. This applies to all three routes.
    if (v_.length.empty() || wtoi(v_.length.c_str()) < 1000)
        v_.length = std::to_wstring(audio_.durationMs);
}

void ID3Reader::searchWaveTag(int64_t from) {
    std::vector<unsigned char> block(waveSearchBlock);
    // At least ten bytes, a whole tag header, must remain. Every round therefore advances by seven
    // bytes or more despite the three-byte overlap, and the loop ends.
    for (int64_t at = from; fileSize_ - at >= 10;) {
        const int64_t remaining = fileSize_ - at;
        const size_t n = remaining < int64_t(waveSearchBlock) ? size_t(remaining) : waveSearchBlock;
        if (!readFileBytes(fd_, at, block.data(), n)) return;
        // "ID3" may also occur by chance in other data, so a match counts only if readTagHeader
        // accepts it; otherwise the search goes on behind it.
        for (size_t i = 0; i + 3 <= n; ++i)
            if (std::memcmp(block.data() + i, "ID3", 3) == 0 && readTagHeader(at + int64_t(i)))
                return;
        // A signature across the block boundary is seen in the next block.
        at += static_cast<int64_t>(n) - 3;
    }
}

// Every return of false comes before the first member is changed, so searchWaveTag can try one
// position after another. Once the body has been read the result is true, even if no frame can be
// reached.
bool ID3Reader::readTagHeader(int64_t position) {
    unsigned char header[10];
    if (!readFileBytes(fd_, position, header, sizeof header)) return false;
    if (std::memcmp(header, "ID3", 3) != 0) return false;
    const int version = header[3];
    if (version > 4) return false;
    const unsigned flags = header[5];
    // The low five flag bits have no meaning in the versions read here, so a header that sets one
    // is refused.
    if ((flags & 0x1F) != 0) return false;
    // A compressed 2.2 tag has no frames we could walk.
    if (version <= 2 && (flags & 0x40) != 0) return false;
    uint32_t size;
    if (isSyncsafe(header + 6))
        size = syncsafe(header + 6);
    else
        size = bigEndian(header + 6, version <= 2 ? 3 : 4);
    if (size == 0 || (fileSize_ > 0 && int64_t(size) >= fileSize_)) return false;
    // A body that the file does not hold cannot be read.
    if (position + 10 + int64_t(size) > fileSize_) return false;

    // The size has been checked against the file by now, so the allocation is never larger than
    // the file.
    std::vector<unsigned char> body(size);
    if (!readFileBytes(fd_, position + 10, body.data(), size)) return false;
    // Before 2.4 the whole tag is unsynchronised; 2.4 marks each frame.
    tagUnsynchronised_ = (flags & 0x80) != 0;
    if (tagUnsynchronised_ && version <= 3) undoUnsynchronisation(body);

    version_ = version;
    frameIds_ = version <= 2 ? id3FrameIds22 : id3FrameIds23;
    headerLength_ = version <= 2 ? 6 : 10;
    tagOffset_ = position;
    tagSize_ = size;

    uint64_t start = 0;
    // Undoing the unsynchronisation may have shortened the body, so the walk is bounded by its
    // present length, while tagSize_ keeps the size stored in the file.
    const uint64_t bodySize = body.size();
    if ((flags & 0x40) != 0 && version >= 3) {
        // The extended header is passed over; the frames follow it.
        if (bodySize < 4) return true;
        const unsigned char* ext = body.data();
        // Version 2.3 leaves the four size bytes out of the count, so a stored 6 means 10 bytes to
        // pass; version 2.4 counts the whole extended header.
        uint64_t extended;
        if (version == 3)
            extended = uint64_t(bigEndian(ext, 4)) + 4;
        else
            extended = isSyncsafe(ext) ? syncsafe(ext) : bigEndian(ext, 4);
        // The tag's place and size stay known, but no frames are walked and body_ remains empty.
        if (extended > bodySize) return true;
        start = extended;
    }
    framesStart_ = start;
    walkFrames(body.data(), bodySize, start);
    body_ = std::move(body);
    return true;
}

// Goes from header to header by the stored sizes, passing over frames it does not keep. Positions
// count from the start of the body, not from the tag header.
void ID3Reader::walkFrames(const unsigned char* body, uint64_t tagSize, uint64_t start) {
    const uint64_t header = static_cast<uint64_t>(headerLength_);
    const size_t idLength = version_ <= 2 ? 3 : 4;
    uint64_t position = start;
    int64_t recordingTimeAt = -1;
    uint64_t recordingTimeSize = 0;
    // Strictly less, so at least one content byte lies behind a header that is examined.
    while (position + header < tagSize) {
        const unsigned char* id = body + position;
        const char* idText = reinterpret_cast<const char*>(id);
        // Zeros in place of an identifier are padding and end the walk. An unknown identifier that
        // is not all zero is still stepped over by its size.
        if (!isKnownID3FrameId(idText, idLength) && allZero(id, idLength)) break;

        const unsigned char* sizeField = id + idLength;
        uint64_t size;
        bool plain = false;
        if (version_ == 4) {
            // A set top bit rules out a syncsafe number, so the field is read as a plain integer.
            plain = !isSyncsafe(sizeField);
            size = plain ? bigEndian(sizeField, 4) : syncsafe(sizeField);
        } else {
            size = bigEndian(sizeField, static_cast<int>(idLength));
        }
        if (size == 0) {
            position += header;
            continue;
        }
        // A frame reaching past the body ends the walk, so the content pointers below stay inside
        // it.
        if (position + header + size > tagSize) break;

        if (version_ == 4) {
            const uint64_t sizeAt = position + idLength;
            if (plain) {
                plainSizeFrames_.push_back(sizeAt);
            } else {
                // Some writers store plain sizes in 2.4 tags: trust the size
                // that lands on the next frame.
                const uint64_t next = position + header + size;
                // Size bytes 00 00 01 00 mean 128 when syncsafe and 256 when plain. The plain
                // reading is taken only if the syncsafe one misses a known identifier and the
                // plain one hits it; before padding neither hits, and the syncsafe size stands.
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
        frameHeaders_.push_back(position);
        // The first match is taken, so a user frame always arrives as index 14; its reader may
        // change that to 15 or to ID3NoFrame.
        int index = 0;
        while (index < ID3FrameCount && std::strncmp(idText, frameIds_[index], idLength) != 0)
            ++index;
        // 2.4 keeps the year in its recording-time frame; a year frame wins.
        if (version_ == 4 && index == ID3FrameCount && std::strncmp(idText, "TDRC", 4) == 0 &&
            recordingTimeAt < 0) {
            recordingTimeAt = int64_t(position);
            recordingTimeSize = size;
        }
        if (index < ID3FrameCount) {
            std::vector<unsigned char> plain;
            uint64_t contentSize = size;
            // The copy leaves the body as stored. It has to live until readFrame returns, since
            // content then points into it.
            if (version_ == 4 && (tagUnsynchronised_ || (flags & 0x0002) != 0)) {
                plain.assign(content, content + size);
                undoUnsynchronisation(plain);
                content = plain.data();
                contentSize = plain.size();
            }
            // A data-length indicator precedes the content it describes.
            if (version_ == 4 && (flags & 0x0001) != 0 && (flags & 0x0008) == 0) {
                if (contentSize >= 4) {
                    content += 4;
                    contentSize -= 4;
                } else {
                    contentSize = 0;
                }
            }
            if (contentSize > 0) readFrame(content, contentSize, index, flags, position);
        }
        // Steps by the stored size, not by contentSize, which may have shrunk above.
        position += header + size;
    }
    usedSize_ = position;
    if (recordingTimeAt >= 0 && v_.year.empty() && frameStart_[ID3Year] < 0) {
        const unsigned char* content = body + recordingTimeAt + header;
        // The first byte exists because frames of size zero were skipped in the walk.
        const int encoding = content[0] > 3 ? 0 : content[0];
        int index = ID3Year;
        if (readID3Frame(v_, content, size_t(recordingTimeSize), index, encoding, version_)) {
            // The added 10 is the tag header, as frame positions are counted from the tag's first
            // byte.
            frameStart_[ID3Year] = recordingTimeAt + 10;
            // A frame at body position 0 with 5 content bytes starts at 10 and ends at 10 + 10 + 5
            // - 1 = 24.
            frameEnd_[ID3Year] =
                frameStart_[ID3Year] + headerLength_ + int64_t(recordingTimeSize) - 1;
        }
    }
}

void ID3Reader::readFrame(const unsigned char* content, uint64_t size, int index, unsigned flags,
                          uint64_t headerPosition) {
    int encoding = index == ID3Popularimeter ? 0 : content[0];
    if (encoding > 3) encoding = 0;
    // The reader may change the index, so everything recorded below goes under taken. ID3NoFrame
    // fails the range check and leaves no position.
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
    // A zero at byte 125 marks ID3v1.1: the comment then has 28 bytes and byte 126 is the track
    // number.
    const bool version11 = tag[125] == 0;

    struct Field {
        std::wstring* value;
        int offset;
        int width;
    };
    // The order matches the field numbers of isFromID3v1, as the loop index is used for both.
    const Field fields[5] = {{&v_.title, 3, 30},
                             {&v_.artist, 33, 30},
                             {&v_.album, 63, 30},
                             {&v_.year, 93, 4},
                             {&v_.comments, 97, version11 ? 28 : 30}};
    for (int i = 0; i < 5; ++i) {
        // A value from the ID3v2 tag is never replaced; the longer text of that tag wins over the
        // fixed 30-byte field.
        if (!fields[i].value->empty()) continue;
        *fields[i].value = decodeID3Text(tag + fields[i].offset, size_t(fields[i].width), 0);
        fromID3v1_[i] = !fields[i].value->empty();
    }
    if (version11 && v_.track.empty()) {
        v_.track = std::to_wstring(tag[126]);
        fromID3v1_[5] = true;
    }
    // The index is kept even when the genre text came from ID3v2. Only 0 to 147 have a name: 17
    // gives "Rock", while 255 leaves the genre empty.
    v_.genreIndex = tag[127];
    if (v_.genre.empty() && tag[127] < genreNameCount) {
        v_.genre = genreNames()[tag[127]];
        fromID3v1_[6] = true;
    }
}

int ID3Reader::getTrack() {
    // "7/12" gives 7. Without a slash, find returns npos and substr takes the whole text.
    return clampToInt32(wtoi(v_.track.substr(0, v_.track.find(L'/')).c_str()));
}

int ID3Reader::getYear() {
    return clampToInt32(wtoi(v_.year.c_str()));
}

int ID3Reader::getDuration() {
    // Whole seconds, rounded down: 185500 ms gives 185. The length text serves only when nothing
    // was measured.
    if (audio_.durationMs > 0) return audio_.durationMs / 1000;
    return clampToInt32(wtoi(v_.length.c_str()) / 1000);
}

bool ID3Reader::getAnalysisData(const unsigned char*& bytes, int& length, uint8_t& skip) {
    skip = 1;
    // Without a payload only skip is set; bytes and length keep what the caller had in them.
    if (!v_.analysis.held()) return false;
    bytes = v_.analysis.data();
    length = v_.analysis.length();
    return true;
}

bool ID3Reader::getFingerprintData(const unsigned char*& bytes, int& length, uint8_t& skip) {
    skip = 1;
    if (!v_.fingerprint.held()) return false;
    // No copy is made here: the pointer leads to data held by the reader and must not be freed by
    // the caller.
    bytes = v_.fingerprint.data();
    length = v_.fingerprint.length();
    return true;
}

unsigned char* ID3Reader::getCoverArt(int& length, std::string& mimeType) {
    length = v_.picture.length();
    if (!v_.picture.held()) return nullptr;
    mimeType = v_.pictureMimeType;
    // The caller owns this copy and releases it with delete[]. Without a picture the result is
    // null and mimeType is left alone.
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
    // A null path is treated as an empty one, because a std::wstring cannot be built from null.
    return new ID3Reader(path != nullptr ? path : L"", skipAudioProperties);
}

} // namespace Tonvale
