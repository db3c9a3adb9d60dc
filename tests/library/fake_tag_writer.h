/*
 * Feeds songs their tags from a plain struct: a FakeTagWriter takes a copy of TagValues, and its
 * tag getters answer from that copy. ScopedFormatLookup is what leads the library to such readers.
 * Its two lambdas reach the test's functions through static holders, asking claims first and
 * calling make only for a path that was claimed. Because those holders are shared by the whole
 * process, two ScopedFormatLookup objects must not overlap. A Calls struct is borrowed by pointer
 * and has to outlive the readers, whose destructor still writes to it.
 */
#pragma once
// A tag reader-writer whose values a test sets directly, and a format look-up
// that hands such readers out, so songs can be read from "tags" without
// audio files or the audio-file layer.

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "library/tags/format_lookup.h"
#include "library/tags/tag_writer.h"

namespace faketags {

struct TagValues {
    std::wstring title, artist, album, genre, trackText, yearText, lyrics;
    std::wstring composer, lyricist, orchestra, conductor, publisher, partOfSet, comments;
    int track = 0;
    int year = 0;
    int duration = 0;
    int bitrate = 0;
    bool vbr = false;
    bool isProtected = false;
    bool coverArt = false;
    bool readOnly = false;
    bool valid = true;
    double trackGain = 0, trackPeak = 0, albumGain = 0, albumPeak = 0;
    std::string analysis;    // payload as stored; empty: none
    std::string fingerprint; // likewise
    uint8_t skip = 1;        // separator length the format reports
};

// Counts what the library asks of the reader.
struct Calls {
    // Counts requests, not successes: it goes up before the payload is looked at, so asking for an
    // empty payload still adds one.
    int analysisAsked = 0;
    int fingerprintAsked = 0;
    // Raised by the FakeTagWriter destructor, which lets a test see whether the readers it handed
    // out were deleted.
    int destroyed = 0;
};

class FakeTagWriter : public Tonvale::TagWriter {
public:
    explicit FakeTagWriter(TagValues values, Calls* calls = nullptr)
        : Tonvale::TagWriter(1), v(std::move(values)), calls(calls) {}
    ~FakeTagWriter() override {
        if (calls) ++calls->destroyed;
    }

    std::wstring getTitle() override { return v.title; }
    std::wstring getArtist() override { return v.artist; }
    std::wstring getAlbum() override { return v.album; }
    std::wstring getGenre() override { return v.genre; }
    int getTrack() override { return v.track; }
    int getYear() override { return v.year; }
    std::wstring getTrackText() override { return v.trackText; }
    std::wstring getYearText() override { return v.yearText; }
    int getDuration() override { return v.duration; }
    std::wstring getLyrics() override { return v.lyrics; }
    std::wstring getComposer() override { return v.composer; }
    std::wstring getLyricist() override { return v.lyricist; }
    std::wstring getOrchestra() override { return v.orchestra; }
    std::wstring getConductor() override { return v.conductor; }
    std::wstring getPublisher() override { return v.publisher; }
    std::wstring getPartOfSet() override { return v.partOfSet; }
    std::wstring getComments() override { return v.comments; }
    bool usesVorbisComments() override { return false; }
    int getBitrate() override { return v.bitrate; }
    bool isVBR() override { return v.vbr; }
    bool isProtected() override { return v.isProtected; }
    // The bytes handed out stay owned by this reader and last only until setAnalysisData or the
    // destructor runs.
    bool getAnalysisData(const unsigned char*& bytes, int& length, uint8_t& skip) override {
        if (calls) ++calls->analysisAsked;
        return hand(v.analysis, bytes, length, skip);
    }
    bool getFingerprintData(const unsigned char*& bytes, int& length, uint8_t& skip) override {
        if (calls) ++calls->fingerprintAsked;
        return hand(v.fingerprint, bytes, length, skip);
    }
    // Hands out no picture bytes even when v.coverArt makes hasCoverArt answer true, and leaves
    // mimeType as the caller passed it.
    unsigned char* getCoverArt(int& length, std::string& mimeType) override {
        length = 0;
        return nullptr;
    }
    bool hasCoverArt() override { return v.coverArt; }
    bool isReadOnly() override { return v.readOnly; }
    bool isValid() override { return v.valid; }
    double getTrackGain() override { return v.trackGain; }
    double getTrackPeak() override { return v.trackPeak; }
    double getAlbumGain() override { return v.albumGain; }
    double getAlbumPeak() override { return v.albumPeak; }

    std::wstring getPath() override { return std::wstring(); }
    // The text setters report success but leave v alone, so a getter called afterwards still gives
    // the value the test chose.
    bool setTitle(const std::wstring&) override { return true; }
    bool setArtist(const std::wstring&) override { return true; }
    bool setAlbum(const std::wstring&) override { return true; }
    bool setGenre(const std::wstring&) override { return true; }
    bool setTrack(const std::wstring&) override { return true; }
    bool setYear(const std::wstring&) override { return true; }
    bool setLyrics(const std::wstring&) override { return true; }
    bool setComposer(const std::wstring&) override { return true; }
    bool setLyricist(const std::wstring&) override { return true; }
    bool setOrchestra(const std::wstring&) override { return true; }
    bool setConductor(const std::wstring&) override { return true; }
    bool setPublisher(const std::wstring&) override { return true; }
    bool setPartOfSet(const std::wstring&) override { return true; }
    bool setComments(const std::wstring&) override { return true; }
    int savePendingChanges(bool) override { return 0; }
    int saveTo(const std::wstring&, bool) override { return 0; }
    // Takes over bytes, which must come from new[] because it is freed here after the copy. A null
    // pointer stores an empty payload whatever length says, and getAnalysisData then returns
    // false.
    bool setAnalysisData(unsigned char* bytes, int length) override {
        v.analysis.assign(reinterpret_cast<char*>(bytes), bytes ? size_t(length) : 0);
        delete[] bytes;
        return true;
    }
    bool setFingerprintData(unsigned char* bytes, int length) override {
        v.fingerprint.assign(reinterpret_cast<char*>(bytes), bytes ? size_t(length) : 0);
        delete[] bytes;
        return true;
    }
    bool setCoverArt(const std::wstring&) override { return false; }
    bool clearCoverArt() override { return false; }

    TagValues v;
    Calls* calls;

private:
    // Sets skip even when there is no payload; bytes and length are then left untouched, so a
    // caller may read them only after a true result.
    bool hand(const std::string& payload, const unsigned char*& bytes, int& length, uint8_t& skip) {
        skip = v.skip;
        if (payload.empty()) return false;
        bytes = reinterpret_cast<const unsigned char*>(payload.data());
        length = static_cast<int>(payload.size());
        return true;
    }
};

// Installs a format look-up for one test and removes it afterwards. claims
// decides which paths have a format; make builds their readers.
class ScopedFormatLookup {
public:
    using Claims = std::function<bool(const std::wstring& path)>;
    using Make = std::function<Tonvale::TagWriter*(const std::wstring& path, bool quick)>;

    ScopedFormatLookup(Claims claims, Make make) {
        // Both functions are stored before the look-up is installed, since calling an empty
        // std::function throws.
        claims_() = std::move(claims);
        make_() = std::move(make);
        Tonvale::FormatLookup lookup;
        lookup.claims = [](const wchar_t* path, int length) {
            // The string is built from exactly length characters, so nothing depends on a
            // terminator. A negative length becomes 0, where a bare cast to size_t would give a
            // huge count.
            return claims_()(std::wstring(path, size_t(length > 0 ? length : 0)));
        };
        lookup.createTagWriter = [](const wchar_t* path, bool quick) -> Tonvale::TagWriter* {
            if (!claims_()(path)) return nullptr;
            return make_()(path, quick);
        };
        Tonvale::setFormatLookup(lookup);
    }
    ~ScopedFormatLookup() {
        // The look-up goes first, so the library can no longer reach the functions when they are
        // emptied.
        Tonvale::setFormatLookup(Tonvale::FormatLookup());
        claims_() = nullptr;
        make_() = nullptr;
    }
    // A copy's destructor would remove the look-up while the first object still needed it.
    ScopedFormatLookup(const ScopedFormatLookup&) = delete;
    ScopedFormatLookup& operator=(const ScopedFormatLookup&) = delete;

private:
    static Claims& claims_() {
        static Claims held;
        return held;
    }
    static Make& make_() {
        static Make held;
        return held;
    }
};

// The payload text a writer of that format would store.
inline std::string payload(const char* description, uint8_t skip, const std::string& base64) {
    // With description "abc", skip 1 and base64 "QQ==" the result is 3 + 1 + 4 = 8 bytes. The zero
    // bytes count towards size(), so the text must not pass through a plain C string.
    return std::string(description) + std::string(skip, '\0') + base64;
}

} // namespace faketags
