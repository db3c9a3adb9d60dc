/*
 * Builds a song with its artist, to which a test adds only what it needs: a digest, a fingerprint
 * or analysis values. Snapshots taken before and after an exchange are compared to show whether a
 * reply touched the song. A snapshot holds copies, so it keeps the old state while the song
 * changes.
 */
#pragma once
// Small library songs for the protocol tests, and a snapshot of everything
// the identification road may change in one.

#include <cstring>
#include <memory>
#include <vector>

#include "library/model/artist.h"
#include "library/model/song.h"
#include "library/records/fingerprint.h"

struct SongParts {
    Tonvale::Artist artist;
    Tonvale::Song song;

    // The song points at the artist member beside it, so the object has to stay where it was built
    // for as long as the song is used.
    SongParts(const wchar_t* artistName, const wchar_t* title, int seconds) {
        artist.setName(artistName);
        song.artist = &artist;
        song.setTitle(title);
        song.fileName = L"song.live.mp3";
        song.duration = static_cast<int16_t>(seconds);
    }
    void setDigest(uint8_t fill) {
        uint8_t* digest = new uint8_t[Tonvale::Song::digestSize];
        memset(digest, fill, Tonvale::Song::digestSize);
        song.setCustomFieldPointer(Tonvale::Song::FieldFileDigest, digest);
    }
    void setFingerprint() {
        song.fingerprint.reset(new Fingerprint());
        for (int i = 0; i < Fingerprint::valueCount; ++i)
            song.fingerprint->bands[i] = static_cast<int16_t>(i * 7);
        uint8_t keys[] = {9, 7, 5, 3};
        memcpy(song.fingerprint->keys, keys, sizeof keys);
        song.flags |= Tonvale::Song::HasFingerprint;
    }
    void setProcessed() {
        // Counting from 100 leaves no value at zero, so a cleared or overwritten one shows.
        for (int i = 0; i < Tonvale::analysisValueCount; ++i)
            song.analysis[i] = static_cast<int16_t>(100 + i);
        song.flags |= Tonvale::Song::Processed | Tonvale::Song::Analyzed;
    }
};

// What a bad reply must leave alone.
struct SongSnapshot {
    // Digest and fingerprint are reduced to present or absent; the other four fields are compared
    // by value.
    explicit SongSnapshot(const Tonvale::Song& song)
        : flags(song.flags), number(song.serverSongNumber),
          hasFingerprint(song.fingerprint != nullptr),
          hasDigest(song.getCustomField(Tonvale::Song::FieldFileDigest) != 0) {
        memcpy(orbin, song.orbin, sizeof orbin);
        memcpy(analysis, song.analysis, sizeof analysis);
    }
    bool operator==(const SongSnapshot& other) const {
        return flags == other.flags && number == other.number &&
               hasFingerprint == other.hasFingerprint && hasDigest == other.hasDigest &&
               memcmp(orbin, other.orbin, sizeof orbin) == 0 &&
               memcmp(analysis, other.analysis, sizeof analysis) == 0;
    }
    uint32_t flags;
    int32_t number;
    bool hasFingerprint;
    bool hasDigest;
    uint8_t orbin[16];
    int16_t analysis[Tonvale::analysisValueCount];
};
