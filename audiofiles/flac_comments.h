#pragma once
// The tag reader-writer of FLAC files: the Vorbis comment block with the
// stream facts of STREAMINFO, read once through libFLAC's metadata chain. A
// save edits the block and puts a complete new version of the file in place
// (a sibling temporary file renamed over the original), never writing into
// the original itself.

#include <string>

#include "audiofiles/vorbis_comment_tags.h"

namespace Tonvale {

class FLACDecoder : public VorbisCommentTags {
public:
    // Never fails: a file that cannot be read gives empty values and zeros.
    explicit FLACDecoder(const std::wstring& path);
    ~FLACDecoder() override = default;
    FLACDecoder(const FLACDecoder&) = delete;
    FLACDecoder& operator=(const FLACDecoder&) = delete;

    bool isVBR() override { return true; }

    // A file without a comment block gets one. TagSaveReadFailed when the
    // file is not FLAC (now or when it was opened), TagSaveWriteFailed when the new version cannot
    // be made; the file is then as it was.
    int savePendingChanges(bool keepTimestamp) override;
    // Tags are never written into another file: TagSaveUnsupported.
    int saveTo(const std::wstring& path, bool keepTimestamp) override { return TagSaveUnsupported; }

private:
    void readFile();
    int save(bool keepTimestamp);
};

// A new reader for the file, owned by the caller.
TagWriter* createFLACDecoder(const std::wstring& path);

} // namespace Tonvale
