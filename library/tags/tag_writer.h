#pragma once
// A file's tags as an in-memory image that can be changed and saved back.
// Made by the file's format for exactly one file; whoever asked for it owns it
// and deletes it through the virtual destructor. One thread at a time.

#include <string>

#include "library/tags/tag_decoder.h"

namespace Tonvale {

// Which family a reader-writer belongs to; 4 is not used.
enum TagWriterKind {
    ID3TagWriterKind = 1,
    OggTagWriterKind = 2,
    FLACTagWriterKind = 3,
    MP4TagWriterKind = 5
};

// Results of savePendingChanges and saveTo; anything but TagSaved means the
// file was not changed as asked.
enum TagSaveResult {
    TagSaved = 0,
    TagSaveCannotOpen = 1,
    TagSaveReadFailed = 3,
    TagSaveWriteFailed = 4,
    TagSaveUnsupported = 5,
    TagSaveRefused = 7
};

// Passed as keepTimestamp by every tag save of the library; off unless a host
// sets it.
extern bool keepFileTimes;

class TagWriter : public TagDecoder {
public:
    explicit TagWriter(int kind) : kind_(kind) {}
    ~TagWriter() override { kind_ = 0; }

    bool isValid() override { return true; }
    int getKind() const { return kind_; }

    virtual std::wstring getPath() = 0;

    // Setters change the in-memory image only; true when the format keeps the
    // value.
    virtual bool setTitle(const std::wstring& value) = 0;
    virtual bool setArtist(const std::wstring& value) = 0;
    virtual bool setAlbum(const std::wstring& value) = 0;
    virtual bool setGenre(const std::wstring& value) = 0;
    virtual bool setTrack(const std::wstring& value) = 0;
    virtual bool setYear(const std::wstring& value) = 0;
    virtual bool setLyrics(const std::wstring& value) = 0;
    virtual bool setComposer(const std::wstring& value) = 0;
    virtual bool setLyricist(const std::wstring& value) = 0;
    virtual bool setOrchestra(const std::wstring& value) = 0;
    virtual bool setConductor(const std::wstring& value) = 0;
    virtual bool setPublisher(const std::wstring& value) = 0;
    virtual bool setPartOfSet(const std::wstring& value) = 0;
    virtual bool setComments(const std::wstring& value) = 0;

    // TagSaveResult codes. An empty path saves into the file itself.
    virtual int savePendingChanges(bool keepTimestamp) = 0;
    virtual int saveTo(const std::wstring& path, bool keepTimestamp) = 0;

    // Take ownership of a non-null buffer (allocated with new[]) and free the
    // one held before; null frees the held one and leaves none.
    virtual bool setAnalysisData(unsigned char* bytes, int length) = 0;
    virtual bool setFingerprintData(unsigned char* bytes, int length) = 0;
    virtual bool setCoverArt(const std::wstring& imagePath) = 0;
    virtual bool clearCoverArt() = 0;

private:
    int kind_;
};

} // namespace Tonvale
