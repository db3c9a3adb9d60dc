#pragma once
// A small library for the mix tests: song k has every analysis value k * k
// (so no two songs are equally far from a third), the file "k.mp3", the
// title "k" and, unless told otherwise, an artist and album of its own.

#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "library/model/engine_statistics.h"
#include "library/records/engine_listener.h"
#include "library/similarity/song_collector.h"
#include "tests/library/engine_test_library.h"

namespace mixtest {

using namespace enginetest;

struct MixLibrary {
    explicit MixLibrary(int count, int songsPerArtist = 1, int songsPerAlbum = 1)
        : engine(nullptr, false, false) {
        for (int k = 0; k < count; ++k)
            add(k, songsPerArtist, songsPerAlbum);
    }
    Song* add(int k, int songsPerArtist = 1, int songsPerAlbum = 1, const wchar_t* genre = L"Rock",
              const wchar_t* albumName = nullptr) {
        std::wstring file = std::to_wstring(k) + L".mp3";
        std::wstring name = std::to_wstring(k);
        std::wstring artist = L"Artist " + std::to_wstring(k / songsPerArtist);
        std::wstring album = albumName ? albumName : L"Album " + std::to_wstring(k / songsPerAlbum);
        Song* song = addSong(
            engine, {L"/m", file.c_str(), name.c_str(), artist.c_str(), album.c_str(), genre});
        analyse(song, static_cast<int16_t>(k * k));
        song->duration = 200;
        song->fileSize = 1 << 20;
        return song;
    }
    Song* song(int k) { return engine.findSong(L"/m", (std::to_wstring(k) + L".mp3").c_str()); }
    std::vector<Song*> songs(std::initializer_list<int> ks) {
        std::vector<Song*> out;
        for (int k : ks)
            out.push_back(song(k));
        return out;
    }
    std::vector<MusicData*> items(std::initializer_list<int> ks) {
        std::vector<MusicData*> out;
        for (int k : ks)
            out.push_back(song(k));
        return out;
    }
    Engine engine;
};

inline int numberOf(const Song* song) {
    return static_cast<int>(std::wcstol(song->fileName, nullptr, 10));
}

inline std::vector<int> numbers(const std::vector<Song*>& songs) {
    std::vector<int> out;
    for (const Song* song : songs)
        out.push_back(numberOf(song));
    return out;
}

// Answers true from the given question on (counted from 0); -1 never.
class Canceller : public EngineListener {
public:
    explicit Canceller(int from) : from(from) {}
    bool isCancelled(void*) override { return from >= 0 && asked++ >= from; }
    int from;
    int asked = 0;
};

} // namespace mixtest
