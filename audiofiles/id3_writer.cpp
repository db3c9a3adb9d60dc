// The writing half of the ID3 reader: frame encoders, the new tag image and
// the save, which always writes a complete new file beside the old one and
// renames it over (or writes the caller's target), so an interrupted save
// leaves the old file whole.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "audiofiles/file_bytes.h"
#include "audiofiles/id3_frame_contents.h"
#include "audiofiles/id3_reader.h"
#include "foundation/failure_notices.h"
#include "foundation/file_replacement.h"
#include "foundation/file_utilities.h"
#include "foundation/log_file.h"
#include "foundation/platform_layer.h"
#include "foundation/regular_file.h"
#include "foundation/text_utilities.h"
#include "foundation/unicode_conversions.h"

namespace Tonvale {

namespace {

// Four bytes of seven bits each hold 28 bits, so 268435455 is the largest size such a field can
// carry.
const uint64_t largestSyncsafe = (uint64_t(1) << 28) - 1;

// Writes seven bits to a byte, so no size byte has its top bit set: 2048 becomes 0, 0, 16, 0.
// Higher bits are dropped without notice, so callers compare with largestSyncsafe first.
void putSyncsafe(std::string& out, uint64_t value) {
    out += static_cast<char>((value >> 21) & 0x7F);
    out += static_cast<char>((value >> 14) & 0x7F);
    out += static_cast<char>((value >> 7) & 0x7F);
    out += static_cast<char>(value & 0x7F);
}

// The highest byte goes first: 300 in three bytes is 00 01 2C.
void putBigEndian(std::string& out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

bool allAscii(const std::wstring& text) {
    for (wchar_t c : text)
        if (static_cast<uint32_t>(c) > 127) return false;
    return true;
}

// The encoding byte for texts of a frame in a tag of this version.
int encodingFor(int version, const std::wstring& first, const std::wstring& second = L"") {
    // 3 is UTF-8, which a version 2.4 tag may use; older tags take 0 for plain bytes or 1 for
    // UTF-16. A frame has one encoding byte for both of its texts, so a single character outside
    // ASCII in either moves both to UTF-16.
    if (version >= 4) return 3;
    return allAscii(first) && allAscii(second) ? 0 : 1;
}

// The terminator must be as wide as the encoding's units, two zero bytes for UTF-16 and one
// otherwise, or a reader would misplace the field behind it. A text that ends its frame needs
// none.
void putText(std::string& out, const std::wstring& text, int encoding, bool terminated) {
    if (encoding == 3) {
        out += toNarrowString(text);
        if (terminated) out += '\0';
    } else if (encoding == 1) {
        std::unique_ptr<Utf16Unit[]> units(utf32ToUtf16(text));
        // The byte order mark announces little-endian units, hence the low byte first below. Each
        // text in the frame gets its own mark.
        out += "\xFF\xFE";
        for (size_t i = 0, n = utf16Length(units.get()); i < n; ++i) {
            out += static_cast<char>(units[i] & 0xFF);
            out += static_cast<char>(units[i] >> 8);
        }
        if (terminated) out.append(2, '\0');
    } else {
        // encodingFor picks this branch for ASCII texts, so the cut to one byte loses nothing.
        for (wchar_t c : text)
            out += static_cast<char>(static_cast<uint32_t>(c) & 0xFF);
        if (terminated) out += '\0';
    }
}

// Three bytes, as the language field is wide.
std::string languageBytes(const std::string& held) {
    // A short code is padded with spaces, "en" to "en ", because the text behind it is found by
    // position.
    std::string language = held.empty() ? "eng" : held.substr(0, 3);
    language.resize(3, ' ');
    return language;
}

// The three-letter image format of a version 2.2 picture frame.
std::string imageFormat(const std::string& mime) {
    // "image/png" gives "PNG". "jpeg" has to be shortened before the cut to three letters, which
    // would otherwise make it "JPE".
    const size_t slash = mime.find('/');
    std::string format = slash == std::string::npos ? mime : mime.substr(slash + 1);
    if (format == "jpeg") format = "jpg";
    format.resize(3, ' ');
    for (char& c : format)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return format;
}

// Fills a fixed field that the caller has zeroed. If one character stays outside ASCII after
// folding, the return comes before the copy and the whole field stays zero, rather than holding a
// damaged text. Longer texts are cut at width.
void putID3v1Text(unsigned char* out, const std::wstring& text, size_t width) {
    std::string bytes;
    for (wchar_t c : text) {
        const wchar_t folded = foldAccent(c);
        if (static_cast<uint32_t>(folded) > 127) return;
        bytes += static_cast<char>(folded);
    }
    std::memcpy(out, bytes.data(), std::min(width, bytes.size()));
}

} // namespace

// Returns the whole frame, header and content, or an empty string when there is no value to write
// or the version has no identifier for it. buildImage relies on this: putting an empty string in
// place of an old frame removes it.
std::string ID3Reader::encodeFrame(int index, int version) const {
    const char* const* ids = version <= 2 ? id3FrameIds22 : id3FrameIds23;
    // Version 2.4 keeps the year in its recording time frame, so the identifier from the 2.3 table
    // is replaced for that tag version alone.
    const char* id = version == 4 && index == ID3Year ? "TDRC" : ids[index];
    if (id == nullptr || *id == '\0') return std::string();
    // The cast is needed because textField is not a const method; the values are only read here.
    auto& v = const_cast<ID3TagValues&>(v_);

    std::string content;
    switch (index) {
    case ID3Comments:
    case ID3Lyrics: {
        const std::wstring& text = index == ID3Comments ? v.comments : v.lyrics;
        const std::wstring& description =
            index == ID3Comments ? v.commentsDescription : v.lyricsDescription;
        if (text.empty()) return std::string();
        const int encoding = encodingFor(version, description, text);
        content += static_cast<char>(encoding);
        content += languageBytes(index == ID3Comments ? v.commentsLanguage : v.lyricsLanguage);
        putText(content, description, encoding, true);
        putText(content, text, encoding, false);
        break;
    }
    case ID3AnalysisPayload:
    case ID3FingerprintPayload: {
        const ID3Bytes& payload = index == ID3AnalysisPayload ? v.analysis : v.fingerprint;
        if (!payload.held()) return std::string();
        // The held payload starts behind the encoding byte, so that byte is put back in front of
        // it.
        content += '\0';
        content.append(reinterpret_cast<const char*>(payload.data()), size_t(payload.length()));
        break;
    }
    case ID3Picture: {
        if (!v.picture.held()) return std::string();
        const int encoding = encodingFor(version, v.pictureDescription);
        content += static_cast<char>(encoding);
        // The 2.2 format field is always three bytes and needs no end mark; the later MIME type
        // varies in length and ends in a zero byte.
        if (version <= 2) {
            content += imageFormat(v.pictureMimeType);
        } else {
            content += v.pictureMimeType;
            content += '\0';
        }
        // The type is -1 when no picture frame was read, and a byte cannot carry that, so it is
        // written as 0.
        content += static_cast<char>(v.pictureType < 0 ? 0 : v.pictureType);
        putText(content, v.pictureDescription, encoding, true);
        content.append(reinterpret_cast<const char*>(v.picture.data()), size_t(v.picture.length()));
        break;
    }
    case ID3Popularimeter:
        // The frame is left out only when all three values are unset; a rating without an email is
        // still written.
        if (v.popularimeterEmail.empty() && v.rating == 0 && v.playCount == 0) return std::string();
        content += v.popularimeterEmail;
        content += '\0';
        content += static_cast<char>(v.rating);
        putBigEndian(content, static_cast<uint32_t>(v.playCount), 4);
        break;
    default: {
        const std::wstring* text = v.textField(index);
        if (text == nullptr || text->empty()) return std::string();
        // A year such as "1999" gets encoding 0 even in a 2.4 tag, where a title would get 3.
        const bool numeric =
            index == ID3Year || index == ID3Track || index == ID3Length || index == ID3PartOfSet;
        // Numbers are plain bytes; a text that is not ASCII still gets a real encoding.
        const int encoding = numeric && allAscii(*text) ? 0 : encodingFor(version, *text);
        content += static_cast<char>(encoding);
        putText(content, *text, encoding, false);
        break;
    }
    }

    std::string frame;
    // A 2.2 header is six bytes, three for the identifier and three for the size. Later ones are
    // ten: four, four and two flag bytes.
    const size_t idLength = version <= 2 ? 3 : 4;
    frame.append(id, idLength);
    if (version <= 2) {
        if (content.size() > 0xFFFFFF) return std::string();
        putBigEndian(frame, content.size(), 3);
    } else if (version == 4) {
        // Version 2.4 frame sizes are syncsafe while 2.3 sizes are plain, so the same content of
        // 300 bytes is written as 00 00 02 2C or as 00 00 01 2C.
        if (content.size() > largestSyncsafe) return std::string();
        putSyncsafe(frame, content.size());
    } else {
        putBigEndian(frame, content.size(), 4);
    }
    if (version > 2) frame.append(2, '\0');
    return frame + content;
}

// Makes the complete tag, header and padding included. A tag that holds frames is spliced:
// unchanged frames are copied byte for byte, unknown ones too, and changed ones are encoded again.
// Otherwise a new tag is made from the values. False means that the result does not fit, and the
// image must not be used then. The call can also set entries of changed_.
bool ID3Reader::buildImage(std::string& image) {
    image.clear();
    std::string frames[ID3FrameCount];

    if (tagSize_ > 0 && usedSize_ > 0 && usedSize_ <= body_.size()) {
        // The corrections below are made in a copy, so body_ stays as it was read.
        std::vector<unsigned char> body(body_.begin(), body_.begin() + usedSize_);
        if (version_ == 4) {
            // These positions point at size fields that hold plain integers. They become syncsafe,
            // as version 2.4 requires: 00 00 01 2C, which is 300, turns into 00 00 02 2C. Sizes
            // below 128 look the same in both forms.
            for (uint64_t at : plainSizeFrames_) {
                if (at + 4 > body.size()) continue;
                const uint32_t size = bigEndian(body.data() + at, 4);
                if (size > largestSyncsafe) return false;
                std::string field;
                putSyncsafe(field, size);
                std::memcpy(body.data() + at, field.data(), 4);
            }
            // Frames copied as they are keep saying that they are unsynchronised.
            if (tagUnsynchronised_) {
                // The ninth byte after the identifier's start is the second flag byte. The new tag
                // header has its flags at zero, so without this bit the copied frames would be
                // read as plain data.
                for (uint64_t at : frameHeaders_)
                    if (at + 10 <= body.size()) body[at + 9] |= 0x02;
            }
        }

        // Values that came from the ID3v1 tag have no frame of their own yet. Once anything else
        // is changed they are marked too, so that they enter this tag as frames; with no change
        // the frames stay as they are.
        bool anyChanged = false;
        for (bool changed : changed_)
            anyChanged = anyChanged || changed;
        if (anyChanged) {
            static const int fromV1Frames[7] = {ID3Title,    ID3Artist, ID3Album, ID3Year,
                                                ID3Comments, ID3Track,  ID3Genre};
            for (int field = 0; field < 7; ++field)
                if (fromID3v1_[field]) changed_[fromV1Frames[field]] = true;
        }

        // frameEnd_ is the last byte of a frame, hence the 1. A frame from 10 to 29 takes 20
        // bytes; if its new form takes 26, growth rises by 6. A negative start means that there
        // was no such frame.
        int64_t growth = 0;
        for (int i = 0; i < ID3FrameCount; ++i) {
            if (!changed_[i]) continue;
            frames[i] = encodeFrame(i, version_);
            const int64_t old = frameStart_[i] < 0 ? 0 : frameEnd_[i] - frameStart_[i] + 1;
            growth += static_cast<int64_t>(frames[i].size()) - old;
        }
        // Counting begins at framesStart_ because an extended header is not copied. The tag never
        // shrinks: with a size of 2048 and 1500 bytes used from the start of the frames, growth of
        // 100 keeps 2048 and growth of 700 gives 2200.
        const int64_t used = static_cast<int64_t>(usedSize_ - framesStart_) + growth;
        const uint64_t newSize = std::max<uint64_t>(tagSize_, used > 0 ? uint64_t(used) : 0);
        if (newSize > largestSyncsafe) return false;

        image.reserve(newSize + 10);
        image += "ID3";
        image += static_cast<char>(version_);
        image += '\0';
        // The body is written plain and without the extended header.
        image += static_cast<char>(0);
        // The size in the header leaves out the header's own ten bytes.
        putSyncsafe(image, newSize);

        // The splice copies forward only, so the changed frames are needed in file order, not
        // index order. Frame positions count the ten header bytes and body positions do not, hence
        // the subtraction.
        std::vector<std::pair<uint64_t, int>> starts;
        for (int i = 0; i < ID3FrameCount; ++i)
            if (changed_[i] && frameStart_[i] >= 10)
                starts.push_back({uint64_t(frameStart_[i]) - 10, i});
        std::sort(starts.begin(), starts.end());
        bool written[ID3FrameCount] = {};
        uint64_t at = framesStart_;
        for (const auto& start : starts) {
            // A start that lies before the copy position or behind the used part cannot be
            // spliced. Its frame stays unwritten and is appended further down.
            if (start.first < at || start.first >= usedSize_) continue;
            image.append(reinterpret_cast<const char*>(body.data() + at), start.first - at);
            image += frames[start.second];
            written[start.second] = true;
            // Continues behind the old frame: with an end of 29, copying resumes at body position
            // 20.
            at = static_cast<uint64_t>(frameEnd_[start.second]) + 1 - 10;
        }
        if (at < usedSize_)
            image.append(reinterpret_cast<const char*>(body.data() + at), usedSize_ - at);
        // Frames without a usable old position go behind the copied ones and ahead of the padding.
        // Empty ones add nothing.
        for (int i = 0; i < ID3FrameCount; ++i)
            if (changed_[i] && !written[i]) image += frames[i];
        // A skipped splice leaves old bytes in the image that growth had subtracted. The check
        // must precede the resize, which would otherwise cut frames off the end.
        if (image.size() > newSize + 10) return false;
        image.resize(newSize + 10, '\0');
        return true;
    }

    // A new tag (also in place of one that holds no frame) is version 2.3.
    std::string body;
    // Everything held is encoded, whether changed or not, since there are no old frames to copy.
    for (int i = 0; i < ID3FrameCount; ++i)
        body += encodeFrame(i, 3);
    // A small tag is padded to 2048 bytes, which leaves room for later frames: a body of 300 bytes
    // gives an image of 2058.
    uint64_t size = std::max<uint64_t>(body.size(), 2048);
    if (size > largestSyncsafe) return false;
    // The length is given because the literal holds zero bytes, at which the string would
    // otherwise end.
    image = std::string("ID3\x03\x00\x00", 6);
    putSyncsafe(image, size);
    image += body;
    image.resize(size + 10, '\0');
    return true;
}

// Always 128 bytes, with fields at fixed offsets and unused space left zero. The comment gets 28
// bytes, not 30: the zero at 125 tells readers that the byte at 126 is a track number.
std::string ID3Reader::id3v1Image() const {
    unsigned char tag[128] = {};
    std::memcpy(tag, "TAG", 3);
    putID3v1Text(tag + 3, v_.title, 30);
    putID3v1Text(tag + 33, v_.artist, 30);
    putID3v1Text(tag + 63, v_.album, 30);
    for (size_t i = 0; i < 4 && i < v_.year.size(); ++i)
        tag[93 + i] = static_cast<unsigned char>(v_.year[i] & 0xFF);
    putID3v1Text(tag + 97, v_.comments, 28);
    // The track number ends at a slash, so "3/12" is stored as 3. Without a slash the whole text
    // is converted.
    tag[126] =
        static_cast<unsigned char>(wtoi(v_.track.substr(0, v_.track.find(L'/')).c_str()) & 0xFF);
    tag[127] = static_cast<unsigned char>(v_.genreIndex < 0 ? 255 : v_.genreIndex & 0xFF);
    return std::string(reinterpret_cast<const char*>(tag), sizeof tag);
}

bool ID3Reader::waveLayoutUnderstood() const {
    if (waveDataEnd_ <= 0) return false;
    // The tag goes behind the data chunk, which must be the last chunk: a tag
    // between chunks would break the chunk walk of every other reader.
    if (tagSize_ == 0) return fileSize_ - waveDataEnd_ <= 1;
    // An existing tag must start right behind the audio, pad byte allowed, and reach exactly to
    // the end of the file, because saveTo drops everything from the tag's offset on.
    return tagOffset_ - waveDataEnd_ <= 1 && tagOffset_ + 10 + int64_t(tagSize_) == fileSize_;
}

// Refusals that need no file access come first, then the source is checked and the image built,
// and only then is a new file opened. The result tells these stages apart. An empty target means
// saving over the file that was read.
int ID3Reader::saveTo(const std::wstring& target, bool keepTimestamp) {
    const std::string path = toNarrowString(path_);
    auto refuse = [&](const std::string& why, int result) {
        logMessage(0, (L"Tag not saved: " + toWideString(why) + L": " + path_).c_str());
        noticeFailure("orbiscan: tags not saved in " + path + ": " + why);
        return result;
    };
    // A reader saves once, because its tag size and frame positions still describe the file as it
    // was read.
    if (saved_) return refuse("this reader was saved already", TagSaveRefused);
    if (readFailed_) return refuse("the file could not be read", TagSaveReadFailed);
    if (unreadableTag_)
        return refuse("the file holds a tag that is not understood", TagSaveRefused);
    if (isAiff_) return refuse("tags of AIFF files are read only", TagSaveUnsupported);
    if (isWave_ && !waveLayoutUnderstood())
        return refuse("the WAVE file has chunks behind its audio", TagSaveRefused);

    if (!target.empty() && !makeParentDirectories(target)) {
        // Taken at once, since the calls that build the message may change errno.
        const int error = errno;
        noticeFailure("orbiscan: cannot make the folder of " + toNarrowString(target) + ": " +
                      std::strerror(error));
        return TagSaveCannotOpen;
    }
    FileTime fileTime(path_);
    const int input = openRegularFile(path_.c_str());
    if (input < 0) return refuse(regularFileFailure(), TagSaveCannotOpen);
    struct stat status;
    // The offsets used for copying come from the earlier read, so a file of another size would be
    // cut in the wrong places.
    if (fstat(input, &status) != 0 || status.st_size != fileSize_) {
        close(input);
        return refuse("the file changed since it was read", TagSaveReadFailed);
    }

    std::string image;
    // Built before the replacement is opened, so a tag that does not fit never starts a new file.
    if (!buildImage(image)) {
        close(input);
        return refuse("the new tag is too large", TagSaveWriteFailed);
    }

    const std::string destination = target.empty() ? path : toNarrowString(target);
    FileReplacement replacement(destination, path);
    // After the first failure the remaining steps are skipped, and control still reaches the
    // shared close and error report below.
    bool ok = replacement.open();
    if (isWave_) {
        // In a WAVE file the tag comes last: everything before the old tag is copied unchanged and
        // the new image follows.
        const int64_t audioEnd = tagSize_ > 0 ? tagOffset_ : fileSize_;
        ok = ok && replacement.copyFrom(input, 0, audioEnd) && replacement.write(image);
    } else {
        // Here the tag comes first, and the audio is what lies between the old tags. With a tag
        // size of 2048 and an ID3v1 tag in a file of 100000 bytes, the copy runs from 2058 to
        // 99872. An ID3v1 tag is written only where there was one.
        const int64_t audioStart = tagSize_ > 0 ? int64_t(tagSize_) + 10 : 0;
        const int64_t audioEnd = hasID3v1_ ? fileSize_ - 128 : fileSize_;
        ok = ok && replacement.write(image) &&
             replacement.copyFrom(input, audioStart, audioEnd - audioStart) &&
             (!hasID3v1_ || replacement.write(id3v1Image()));
    }
    close(input);
    // Only a completely written file is committed; a failure up to here leaves the destination
    // unreplaced.
    ok = ok && replacement.commit();
    if (!ok) {
        logMessage(0, toWideString(replacement.error()).c_str());
        noticeFailure("orbiscan: " + replacement.error());
        return TagSaveWriteFailed;
    }
    saved_ = true;
    if (target.empty() && keepTimestamp && !isWave_) fileTime.restore();
    return TagSaved;
}

// Copies the tag bytes as they stand in the file, so values set in memory but not saved do not
// appear in the excerpt. The times are turned into byte positions through the bit rate, then the
// start is moved to a frame and the end is completed to one.
bool ID3Reader::copyExcerpt(const std::wstring& target, int startMs, int lengthMs) {
    const std::string targetText = toNarrowString(target);
    const int input = openRegularFile(path_.c_str());
    if (input < 0) {
        std::printf("Unable to open file: %s\n", toNarrowString(path_).c_str());
        return false;
    }
    if (!makeParentDirectories(target)) {
        close(input);
        std::printf("Unable to create parent directory for file: %s\n", targetText.c_str());
        return false;
    }
    FileReplacement output(targetText, toNarrowString(path_));
    if (!output.open()) {
        close(input);
        std::printf("Unable to open file: %s\n", targetText.c_str());
        return false;
    }
    // A tag without frames is not copied, though audioStart below still skips its bytes.
    const int64_t tagBytes = tagSize_ > 0 && usedSize_ > 0 ? int64_t(tagSize_) + 10 : 0;
    if (tagBytes > 0 && !output.copyFrom(input, 0, tagBytes)) {
        close(input);
        std::printf("Unable to copy ID3 header\n");
        return false;
    }
    // Stays false with an unknown bit rate, a negative time or an empty stretch, and the output is
    // then abandoned.
    bool ok = false;
    if (audio_.bitRate > 0 && startMs >= 0 && lengthMs >= 0) {
        const int64_t perMs = audio_.stereo ? audio_.bitRate / 8000 : audio_.bitRate / 16000;
        // A stereo stream of 128000 bit/s has 16 bytes per millisecond, so a start of 10000 ms
        // lies 160000 bytes into the audio. The 64-bit product keeps long files from overflowing.
        int64_t start = int64_t(startMs) * perMs;
        // Fixed before the start is moved, so a later start shortens the stretch instead of
        // shifting its end.
        const int64_t end = perMs * (int64_t(startMs) + lengthMs);
        const int64_t audioStart = tagSize_ > 0 ? int64_t(tagSize_) + 10 : 0;
        const int64_t audioBytes = fileSize_ - audioStart;
        // The stretch starts on a frame, so that it reads as a stream.
        unsigned char head[4096];
        // A start of 0 needs no search. If no header qualifies within the bytes read, the computed
        // start is kept.
        if (start > 0 && start < audioBytes) {
            const size_t n = size_t(std::min<int64_t>(sizeof head, audioBytes - start));
            if (readFileBytes(input, audioStart + start, head, n)) {
                // A header counts when the next frame follows where it says.
                for (size_t i = 0; i + 4 <= n; ++i) {
                    MpegFrameHeader header;
                    if (!parseMpegFrameHeader(head + i, n - i, header)) continue;
                    const size_t next = i + size_t(header.frameLength);
                    if (header.frameLength > 4 && next + 4 <= n &&
                        isMpegFrameHeader(head + next, n - next)) {
                        start += int64_t(i);
                        break;
                    }
                }
            }
        }
        // The move to a frame can push the start past the end of a very short stretch, which then
        // counts as a failure.
        if (start < audioBytes && start < end) {
            const int64_t count = std::min(end, audioBytes) - start;
            ok = count >= 0 && output.copyFrom(input, audioStart + start, count);
            // Complete the last frame: the bytes up to the next frame header.
            unsigned char next[1024];
            const int64_t nextAt = audioStart + start + count;
            if (ok && readFileBytes(input, nextAt, next, sizeof next)) {
                // At i = 0 the stretch already ends on a frame and nothing is added. If no header
                // is found, or the bytes cannot be read, it ends at the computed position.
                for (size_t i = 0; i < 1020; ++i) {
                    if (isMpegFrameHeader(next + i, sizeof next - i)) {
                        ok = output.write(next, i);
                        break;
                    }
                }
            }
            ok = ok && output.commit();
        }
    }
    close(input);
    if (!ok) {
        output.abandon();
        std::printf("FAILED: %s\n", targetText.c_str());
        return false;
    }
    std::printf("SUCCESS: %s\n", targetText.c_str());
    return true;
}

} // namespace Tonvale
