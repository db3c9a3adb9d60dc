#pragma once
// The tag reader-writer of Ogg Vorbis files: the comment list and the stream
// facts, read once through libvorbisfile. A save rewrites the whole stream
// with a new comment header into a sibling temporary file (or a caller's
// target) and renames it into place; the audio is copied, never decoded.

#include <string>

#include "audiofiles/vorbis_comment_tags.h"

namespace Tonvale {

class OggDecoder : public VorbisCommentTags {
public:
    // Never fails: a file that cannot be read gives empty values and zeros.
    explicit OggDecoder(const std::wstring& path);
    ~OggDecoder() override = default;
    OggDecoder(const OggDecoder&) = delete;
    OggDecoder& operator=(const OggDecoder&) = delete;

    bool isVBR() override { return false; }

    int savePendingChanges(bool keepTimestamp) override {
        return saveTo(std::wstring(), keepTimestamp);
    }
    // An empty target saves into the file itself. TagSaveReadFailed when
    // the file's comments could not be read, now or when it was opened.
    int saveTo(const std::wstring& target, bool keepTimestamp) override;

private:
    void readFile();
    bool carriesChangedKey(const std::string& comment) const;
};

// A new reader for the file, owned by the caller.
TagWriter* createOggDecoder(const std::wstring& path);

} // namespace Tonvale
