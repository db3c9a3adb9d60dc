#pragma once
// The reading side of a file's tags as the library sees them. Every audio
// format hands out one reader-writer per file (see tag_writer.h); the library
// never parses a tag itself.

#include <cstdint>
#include <string>

namespace Tonvale {

class TagDecoder {
public:
    // Pure, with a body: the class stays abstract and readers derive from
    // TagWriter.
    virtual ~TagDecoder() = 0;

    // Texts are empty and numbers 0 when the file has no such value.
    virtual std::wstring getTitle() = 0;
    virtual std::wstring getArtist() = 0;
    virtual std::wstring getAlbum() = 0;
    virtual std::wstring getGenre() = 0;
    virtual int getTrack() = 0;
    virtual int getYear() = 0;
    virtual std::wstring getTrackText() = 0;
    virtual std::wstring getYearText() = 0;
    virtual int getDuration() = 0; // whole seconds
    virtual std::wstring getLyrics() = 0;
    virtual std::wstring getComposer() = 0;
    virtual std::wstring getLyricist() = 0;
    virtual std::wstring getOrchestra() = 0;
    virtual std::wstring getConductor() = 0;
    virtual std::wstring getPublisher() = 0;
    virtual std::wstring getPartOfSet() = 0;
    virtual std::wstring getComments() = 0;
    virtual bool usesVorbisComments() = 0;
    virtual int getBitrate() = 0; // bits per second
    virtual bool isVBR() = 0;
    virtual bool isProtected() = 0;

    // Archived payloads. skip is set in every case; on true, bytes points at
    // the reader's own buffer (valid until the payload is replaced or the
    // reader is destroyed) of length bytes.
    virtual bool getAnalysisData(const unsigned char*& bytes, int& length, uint8_t& skip) = 0;
    virtual bool getFingerprintData(const unsigned char*& bytes, int& length, uint8_t& skip) = 0;

    // A new copy of the picture (delete[] by the caller), or null. Test the
    // result, not the length: not every reader sets it when there is none.
    virtual unsigned char* getCoverArt(int& length, std::string& mimeType) = 0;
    virtual bool hasCoverArt() = 0;
    virtual bool isReadOnly() { return false; }
    virtual bool isValid() = 0;

    // Replay gain in dB and peaks; 0 when absent.
    virtual double getTrackGain() = 0;
    virtual double getTrackPeak() = 0;
    virtual double getAlbumGain() = 0;
    virtual double getAlbumPeak() = 0;

    bool hasAnalysisData() {
        const unsigned char* bytes = nullptr;
        int length = 0;
        uint8_t skip = 0;
        return getAnalysisData(bytes, length, skip);
    }
    bool hasFingerprintData() {
        const unsigned char* bytes = nullptr;
        int length = 0;
        uint8_t skip = 0;
        return getFingerprintData(bytes, length, skip);
    }
};

inline TagDecoder::~TagDecoder() {}

} // namespace Tonvale
