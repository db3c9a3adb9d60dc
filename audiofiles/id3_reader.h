#pragma once
// The tag reader-writer of MP3, WAVE and AIFF files: the ID3v2 tag (versions
// 2.2, 2.3 and 2.4) and the ID3v1 tag of an MP3 file, or the ID3v2 tag behind
// a WAVE file's data chunk, with the audio properties of the stream. Reads the
// file once, while it is constructed; afterwards it answers from memory.

#include <cstdint>
#include <string>
#include <vector>

#include "audiofiles/id3_frame_ids.h"
#include "audiofiles/id3_tag_values.h"
#include "audiofiles/mpeg_properties.h"

namespace Tonvale {

class ID3Reader : public TagValuesWriter {
public:
    // Never fails: a file that cannot be read gives empty values.
    // skipAudioProperties leaves an MP3 stream unmeasured (a WAVE header is
    // always read).
    ID3Reader(const std::wstring& path, bool skipAudioProperties);
    ~ID3Reader() override = default;
    ID3Reader(const ID3Reader&) = delete;
    ID3Reader& operator=(const ID3Reader&) = delete;

    int getTrack() override;
    int getYear() override;
    int getDuration() override;
    bool usesVorbisComments() override { return false; }
    int getBitrate() override { return audio_.bitRate; }
    bool isVBR() override { return audio_.variableBitRate; }
    bool isProtected() override { return false; }
    bool getAnalysisData(const unsigned char*& bytes, int& length, uint8_t& skip) override;
    bool getFingerprintData(const unsigned char*& bytes, int& length, uint8_t& skip) override;
    unsigned char* getCoverArt(int& length, std::string& mimeType) override;
    bool hasCoverArt() override { return v_.picture.held(); }

    std::wstring getPath() override { return path_; }
    bool setTitle(const std::wstring& value) override { return setText(ID3Title, value); }
    bool setArtist(const std::wstring& value) override { return setText(ID3Artist, value); }
    bool setAlbum(const std::wstring& value) override { return setText(ID3Album, value); }
    bool setGenre(const std::wstring& value) override;
    bool setTrack(const std::wstring& value) override { return setText(ID3Track, value); }
    bool setYear(const std::wstring& value) override { return setText(ID3Year, value); }
    bool setLyrics(const std::wstring& value) override;
    bool setComposer(const std::wstring& value) override { return setText(ID3Composer, value); }
    bool setLyricist(const std::wstring& value) override { return setText(ID3Lyricist, value); }
    bool setOrchestra(const std::wstring& value) override { return setText(ID3Orchestra, value); }
    bool setConductor(const std::wstring& value) override { return setText(ID3Conductor, value); }
    bool setPublisher(const std::wstring& value) override { return setText(ID3Publisher, value); }
    bool setPartOfSet(const std::wstring& value) override { return setText(ID3PartOfSet, value); }
    bool setComments(const std::wstring& value) override;
    int savePendingChanges(bool keepTimestamp) override {
        return saveTo(std::wstring(), keepTimestamp);
    }
    int saveTo(const std::wstring& path, bool keepTimestamp) override;
    bool setAnalysisData(unsigned char* bytes, int length) override;
    bool setFingerprintData(unsigned char* bytes, int length) override;
    bool setCoverArt(const std::wstring& imagePath) override;
    bool clearCoverArt() override;

    // A new file at target with this file's ID3v2 tag and the MPEG stream from
    // startMs for lengthMs, ended on a frame boundary; reports on standard
    // output.
    bool copyExcerpt(const std::wstring& target, int startMs, int lengthMs);

    // Each non-null argument receives the held value; true.
    bool getPopularimeter(std::string* email, uint8_t* rating, int* playCount);
    // Each non-null argument replaces the held value; true.
    bool setPopularimeter(const std::string* email, const uint8_t* rating, const int* playCount);

    int getDurationMs() const { return audio_.durationMs; }
    int64_t getFileSize() const { return fileSize_; }
    int getSampleRate() const { return audio_.sampleRate; }
    bool isStereo() const { return audio_.stereo; }

    // What the tag looked like, for rewriting it in place.
    int getVersion() const { return version_; } // 0: no ID3v2 tag
    int64_t getTagOffset() const { return tagOffset_; }
    uint32_t getTagSize() const { return tagSize_; }
    uint64_t getUsedSize() const { return usedSize_; }
    bool hasID3v1() const { return hasID3v1_; }
    int getGenreIndex() const { return v_.genreIndex; }
    // Positions counted from the tag's first byte; -1 when the frame was not
    // read. The end is the frame's last byte.
    int64_t frameStart(int index) const { return inRange(index) ? frameStart_[index] : -1; }
    int64_t frameEnd(int index) const { return inRange(index) ? frameEnd_[index] : -1; }
    bool isFrameChanged(int index) const { return inRange(index) && changed_[index]; }
    bool isFrameReadOnly(int index) const { return inRange(index) && readOnly_[index]; }
    // Version 2.4 frames whose size field held a plain integer: positions of
    // those fields in the tag body.
    const std::vector<uint64_t>& plainSizeFrames() const { return plainSizeFrames_; }
    // 0 title, 1 artist, 2 album, 3 year, 4 comment, 5 track, 6 genre.
    bool isFromID3v1(int field) const { return field >= 0 && field < 7 && fromID3v1_[field]; }
    const ID3TagValues& values() const override { return v_; }

private:
    static bool inRange(int index) { return index >= 0 && index < ID3FrameCount; }

    void readFile(bool skipAudioProperties);
    void searchWaveTag(int64_t from);
    bool readTagHeader(int64_t position);
    void walkFrames(const unsigned char* body, uint64_t tagSize, uint64_t start);
    void readFrame(const unsigned char* content, uint64_t size, int index, unsigned flags,
                   uint64_t headerPosition);
    void readID3v1();
    bool setText(int index, const std::wstring& value);

    // Saving (id3_writer.cpp).
    std::string encodeFrame(int index, int version) const;
    bool buildImage(std::string& image);
    std::string id3v1Image() const;
    bool waveLayoutUnderstood() const;

    std::wstring path_;
    ID3TagValues v_;
    AudioProperties audio_;
    int64_t fileSize_ = 0;
    int fd_ = -1;

    int64_t tagOffset_ = 0;
    uint32_t tagSize_ = 0;
    uint64_t usedSize_ = 0;
    int64_t frameStart_[ID3FrameCount];
    int64_t frameEnd_[ID3FrameCount];
    bool tagAlter_[ID3FrameCount] = {};
    bool fileAlter_[ID3FrameCount] = {};
    bool readOnly_[ID3FrameCount] = {};
    bool compression_[ID3FrameCount] = {};
    bool encryption_[ID3FrameCount] = {};
    bool grouping_[ID3FrameCount] = {};
    bool changed_[ID3FrameCount] = {};
    bool fromID3v1_[7] = {};
    const char* const* frameIds_ = id3FrameIds23;
    int headerLength_ = 10;
    bool hasID3v1_ = false;
    int version_ = 0;
    std::vector<uint64_t> plainSizeFrames_;

    // The tag body as read, with a whole-tag unsynchronisation undone, and
    // where its frames begin (behind an extended header).
    std::vector<unsigned char> body_;
    uint64_t framesStart_ = 0;
    // Body positions of every frame header walked, for version 2.4 flags.
    std::vector<uint64_t> frameHeaders_;
    bool tagUnsynchronised_ = false;
    // Reasons a save must not happen: the file could not be read, or where a
    // tag starts lies one we do not read (rewriting would lose or duplicate it).
    bool readFailed_ = false;
    bool unreadableTag_ = false;
    bool isWave_ = false;
    bool isAiff_ = false;
    int64_t waveDataEnd_ = 0;
    bool saved_ = false;
};

// A new reader for the file, owned by the caller; what the WAVE, AIFF and
// (for ".mp3") QuickTime formats hand out as their tag writer.
TagWriter* createID3Reader(const wchar_t* path, bool skipAudioProperties);

} // namespace Tonvale
