#pragma once
// What the FLAC and Ogg Vorbis reader-writers share: the values of a Vorbis
// comment list held in memory, how one comment is read into them, and the
// keys a save writes back. The formats differ only in how the list reaches
// the file.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "audiofiles/tag_values.h"

namespace Tonvale {

// The keys a save writes from the held values, in the order it appends them.
enum VorbisCommentKey {
    VorbisTitle,
    VorbisArtist,
    VorbisComposer,
    VorbisPublisher,
    VorbisDescription,
    VorbisLyricist,
    VorbisOrchestra,
    VorbisConductor,
    VorbisLyrics,
    VorbisAlbum,
    VorbisGenre,
    VorbisDate,
    VorbisTrackNumber,
    VorbisCoverArt,
    VorbisAnalysis,
    VorbisFingerprint,
    VorbisKeyCount
};

// The key with its '=' ("TITLE=").
const char* vorbisCommentKey(VorbisCommentKey key);

// True when the comment of length bytes starts with prefix, ASCII letters in
// either case.
bool startsWithKey(const char* comment, size_t length, const char* prefix);

class VorbisCommentTags : public TagValuesWriter {
public:
    int getTrack() override;
    int getYear() override;
    int getDuration() override { return duration_; }
    bool usesVorbisComments() override { return true; }
    int getBitrate() override { return bitRate_; }
    bool isProtected() override { return false; }
    bool getAnalysisData(const unsigned char*& bytes, int& length, uint8_t& skip) override;
    bool getFingerprintData(const unsigned char*& bytes, int& length, uint8_t& skip) override;
    unsigned char* getCoverArt(int& length, std::string& mimeType) override;
    bool hasCoverArt() override { return !coverArt_.empty(); }
    const TagValues& values() const override { return values_; }
    std::wstring getPath() override { return path_; }

    bool setTitle(const std::wstring& value) override { return setText(VorbisTitle, value); }
    bool setArtist(const std::wstring& value) override { return setText(VorbisArtist, value); }
    bool setAlbum(const std::wstring& value) override { return setText(VorbisAlbum, value); }
    bool setGenre(const std::wstring& value) override { return setText(VorbisGenre, value); }
    bool setTrack(const std::wstring& value) override { return setText(VorbisTrackNumber, value); }
    bool setYear(const std::wstring& value) override { return setText(VorbisDate, value); }
    bool setLyrics(const std::wstring& value) override { return setText(VorbisLyrics, value); }
    bool setComposer(const std::wstring& value) override { return setText(VorbisComposer, value); }
    bool setLyricist(const std::wstring& value) override { return setText(VorbisLyricist, value); }
    bool setOrchestra(const std::wstring& value) override {
        return setText(VorbisOrchestra, value);
    }
    bool setConductor(const std::wstring& value) override {
        return setText(VorbisConductor, value);
    }
    bool setPublisher(const std::wstring& value) override {
        return setText(VorbisPublisher, value);
    }
    // No comment key carries the part of the set: kept, and false.
    bool setPartOfSet(const std::wstring& value) override;
    bool setComments(const std::wstring& value) override {
        return setText(VorbisDescription, value);
    }
    bool setAnalysisData(unsigned char* bytes, int length) override;
    bool setFingerprintData(unsigned char* bytes, int length) override;
    bool setCoverArt(const std::wstring& imagePath) override;
    bool clearCoverArt() override;

protected:
    VorbisCommentTags(int kind, const std::wstring& path) : TagValuesWriter(kind), path_(path) {}

    // Reads one comment of length bytes (no terminator needed). "ENSEMBLE="
    // feeds the orchestra only where the format says so.
    void readComment(const char* comment, size_t length, bool ensembleIsOrchestra);

    // The text a save writes for key, and whether there is one (a text value
    // that is not empty, a picture, a payload).
    bool valueFor(VorbisCommentKey key, std::string& value) const;

    std::wstring path_;
    int duration_ = 0;
    int bitRate_ = 0;
    // True once the file's comments were read. A reader that could not read
    // them holds nothing of the file, and saving it would erase its tags.
    bool read_ = false;
    // The keys whose value a setter replaced since the file was read. A save
    // touches only their comments, so a key with several values keeps them
    // all unless it was set.
    bool changed_[VorbisKeyCount] = {};

private:
    std::wstring* textField(VorbisCommentKey key);
    const std::wstring* textField(VorbisCommentKey key) const;
    bool setText(VorbisCommentKey key, const std::wstring& value);

    TagValues values_;
    std::string coverArt_;
    std::unique_ptr<unsigned char[]> analysis_;
    int analysisLength_ = 0;
    std::unique_ptr<unsigned char[]> fingerprint_;
    int fingerprintLength_ = 0;
    bool analysisSeen_ = false;
    bool fingerprintSeen_ = false;
};

} // namespace Tonvale
