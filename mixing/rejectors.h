#pragma once
// Collector rules that keep a generated playlist from repeating a song or
// bunching one artist, and the functions that install them.

#include <string>
#include <vector>

#include "library/song_collector.h"

namespace Tonvale {

// Refuses a song whose artist is among the last collected songs, looking
// back as far as the separation reaches (songs, minutes or megabytes). A
// refused song may wait in the held-back list.
class DuplicateArtistRejector : public SongRejector {
public:
    DuplicateArtistRejector(int separation, int unit) : separation(separation), unit(unit) {}
    bool rejects(SongCollector* collector, Song* song, bool& holdBack) override;
    std::wstring getName() const override { return L"DuplicateArtistRejector"; }

    int separation;
    int unit; // SongCollector::Unit
};

// Refuses a song that repeats a collected one: matching fingerprints, the
// same object, or the same artist with an equal title. Never held back.
class DuplicateSongRejector : public SongRejector {
public:
    bool rejects(SongCollector* collector, Song* song, bool& holdBack) override;
    std::wstring getName() const override { return L"DuplicateSongRejector"; }
};

// The same test against a list of its own (not owned songs).
class SpecificSongRejector : public SongRejector {
public:
    explicit SpecificSongRejector(std::vector<Song*> songs) : songs(std::move(songs)) {}
    bool rejects(SongCollector* collector, Song* song, bool& holdBack) override;
    std::wstring getName() const override { return L"SpecificSongRejector"; }

    std::vector<Song*> songs;
};

// Each appends one rejector to the collector's list. Artist separation adds
// nothing below 1 or for a unit other than songs, minutes or megabytes.
void addArtistSeparation(SongCollector& collector, int separation, int unit);
void addDuplicateSongRejector(SongCollector& collector);
void addSpecificSongRejector(SongCollector& collector, const std::vector<Song*>& songs);

} // namespace Tonvale
