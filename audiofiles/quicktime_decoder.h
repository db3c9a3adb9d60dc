#pragma once
// The tag reader-writer of MP4 files (".m4a", ".m4p", ".mp4", ".aac"). It
// parses no MP4 itself: every read and write runs the tag helper program
// Tessalin, which lies in the QuickTime format's tag helper folder. The
// duration comes from the helper, else from the movie layer.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audiofiles/tag_values.h"

namespace Tonvale {

class QuickTimeDecoder : public TagValuesWriter {
public:
    // Reads the file's tags through one run of the tag helper; a file that is
    // no MP4 file (no "ftyp" at byte 4) gives an empty reader.
    explicit QuickTimeDecoder(const std::wstring& path);
    ~QuickTimeDecoder() override = default;
    QuickTimeDecoder(const QuickTimeDecoder&) = delete;
    QuickTimeDecoder& operator=(const QuickTimeDecoder&) = delete;

    int getTrack() override;
    int getYear() override;
    int getDuration() override { return seconds_; }
    bool usesVorbisComments() override { return false; }
    int getBitrate() override { return bitrate_; }
    bool isVBR() override { return false; }
    bool isProtected() override;
    bool getAnalysisData(const unsigned char*& bytes, int& length, uint8_t& skip) override;
    bool getFingerprintData(const unsigned char*& bytes, int& length, uint8_t& skip) override;
    unsigned char* getCoverArt(int& length, std::string& mimeType) override;
    bool hasCoverArt() override { return hasImage_; }
    bool isReadOnly() override { return readOnly_; }

    const TagValues& values() const override { return values_; }
    std::wstring getPath() override { return path_; }
    bool setTitle(const std::wstring& value) override { return store(values_.title, value); }
    bool setArtist(const std::wstring& value) override { return store(values_.artist, value); }
    bool setAlbum(const std::wstring& value) override { return store(values_.album, value); }
    bool setGenre(const std::wstring& value) override { return store(values_.genre, value); }
    bool setTrack(const std::wstring& value) override { return store(values_.track, value); }
    bool setYear(const std::wstring& value) override { return store(values_.year, value); }
    // Lyrics are not kept in MP4 files; comments only in the reader.
    bool setLyrics(const std::wstring&) override { return false; }
    bool setComposer(const std::wstring& value) override { return store(values_.composer, value); }
    bool setLyricist(const std::wstring& value) override { return store(values_.lyricist, value); }
    bool setOrchestra(const std::wstring& value) override {
        return store(values_.orchestra, value);
    }
    bool setConductor(const std::wstring& value) override {
        return store(values_.conductor, value);
    }
    bool setPublisher(const std::wstring& value) override {
        return store(values_.publisher, value);
    }
    bool setPartOfSet(const std::wstring& value) override {
        return store(values_.partOfSet, value);
    }
    bool setComments(const std::wstring& value) override {
        values_.comments = value;
        return false;
    }
    int savePendingChanges(bool keepTimestamp) override {
        return saveTo(std::wstring(), keepTimestamp);
    }
    int saveTo(const std::wstring& target, bool keepTimestamp) override;
    bool setAnalysisData(unsigned char* bytes, int length) override;
    bool setFingerprintData(unsigned char* bytes, int length) override;
    // Both change the file at once.
    bool setCoverArt(const std::wstring& imagePath) override;
    bool clearCoverArt() override;

    // False when the helper could not read the file's tags: such a reader
    // would save empty values over every tag, so it never saves.
    bool tagsRead() const { return tagsRead_; }

private:
    static bool store(std::wstring& member, const std::wstring& value) {
        member = value;
        return true;
    }
    void readTags();
    int writeTags(const std::wstring& file, bool keepTimestamp);

    std::wstring path_;
    TagValues values_;
    int seconds_ = 0;
    int bitrate_ = 0;
    std::string analysis_;
    std::string fingerprint_;
    bool hasImage_ = false;
    std::vector<unsigned char> image_;
    bool readOnly_ = false;
    bool isMovie_ = false;
    bool tagsRead_ = false;
};

TagWriter* createQuickTimeDecoder(const wchar_t* path);

// Asked before every MP4 tag save; false refuses it. Null: no question.
using AACTagWritePermission = bool (*)();
void setAACTagWritePermission(AACTagWritePermission permission);
// On, a save writes a copy beside the file, checks that it holds the same
// audio length, and only then renames it over the file.
void setAACSafeSave(bool on);

// Where the tag helper writes the copy of a save to destination: beside it,
// hidden (the folder walk passes over names that begin with a dot, so a copy
// a kill left behind never becomes a second song), of one short length
// whatever the name (a 255-byte name still saves), and the same for every
// save of that file (the next save clears what a killed one left):
// ".tv-" and 16 hex digits of the file name's hash, then "-saving.m4a".
std::wstring mp4SavingPath(const std::wstring& destination);

// The movie's length in whole seconds; 0 when it cannot be opened.
int getMovieDurationSeconds(const std::wstring& path);

// The helper's path: the QuickTime format's tag helper folder followed by
// "/Tessalin", or the bare name while no folder is set.
std::wstring tagHelperPath();

} // namespace Tonvale
