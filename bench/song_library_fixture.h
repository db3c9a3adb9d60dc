/*
 * Builds a fixed song library in memory and hands out one shared copy, made on the first call to
 * library(). The constructor fills genres, artists and albums before songs, because each song
 * takes raw pointers into those lists. Values follow from the song's index alone, with no random
 * source, so every run sees the same data. The vectors own the objects, and the links between
 * songs, albums, artists and genres only borrow them.
 */
#pragma once
// A library of 100,000 songs for the library-model benchmarks: 1,000
// artists, 10,000 albums of ten songs, 20 genres; every text field and custom
// field that a song-table column shows is filled.

#include <memory>
#include <string>
#include <vector>

#include "foundation/platform_layer.h"
#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/song.h"
#include "library/records/genre.h"

namespace benchlibrary {

using namespace Tonvale;

inline constexpr int songCount = 100000;

struct Library {
    Library() {
        for (int k = 0; k < 20; ++k) {
            genres.push_back(std::make_unique<Genre>());
            genres.back()->setName((L"Genre " + std::to_wstring(k)).c_str());
        }
        for (int k = 0; k < 1000; ++k) {
            artists.push_back(std::make_unique<Artist>());
            artists.back()->setName((L"The Artist " + std::to_wstring(k)).c_str());
            artists.back()->type = k % 12;
            artists.back()->songCount = 100;
        }
        for (int k = 0; k < songCount / 10; ++k) {
            albums.push_back(std::make_unique<Album>());
            albums.back()->setName((L"Album number " + std::to_wstring(k)).c_str());
        }
        for (int k = 0; k < songCount; ++k) {
            songs.push_back(std::make_unique<Song>());
            Song& song = *songs.back();
            song.setTitle((L"A song title of some length " + std::to_wstring(k)).c_str());
            song.directory = L"/home/someone/Music/Some Artist/Some Album";
            // Holds file names, despite its name. Growing the vector moves the strings, but a text
            // this long lives in its own heap block, so the address from c_str stays good. A text
            // short enough to sit inside the string object would not give that.
            folders.push_back(std::to_wstring(k) + L" - a file name.mp3");
            song.fileName = folders.back().c_str();
            // Song 1234 gets artist 234, album 123 and genre 14, and is track 5. Each artist thus
            // has 100 songs, matching the songCount set above.
            song.artist = artists[k % artists.size()].get();
            song.album = albums[k / 10].get();
            // Albums link back to their songs, so both directions must be kept in step.
            song.album->songs.push_back(&song);
            song.genre = genres[k % genres.size()].get();
            song.duration = static_cast<int16_t>(120 + k % 300);
            song.track = static_cast<int16_t>(k % 10 + 1);
            song.year = static_cast<int16_t>(1960 + k % 60);
            song.fileSize = 3000000 + k * 7;
            song.bitRate = 192;
            // The largest value is 1,109,699,903, which still fits in a signed 32-bit integer.
            song.addedTime = 1100000000 + k * 97;
            song.modifiedTime = 1000000000 + k * 131;
            song.serverSongNumber = k;
            song.flags = Song::Analyzed | Song::Processed | Song::HasOrbin;
            song.setCustomField(Song::FieldRating, k % 6);
            song.setCustomField(Song::FieldLastPlayed, 1200000000 + k);
            song.setCustomField(Song::FieldPlayCount, k % 40);
            // The next artist along, wrapping from the last to the first, so composer and artist
            // always differ.
            song.setCustomFieldPointer(Song::FieldComposer,
                                       artists[(k + 1) % artists.size()].get());
            // A separate heap copy for each song, unlike the composer, which points at a shared
            // artist.
            song.setCustomFieldPointer(Song::FieldPublisher, wstrdup(L"Publisher"));
            song.setCustomFieldPointer(Song::FieldPartOfSet, wstrdup(L"1/2"));
        }
    }
    std::vector<std::unique_ptr<Genre>> genres;
    std::vector<std::unique_ptr<Artist>> artists;
    std::vector<std::unique_ptr<Album>> albums;
    std::vector<std::wstring> folders;
    // Declared last and so destroyed first, before the artists, albums and genres that songs point
    // to.
    std::vector<std::unique_ptr<Song>> songs;
};

inline Library& library() {
    static Library* shared = new Library();
    return *shared;
}

} // namespace benchlibrary
