// The in-memory side of changing an ID3 reader's values: each setter changes
// the image and marks its frame for the next save.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "audiofiles/id3_frame_contents.h"
#include "audiofiles/id3_reader.h"
#include "foundation/file_utilities.h"
#include "foundation/platform_layer.h"

namespace Tonvale {

namespace {

// The type follows from the path's ending alone, not from the file's contents. A null result is
// how setCoverArt learns that a path has none of these endings.
const char* imageMimeType(const std::wstring& path) {
    struct Extension {
        const wchar_t* suffix;
        const char* mime;
    };
    static const Extension extensions[] = {{L".jpg", "image/jpg"},
                                           {L".jpeg", "image/jpeg"},
                                           {L".gif", "image/gif"},
                                           {L".png", "image/png"},
                                           {L".bmp", "image/bmp"}};
    for (const Extension& e : extensions) {
        const size_t n = std::wcslen(e.suffix);
        if (path.size() >= n && wcsCaseCompare(path.c_str() + path.size() - n, e.suffix) == 0)
            return e.mime;
    }
    return nullptr;
}

} // namespace

bool ID3Reader::setText(int index, const std::wstring& value) {
    // A read-only frame is left alone and still reports success. The index is used here before
    // textField checks it, so it must be a valid frame index.
    if (readOnly_[index]) return true;
    std::wstring* field = v_.textField(index);
    // Frames that are not plain text, such as comments or pictures, have no text field and are
    // refused here.
    if (field == nullptr) return false;
    *field = value;
    changed_[index] = true;
    return true;
}

bool ID3Reader::setGenre(const std::wstring& value) {
    if (readOnly_[ID3Genre]) return true;
    setText(ID3Genre, value);
    // Cleared before the search, so a genre outside the list does not keep the number of the
    // earlier one. id3v1Image writes -1 as 255.
    v_.genreIndex = -1;
    for (int i = 0; i < genreNameCount; ++i) {
        if (wcsCaseCompare(genreNames()[i], value.c_str()) == 0) {
            v_.genreIndex = i;
            break;
        }
    }
    return true;
}

bool ID3Reader::setLyrics(const std::wstring& value) {
    if (readOnly_[ID3Lyrics]) return true;
    v_.lyrics = value;
    // A language read from the file is kept; only an empty one is filled in.
    if (v_.lyricsLanguage.empty()) v_.lyricsLanguage = "eng";
    changed_[ID3Lyrics] = true;
    return true;
}

bool ID3Reader::setComments(const std::wstring& value) {
    if (readOnly_[ID3Comments]) return true;
    v_.comments = value;
    if (v_.commentsLanguage.empty()) v_.commentsLanguage = "eng";
    changed_[ID3Comments] = true;
    return true;
}

// Takes ownership of bytes, which must come from new[]. Null, or a length of 0, leaves nothing
// held, so the next save drops the frame.
bool ID3Reader::setAnalysisData(unsigned char* bytes, int length) {
    if (bytes == nullptr && v_.analysis.data() == nullptr) return true;
    v_.analysis.adopt(bytes, length);
    changed_[ID3AnalysisPayload] = true;
    return true;
}

bool ID3Reader::setFingerprintData(unsigned char* bytes, int length) {
    if (bytes == nullptr && v_.fingerprint.data() == nullptr) return true;
    v_.fingerprint.adopt(bytes, length);
    changed_[ID3FingerprintPayload] = true;
    return true;
}

// Both checks come before the first assignment, so a refused or unreadable image leaves the held
// picture as it was.
bool ID3Reader::setCoverArt(const std::wstring& imagePath) {
    const char* mime = imageMimeType(imagePath);
    if (mime == nullptr) return false;
    std::vector<unsigned char> bytes;
    // The limit is INT_MAX because ID3Bytes keeps its length in an int.
    if (!readWholeFile(imagePath, bytes, INT_MAX)) return false;
    v_.picture.assign(bytes.data(), bytes.size());
    v_.pictureType = 0;
    v_.pictureMimeType = mime;
    v_.pictureDescription.clear();
    changed_[ID3Picture] = true;
    return true;
}

// With no picture held, encodeFrame returns an empty frame, and the changed mark makes the save
// replace the old frame with it.
bool ID3Reader::clearCoverArt() {
    v_.picture.reset();
    v_.pictureType = 0;
    v_.pictureMimeType.clear();
    v_.pictureDescription.clear();
    changed_[ID3Picture] = true;
    return true;
}

// A null argument keeps the held value. The three values share one frame, so a change to one has
// the whole frame written again.
bool ID3Reader::setPopularimeter(const std::string* email, const uint8_t* rating,
                                 const int* playCount) {
    if (email != nullptr) v_.popularimeterEmail = *email;
    if (rating != nullptr) v_.rating = *rating;
    if (playCount != nullptr) v_.playCount = *playCount;
    if (email != nullptr || rating != nullptr || playCount != nullptr)
        changed_[ID3Popularimeter] = true;
    return true;
}

} // namespace Tonvale
