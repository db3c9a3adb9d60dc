#pragma once
// Collector rules that keep a generated playlist from repeating a song,
// bunching one artist or being too predictable, their twins for profile
// collectors, and the functions that install them.

#include <string>
#include <vector>

#include "library/similarity/profile_collector.h"
#include "library/similarity/song_collector.h"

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
    int unit; // SongCollector::Unit; any other unit counts songs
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

// Refuses at random with the probability, never a protected song. Never
// held back.
class RandomRejector : public SongRejector {
public:
    explicit RandomRejector(double probability) : probability(probability) {}
    bool rejects(SongCollector* collector, Song* song, bool& holdBack) override;
    std::wstring getName() const override { return L"RandomRejector"; }

    double probability;
};

// While on, refuses the songs of its list (not owned), which may wait.
class ToggledSongRejector : public SongRejector {
public:
    explicit ToggledSongRejector(std::vector<Song*> songs, bool on = true)
        : on(on), songs(std::move(songs)) {}
    bool rejects(SongCollector* collector, Song* song, bool& holdBack) override;
    std::wstring getName() const override { return L"ToggledSongRejector"; }

    bool on;
    std::vector<Song*> songs;
};

// Refuses nothing; nothing installs it.
class GroupingRejector : public SongRejector {
public:
    bool rejects(SongCollector*, Song*, bool&) override { return false; }
    std::wstring getName() const override { return L"GroupingRejector"; }
};

// Refuses an artist that repeats one of the artists collected since the
// last item of another kind, by server number or by name.
class DuplicateArtistProfileRejector : public ProfileRejector {
public:
    bool isRejected(ProfileCollector* collector, ProfileProvider* item, bool& keep) override;
    std::wstring getName() const override { return L"DuplicateArtistProfileRejector"; }
};

class RandomProfileRejector : public ProfileRejector {
public:
    explicit RandomProfileRejector(double probability) : probability(probability) {}
    bool isRejected(ProfileCollector* collector, ProfileProvider* item, bool& keep) override;
    std::wstring getName() const override { return L"RandomProfileRejector"; }

    double probability;
};

// 1 - 1/(variety + 1); 0 below a variety of 1.
double refusalProbability(int variety);

// Each appends one rejector to the collector's list, which owns it. Artist
// separation adds nothing below 1; random rejectors nothing below a variety
// of 1.
void addArtistSeparation(SongCollector& collector, int separation, int unit);
void addDuplicateSongRejector(SongCollector& collector);
void addSpecificSongRejector(SongCollector& collector, const std::vector<Song*>& songs);
void addRandomRejector(SongCollector& collector, int variety);
// Random rejector, artist separation, duplicate songs, in that order.
void addMixRejectors(SongCollector& collector, int variety, int separation, int unit);
void addRandomProfileRejector(ProfileCollector& collector, int variety);
void addDuplicateArtistProfileRejector(ProfileCollector& collector);

} // namespace Tonvale
