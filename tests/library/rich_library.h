/*
 * Fills an engine in a fixed order: settings and server records, an optional device, the songs,
 * then sorting, playlists, one stored filter and the statistics. Song values are worked out from
 * the song's index with plain arithmetic, without clock or random numbers, so equal arguments
 * describe the same library. The small device types supply a thunk whose whole state is one
 * string, together with the manager that reads it back. Once filled, an engine can be turned into
 * cache bytes for a test to load or compare.
 */
#pragma once
// A library that uses every record the cache carries: tags, analysis,
// fingerprints, custom fields, lyrics and the word index, playlists with a
// remembered mix, filters with rows, suppressed edits, watch folders, server
// artists and the library's own device. Deterministic for a given size; the
// benchmark builds big ones.

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/data_input.h"
#include "foundation/data_output.h"
#include "library/cache/device_registry.h"
#include "library/lyrics/lyric_statistics.h"
#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/by_songs.h"
#include "library/model/engine.h"
#include "library/model/song.h"
#include "library/model/song_filter.h"
#include "library/model/user_playlist.h"
#include "library/model/word_index.h"
#include "library/records/auto_tags_table_row.h"
#include "library/records/genre.h"
#include "library/records/watch_folder.h"

namespace richlibrary {

using namespace Tonvale;

// A device kind whose thunks keep one text as their state.
class TextDevice : public DeviceThunk {
public:
    // Must write exactly what makeThunk() reads back, which is one text; the name is not part of
    // the state.
    void writeState(DataOutput& output) override { output.writeUTF(state.c_str()); }
    std::wstring state;
};

class TextDeviceManager : public DeviceManager {
public:
    static constexpr int typeId = 4242;
    int getTypeId() const override { return typeId; }
    // The name comes from the caller, and the input supplies just the state text. The array from
    // readUTF() is owned here and freed on return.
    std::unique_ptr<DeviceThunk> makeThunk(const std::wstring& name, DataInput& input) override {
        auto thunk = std::make_unique<TextDevice>();
        thunk->name = name;
        std::unique_ptr<wchar_t[]> text(input.readUTF());
        thunk->state = text.get();
        // A stored state of "throw" lets a test load a device that refuses its data. What is
        // thrown is a const char*, so a handler for std::exception would not catch it.
        if (thunk->state == L"throw") throw "device state refused";
        return thunk;
    }
};

// Registered on first use, and again after a shutdown emptied the registry.
inline TextDeviceManager& textDevices() {
    // Static, because the registry keeps a plain pointer to it. The search before registering
    // keeps repeated calls from adding it twice.
    static TextDeviceManager manager;
    auto& managers = deviceManagers();
    if (std::find(managers.begin(), managers.end(), &manager) == managers.end())
        registerDeviceManager(&manager);
    return manager;
}

// Adds one song that the engine owns and returns a plain pointer to it, which stays good while the
// engine keeps the song.
inline Song* addSong(Engine& engine, const std::wstring& folder, const std::wstring& file,
                     const std::wstring& title, const std::wstring& artist,
                     const std::wstring& album, const std::wstring& genre, int track) {
    auto song = std::make_unique<Song>();
    song->directory = engine.internText(folder.c_str());
    song->fileName = engine.internText(file.c_str());
    song->setTitle(title.c_str());
    song->track = int16_t(track);
    song->genre = engine.getGenre(genre.c_str(), nullptr);
    song->artist = engine.getArtist(artist.c_str(), nullptr);
    // Taken before the move, which leaves the unique_ptr empty.
    Song* added = song.get();
    engine.songs.push_back(std::move(song));
    // Comes last because getAlbum() is given the song itself, which by now has its folder, artist
    // and genre and is in the engine's list.
    added->setAlbum(engine.getAlbum(album.c_str(), added, nullptr), &engine);
    return added;
}

// songCount songs in albums of 10 by artists of 3 albums each.
inline void fill(Engine& engine, int songCount, int playlistCount, bool withDevice) {
    // Fixed values instead of the current time keep the saved bytes repeatable.
    engine.contentTime = 1700000000;
    engine.serverDataVersion = 12;
    engine.watchDefaultA = false;
    engine.watchFolders.push_back(
        std::make_unique<WatchFolder>(WatchFolder{L"/music/in", true, false}));
    // The ü here and the ë below send characters outside ASCII through the writer and reader.
    engine.watchFolders.push_back(
        std::make_unique<WatchFolder>(WatchFolder{L"/music/ü", false, true}));
    engine.setUserField(Engine::FieldUserFields, L"owner", L"Zoë");
    auto server = std::make_unique<Artist>();
    server->setName(L"Server Artist");
    server->serverArtistId = 99;
    engine.serverArtists.push_back(std::move(server));
    // Done before the song loop, which hands engine.wordIndex to setSongLyrics().
    engine.setLyricIndexing(true);
    if (withDevice) {
        textDevices();
        auto thunk = std::make_unique<TextDevice>();
        thunk->manager = &textDevices();
        thunk->name = L"internal";
        thunk->state = L"player 1";
        thunk->keptInCache = true;
        // Both members refer to the same thunk: this one is a plain pointer, taken before
        // ownership moves to ownDeviceThunk.
        engine.deviceThunk = thunk.get();
        engine.ownDeviceThunk = std::move(thunk);
    }

    static const wchar_t* words[] = {L"love", L"night", L"river", L"stone", L"light",
                                     L"fire", L"rain",  L"dance", L"heart", L"road"};
    std::vector<Song*> made;
    made.reserve(size_t(songCount));
    for (int i = 0; i < songCount; ++i) {
        // Song 37, for example, lands in album 3 by artist 1, in file "track 7.mp3" with track
        // number 8 and "Genre 2".
        int albumNumber = i / 10, artistNumber = albumNumber / 3;
        std::wstring folder = L"/music/Artist " + std::to_wstring(artistNumber) + L"/Album " +
                              std::to_wstring(albumNumber);
        Song* song =
            addSong(engine, folder, L"track " + std::to_wstring(i % 10) + L".mp3",
                    L"Song " + std::to_wstring(i), L"Artist " + std::to_wstring(artistNumber),
                    L"Album " + std::to_wstring(albumNumber), L"Genre " + std::to_wstring(i % 7),
                    i % 10 + 1);
        song->year = int16_t(1990 + i % 30);
        song->duration = int16_t(120 + i % 200);
        song->bitRate = 192;
        song->fileSize = 3000000 + i;
        song->addedTime = 1600000000 + i;
        song->modifiedTime = 1600000500 + i;
        song->serverSongNumber = i;
        // A plain assignment, so it must stay ahead of the lines below that add HasFingerprint and
        // HasLyrics; later it would wipe them.
        song->flags = Song::Processed | Song::Analyzed | Song::HasOrbin;
        for (int b = 0; b < Song::orbinSize; ++b)
            song->orbin[b] = uint8_t(i * 7 + b);
        // The remainder is 0 to 1999, so the values run from -1000 to 999 and cover both signs.
        for (int v = 0; v < 35; ++v)
            song->analysis[v] = int16_t((i * 31 + v * 17) % 2000 - 1000);
        song->fingerprint = std::make_unique<Fingerprint>();
        for (int v = 0; v < Fingerprint::valueCount; ++v)
            song->fingerprint->bands[v] = int16_t((i * 13 + v * 5) % 3000);
        for (int k = 0; k < Fingerprint::keyCount; ++k)
            song->fingerprint->keys[k] = uint8_t((i + k * 3) % 12);
        // Stored keys are kept in descending order, as every reader sorts them.
        std::sort(song->fingerprint->keys, song->fingerprint->keys + Fingerprint::keyCount,
                  std::greater<uint8_t>());
        song->flags |= Song::HasFingerprint;
        song->setCustomField(Song::FieldRating, 1 + i % 5);
        song->setCustomField(Song::FieldPlayCount, i % 13);
        // The digest and the gain are allocated here and handed over as plain pointers; nothing in
        // this function frees them.
        auto* digest = new uint8_t[Song::digestSize];
        for (int b = 0; b < Song::digestSize; ++b)
            digest[b] = uint8_t(i + b);
        song->setCustomFieldPointer(Song::FieldFileDigest, digest);
        song->setCustomFieldPointer(Song::FieldTrackGain, new double(-6.5 + i % 10));
        if (i % 5 == 0) {
            AutoTagsTableRow edit;
            edit.field = 3;
            edit.oldText = L"Song " + std::to_wstring(i);
            edit.newText = L"Better Song";
            song->suppressEdit(edit);
        }
        if (i % 4 == 0) {
            // The divisors differ so that word mixes vary and words can repeat within a text: song
            // 8 gets "heart river night night".
            std::wstring text = std::wstring(words[i % 10]) + L" " + words[(i / 3) % 10] + L" " +
                                words[(i / 7) % 10] + L" " + words[(i + 3) % 10];
            setSongLyrics(engine.wordIndex.get(), song, text);
            song->flags |= Song::HasLyrics;
        }
        // Song 1 is the first to match. Its composer is the artist of song 0, an existing record
        // shared by pointer rather than a new one.
        if (i % 9 == 1 && !made.empty())
            song->setCustomFieldPointer(Song::FieldComposer, made.front()->artist);
        made.push_back(song);
    }
    // Reorders the engine's list but not made, so the playlists below are still picked in creation
    // order.
    engine.sortSongs();

    for (int p = 0; p < playlistCount; ++p) {
        auto playlist = std::make_unique<UserPlaylist>();
        playlist->setName((L"Playlist " + std::to_wstring(p)).c_str());
        std::vector<Song*> members;
        // Playlist p starts at song p and takes wide steps: with 4 playlists the step is 29, so
        // playlist 1 gets songs 1, 30, 59 and so on. If p is past the last song, the playlist
        // stays empty.
        for (size_t i = size_t(p); i < made.size(); i += size_t(playlistCount) * 7 + 1)
            members.push_back(made[i]);
        playlist->setSongs(members);
        // Even-numbered playlists remember a mix seeded by their first member, hence the test for
        // an empty list before front() is used.
        if (p % 2 == 0 && !members.empty()) {
            std::vector<MusicData*> seeds{members.front()};
            playlist->pushHistory(
                std::make_unique<BySongs>(seeds, members, L"Playlist " + std::to_wstring(p), 3));
        }
        engine.addPlaylist(std::move(playlist));
    }
    auto filter = std::make_unique<SongFilter>(songFilterKindStored);
    filter->name = L"Loud rock";
    // Each list has two entries, one per row, and they must stay equally long.
    filter->setRows({8, 19}, {0, 2}, {L"Genre 1", L"3"}, {L"", L""}, true);
    engine.addSongFilter(std::move(filter));
    engine.updateStatistics();
}

// Returns the bytes by value, so they outlive the local output.
inline std::vector<unsigned char> save(Engine& engine) {
    BufferDataOutput output;
    engine.writeCache(output, 32);
    return output.bytes();
}

} // namespace richlibrary
