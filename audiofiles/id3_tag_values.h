#pragma once
// The values an ID3 reader holds, as the frame readers fill them.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "audiofiles/id3_frame_ids.h"
#include "audiofiles/tag_values.h"

namespace Tonvale {

// An owned byte array with its length; a length of 0 counts as none.
class ID3Bytes {
public:
    const unsigned char* data() const { return bytes_.get(); }
    int length() const { return length_; }
    bool held() const { return bytes_ != nullptr && length_ > 0; }

    void assign(const unsigned char* bytes, size_t length) {
        std::unique_ptr<unsigned char[]> copy(new unsigned char[length > 0 ? length : 1]);
        if (length > 0) std::memcpy(copy.get(), bytes, length);
        bytes_ = std::move(copy);
        length_ = static_cast<int>(length);
    }
    // Takes a new[] array; a negative length counts as 0.
    void adopt(unsigned char* bytes, int length) {
        bytes_.reset(bytes);
        length_ = bytes != nullptr && length > 0 ? length : 0;
    }
    void reset() {
        bytes_.reset();
        length_ = 0;
    }

private:
    std::unique_ptr<unsigned char[]> bytes_;
    int length_ = 0;
};

// The common texts and gains, and what only ID3 frames carry.
struct ID3TagValues : TagValues {
    std::wstring path; // named in log lines

    std::wstring length;

    std::string lyricsLanguage;
    std::wstring lyricsDescription;
    std::string commentsLanguage;
    std::wstring commentsDescription;

    int genreIndex = -1; // -1: not one of the genre names

    // Payloads: the user frame's content after its encoding byte
    // (description, zero byte, value).
    ID3Bytes analysis;
    ID3Bytes fingerprint;

    ID3Bytes picture;
    int pictureType = -1; // -1: no picture frame read
    std::string pictureMimeType;
    std::wstring pictureDescription;

    std::string popularimeterEmail;
    uint8_t rating = 0;
    int playCount = 0;

    // The text of a plain text frame index (0-8, 11-13, 17); null otherwise.
    std::wstring* textField(int index) {
        switch (index) {
        case ID3Title:
            return &title;
        case ID3Artist:
            return &artist;
        case ID3Album:
            return &album;
        case ID3Genre:
            return &genre;
        case ID3Composer:
            return &composer;
        case ID3Lyricist:
            return &lyricist;
        case ID3Orchestra:
            return &orchestra;
        case ID3Conductor:
            return &conductor;
        case ID3Publisher:
            return &publisher;
        case ID3Year:
            return &year;
        case ID3Track:
            return &track;
        case ID3Length:
            return &length;
        case ID3PartOfSet:
            return &partOfSet;
        default:
            return nullptr;
        }
    }
};

} // namespace Tonvale
