#pragma once
// The remembered mix: the songs a mix gave, the seeds it started from and the
// lists that steer a regeneration. The only list generator kept in the cache
// (inside a user playlist's record).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "library/model/list_generator.h"

class DataInput;
class DataOutput;

namespace Tonvale {
class GenreFilter;
class MultiSongDistance;
class MultiSongDistanceWithProfile;
class MusicData;
} // namespace Tonvale

class BySongs : public Playlist {
public:
    BySongs() = default;
    // Title: localized text 40136.
    BySongs(std::vector<Tonvale::MusicData*> seeds, std::vector<Tonvale::Song*> songs,
            std::wstring associatedName, int profileWeight);

    void songRemoved(Tonvale::Song* song) override;
    bool genreRemoved(Tonvale::Genre* genre) override;
    std::unique_ptr<ListGenerator> clone() const override;
    int getKind() const override { return BySongsKind; }
    void forgetItems(const std::unordered_set<const void*>& items) override;

    // Replaces the stored indices of every list by the engine's songs; a
    // missing song's place takes the list's last entry. Only while the
    // engine is loading.
    void relink(Tonvale::Engine& engine) override;
    void renameAssociatedName(const std::wstring& oldName, const std::wstring& newName) override;
    bool forgetAssociatedName(const std::wstring& name) override;

    void addSeed(Tonvale::MusicData* item) { seeds.push_back(item); }
    bool isSeed(const Tonvale::MusicData* item) const;
    void addExtraSeed(Tonvale::Song* song) { extraSeeds.push_back(song); }
    bool isExtraSeed(const Tonvale::Song* song) const;
    // Out of the extra seeds (if there) into the avoided or excluded songs.
    void avoidSong(Tonvale::Song* song);
    void excludeSong(Tonvale::Song* song);

    void setGenreNames(std::vector<std::wstring> names) { genreNames = std::move(names); }
    void addGenres(const std::vector<Tonvale::Genre*>& genres);
    bool hasGenreName(const std::wstring& name) const;
    // The genres the names find (ignoring case) go to the filter; false and
    // the filter untouched when none is found.
    bool applyGenres(Tonvale::Engine& engine, Tonvale::GenreFilter& filter) const;

    // Every seed and extra seed as seeds, avoided and excluded songs to their
    // lists; the seed form takes the one seed given in place of the seeds.
    void addListsTo(Tonvale::MultiSongDistance& distance) const;
    void addListsTo(Tonvale::MultiSongDistanceWithProfile& distance) const;
    void addSeedListsTo(Tonvale::MusicData* seed, Tonvale::MultiSongDistance& distance) const;
    void addSeedListsTo(Tonvale::MusicData* seed,
                        Tonvale::MultiSongDistanceWithProfile& distance) const;

    // Version 3. Only library songs among the seeds are written (indices of
    // the engine's song list, -1 for a song of another library).
    void write(DataOutput& output, const Tonvale::Engine& engine) const;

    std::wstring associatedName;
    std::vector<std::wstring> genreNames;
    std::vector<Tonvale::MusicData*> seeds; // songs and virtual items, not owned
    std::vector<Tonvale::Song*> extraSeeds;
    std::vector<Tonvale::Song*> avoidedSongs;
    std::vector<Tonvale::Song*> excludedSongs;
    int32_t profileWeight = 0;

    // Song indices read from a record, kept apart from the pointers until
    // relink.
    struct StoredIndices {
        std::vector<int32_t> songs, seeds, extraSeeds, avoidedSongs, excludedSongs;
    };
    std::unique_ptr<StoredIndices> stored;
};

// Versions 1-3. Another version throws "Unsupported BySongs version"; a count
// the stream cannot hold throws "Bad BySongs record". The song lists stay
// empty until relink.
std::unique_ptr<BySongs> readBySongs(DataInput& input);
