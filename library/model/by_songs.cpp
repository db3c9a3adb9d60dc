/*
 * Holds a mix's songs together with the lists that steer it: seeds, extra seeds, avoided and
 * excluded songs. The addListsTo and addSeedListsTo methods pass those lists to a distance object,
 * and applyGenres turns the kept genre names into a filter. Songs are saved as engine indices, so
 * loading takes two steps: readBySongs parks the indices in stored, and relink later swaps them
 * for song pointers. Until relink has run the song lists are empty, and write, which saves the
 * live lists, must come after it.
 */
#include "library/model/by_songs.h"

#include <algorithm>

#include "foundation/data_input.h"
#include "foundation/data_output.h"
#include "library/model/engine.h"
#include "library/model/genre_filter.h"
#include "library/model/song.h"
#include "library/model/song_distance.h"
#include "library/records/genre.h"
#include "library/records/localized_string.h"
#include "library/records/music_data.h"

using Tonvale::Engine;
using Tonvale::MusicData;
using Tonvale::Song;

namespace {

// These bits form the record's flag byte and tell which optional lists follow. write and
// readBySongs share them, so changing a value makes existing records unreadable.
constexpr int seedsPresent = 0x1;
constexpr int extraSeedsPresent = 0x2;
constexpr int avoidedPresent = 0x4;
constexpr int excludedPresent = 0x8;

template <typename T> void eraseFirst(std::vector<T*>& list, const T* item) {
    auto found = std::find(list.begin(), list.end(), item);
    if (found != list.end()) list.erase(found);
}

void writeIndices(DataOutput& output, const std::vector<Song*>& songs, const Engine& engine) {
    output.writeInt(int32_t(songs.size()));
    for (const Song* song : songs)
        output.writeInt(engine.getSongIndex(song));
}

// A count, then that many indices; negative indices are not kept.
void readIndices(DataInput& input, std::vector<int32_t>& out) {
    int32_t count = input.readInt();
    if (count <= 0 || input.failed()) return;
    // Checked before reserve, so a damaged count cannot ask for a huge allocation. Each index
    // takes 4 bytes: a count of 100 needs 400 bytes left.
    if (!fitsRemaining(input, count, 4)) throw "Bad BySongs record";
    out.reserve(size_t(count));
    for (int32_t i = 0; i < count && !input.failed(); ++i) {
        int32_t index = input.readInt();
        // A negative index is dropped only after its 4 bytes are consumed, which keeps the
        // following fields aligned.
        if (index >= 0) out.push_back(index);
    }
}

// Indices to songs; a missing song's place takes the last entry.
template <typename T>
void relinkList(std::vector<T*>& list, const std::vector<int32_t>& indices, Engine& engine) {
    list.clear();
    list.reserve(indices.size());
    for (int32_t index : indices)
        list.push_back(engine.getSongByIndex(index, true));
    // The index does not advance after a replacement, because the entry moved in may be null as
    // well. For A, null, C, null the last null is moved in and popped first, then C fills the gap,
    // leaving A, C. Order is not kept when a song is missing.
    for (size_t i = 0; i < list.size();) {
        if (list[i]) {
            ++i;
            continue;
        }
        list[i] = list.back();
        list.pop_back();
    }
}

template <typename Distance>
void addLists(const BySongs& mix, MusicData* seed, Distance& distance) {
    // A given seed stands in for the mix's own seeds, while the other three lists are added either
    // way. Entries are appended, so whatever the distance already holds stays.
    if (seed) {
        distance.seeds.push_back(seed);
    } else {
        for (MusicData* item : mix.seeds)
            distance.seeds.push_back(item);
    }
    for (Song* song : mix.extraSeeds)
        distance.seeds.push_back(song);
    for (Song* song : mix.avoidedSongs)
        distance.avoided.push_back(song);
    for (Song* song : mix.excludedSongs)
        distance.excluded.push_back(song);
}

} // namespace

BySongs::BySongs(std::vector<MusicData*> seedList, std::vector<Song*> songList, std::wstring name,
                 int weight)
    : Playlist(std::move(songList)), associatedName(std::move(name)), seeds(std::move(seedList)),
      profileWeight(weight) {
    // The string object is built once, at the first construction, while its text is fetched for
    // every new mix. clone and readBySongs overwrite this default title.
    static IString mixTitle(40136);
    title = mixTitle.get();
}

void BySongs::songRemoved(Song* song) {
    eraseEvery(songs, song);
    // Seeds are held as MusicData pointers, so the song is converted to that base before
    // comparing. One song may stand in several lists, which is why all of them are searched.
    eraseEvery(seeds, static_cast<const MusicData*>(song));
    eraseEvery(extraSeeds, song);
    eraseEvery(avoidedSongs, song);
    eraseEvery(excludedSongs, song);
}

bool BySongs::genreRemoved(Tonvale::Genre* genre) {
    if (!genre) return false;
    // Matches by name, as the mix keeps no genre pointers.
    auto found = std::find(genreNames.begin(), genreNames.end(), genre->getName());
    if (found == genreNames.end()) return false;
    genreNames.erase(found);
    return true;
}

std::unique_ptr<ListGenerator> BySongs::clone() const {
    auto copy = std::make_unique<BySongs>(seeds, songs, associatedName, profileWeight);
    copy->flagged = flagged;
    // Replaces the default title that the constructor has just set.
    copy->title = title;
    copy->genreNames = genreNames;
    copy->extraSeeds = extraSeeds;
    copy->avoidedSongs = avoidedSongs;
    copy->excludedSongs = excludedSongs;
    // A deep copy, so a mix cloned before relink can be relinked on its own. The song pointers
    // themselves are shared with the original.
    if (stored) copy->stored = std::make_unique<StoredIndices>(*stored);
    return copy;
}

void BySongs::forgetItems(const std::unordered_set<const void*>& items) {
    Playlist::forgetItems(items);
    eraseFound(seeds, items);
    eraseFound(extraSeeds, items);
    eraseFound(avoidedSongs, items);
    eraseFound(excludedSongs, items);
}

void BySongs::relink(Engine& engine) {
    // The indices are dropped at the end, so a second call does nothing. This matters because
    // relinkList empties each list first and would discard later changes.
    if (!stored) return;
    relinkList(songs, stored->songs, engine);
    relinkList(seeds, stored->seeds, engine);
    relinkList(extraSeeds, stored->extraSeeds, engine);
    relinkList(avoidedSongs, stored->avoidedSongs, engine);
    relinkList(excludedSongs, stored->excludedSongs, engine);
    stored.reset();
}

void BySongs::renameAssociatedName(const std::wstring& oldName, const std::wstring& newName) {
    if (associatedName == oldName) associatedName = newName;
}

bool BySongs::forgetAssociatedName(const std::wstring& name) {
    // The result tells the caller whether the mix changed; only an exact match clears the name.
    if (associatedName != name) return false;
    associatedName.clear();
    return true;
}

bool BySongs::isSeed(const MusicData* item) const {
    return std::find(seeds.begin(), seeds.end(), item) != seeds.end();
}

bool BySongs::isExtraSeed(const Song* song) const {
    return std::find(extraSeeds.begin(), extraSeeds.end(), song) != extraSeeds.end();
}

void BySongs::avoidSong(Song* song) {
    // A song should not attract and repel at once, so it leaves the extra seeds first. The main
    // seeds are not touched.
    eraseFirst(extraSeeds, song);
    avoidedSongs.push_back(song);
}

void BySongs::excludeSong(Song* song) {
    eraseFirst(extraSeeds, song);
    excludedSongs.push_back(song);
}

void BySongs::addGenres(const std::vector<Tonvale::Genre*>& genres) {
    // Storing names lets the choice be saved as text and looked up again in whichever engine
    // applyGenres is given.
    for (const Tonvale::Genre* genre : genres)
        genreNames.push_back(genre->getName());
}

bool BySongs::hasGenreName(const std::wstring& name) const {
    return std::find(genreNames.begin(), genreNames.end(), name) != genreNames.end();
}

bool BySongs::applyGenres(Engine& engine, Tonvale::GenreFilter& filter) const {
    std::vector<Tonvale::Genre*> found;
    // Names the engine does not know are skipped without being removed from the mix.
    for (const std::wstring& name : genreNames)
        if (Tonvale::Genre* genre = engine.findGenre(name.c_str())) found.push_back(genre);
    // When no name is found the filter stays as it was, and false tells the caller that no genre
    // restriction was set.
    if (found.empty()) return false;
    filter.setGenres(found);
    return true;
}

void BySongs::addListsTo(Tonvale::MultiSongDistance& distance) const {
    addLists(*this, nullptr, distance);
}

void BySongs::addListsTo(Tonvale::MultiSongDistanceWithProfile& distance) const {
    addLists(*this, nullptr, distance);
}

void BySongs::addSeedListsTo(MusicData* seed, Tonvale::MultiSongDistance& distance) const {
    // The null test is needed because addLists takes a null seed to mean all of the mix's own
    // seeds; here null must add nothing.
    if (seed) addLists(*this, seed, distance);
}

void BySongs::addSeedListsTo(MusicData* seed,
                             Tonvale::MultiSongDistanceWithProfile& distance) const {
    if (seed) addLists(*this, seed, distance);
}

void BySongs::write(DataOutput& output, const Engine& engine) const {
    // The record's version, which readBySongs checks. The fields below have to stay in the order
    // in which it reads them.
    output.writeByte(3);
    output.writeInt(int32_t(genreNames.size()));
    for (const std::wstring& name : genreNames)
        output.writeUTF(name.c_str());
    output.writeUTF(associatedName.c_str());
    output.writeUTF(title.c_str());
    writeIndices(output, songs, engine);
    output.writeInt(profileWeight);
    // An empty optional list costs only its unset bit, not a count. Seeds and avoided songs alone
    // give 0x1 | 0x4 = 5.
    int flags = (seeds.empty() ? 0 : seedsPresent) | (extraSeeds.empty() ? 0 : extraSeedsPresent) |
                (avoidedSongs.empty() ? 0 : avoidedPresent) |
                (excludedSongs.empty() ? 0 : excludedPresent);
    output.writeByte(flags);
    if (flags & seedsPresent) {
        // Only library songs have an index to keep.
        std::vector<Song*> songSeeds;
        // The kind test also guards the downcast to Song. If no seed passes, the flag is still set
        // and a count of 0 is written, which readIndices accepts as an empty list.
        for (MusicData* seed : seeds)
            if (seed && seed->getDataKind() == 2) songSeeds.push_back(static_cast<Song*>(seed));
        writeIndices(output, songSeeds, engine);
    }
    if (flags & extraSeedsPresent) writeIndices(output, extraSeeds, engine);
    if (flags & avoidedPresent) writeIndices(output, avoidedSongs, engine);
    if (flags & excludedPresent) writeIndices(output, excludedSongs, engine);
}

std::unique_ptr<BySongs> readBySongs(DataInput& input) {
    int version = input.readByte();
    if (version < 1 || version > 3) throw "Unsupported BySongs version";
    auto mix = std::make_unique<BySongs>();
    // Created even when every list turns out empty, since relink takes its presence as the sign
    // that there is work to do.
    mix->stored = std::make_unique<BySongs::StoredIndices>();
    if (version >= 3) {
        int32_t count = input.readInt();
        // Every name takes at least its 2-byte length.
        if (count > 0 && !fitsRemaining(input, count, 2)) throw "Bad BySongs record";
        for (int32_t i = 0; i < count && !input.failed(); ++i)
            mix->genreNames.push_back(readUTFString(input));
    }
    // Version 1 has neither genre names nor this name, and version 2 has only this one; missing
    // fields keep their defaults.
    if (version >= 2) mix->associatedName = readUTFString(input);
    mix->title = readUTFString(input);
    readIndices(input, mix->stored->songs);
    mix->profileWeight = input.readInt();
    int flags = input.readByte();
    // The tests follow the order in which write puts out the lists, as the lists carry no marks of
    // their own.
    if (flags & seedsPresent) readIndices(input, mix->stored->seeds);
    if (flags & extraSeedsPresent) readIndices(input, mix->stored->extraSeeds);
    if (flags & avoidedPresent) readIndices(input, mix->stored->avoidedSongs);
    if (flags & excludedPresent) readIndices(input, mix->stored->excludedSongs);
    return mix;
}
