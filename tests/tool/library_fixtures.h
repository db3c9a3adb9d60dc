#pragma once
// Libraries the tool tests start from.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audiofiles/library_format_lookup.h"
#include "audiofiles/wave_format.h"
#include "foundation/platform_layer.h"
#include "library/files/engine_adding.h"
#include "library/model/engine.h"
#include "library/model/song.h"
#include "tests/tool/tool_run.h"

// A cache holding the given WAVE files, the first one identified.
inline void writeCacheWithIdentifiedSong(const std::string& cache,
                                         const std::vector<std::string>& files) {
    Tonvale::registerWaveFormat();
    Tonvale::connectLibraryFormatLookup();
    Tonvale::Engine engine(nullptr, false, true);
    engine.setAlbumsByFolder(false);
    for (const std::string& file : files) {
        std::wstring path(file.begin(), file.end());
        ASSERT_TRUE(
            Tonvale::addPath(engine, path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    }
    std::wstring first(files[0].begin(), files[0].end());
    Tonvale::Song* song = engine.findSongByPath(first.c_str());
    ASSERT_NE(song, nullptr);
    for (int i = 0; i < Tonvale::Song::orbinSize; ++i)
        song->orbin[i] = static_cast<uint8_t>(0x10 + i);
    song->flags |= Tonvale::Song::HasOrbin;
    std::wstring path(cache.begin(), cache.end());
    engine.setCachePath(path.c_str());
    engine.markDirty(false);
    ASSERT_TRUE(engine.flush(true, nullptr));
}

// The identifier the fixture gives its first song.
const std::string kOrbin = "10111213-1415-1617-1819-1a1b1c1d1e1f";

// An in-memory library of small WAVE files in a folder of its own; songs
// added as analysed get fixed analysis values.
class Library {
public:
    Library() : engine(nullptr, false, true) {
        Tonvale::registerWaveFormat();
        Tonvale::connectLibraryFormatLookup();
        engine.setAlbumsByFolder(false);
    }
    Tonvale::Song* add(const std::string& name, bool analysed = true) {
        const std::string path = folder / name;
        writeWave(path, 800);
        std::wstring wide = toWideString(path);
        Tonvale::addPath(engine, wide.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        Tonvale::Song* song = engine.findSongByPath(wide.c_str());
        if (song && analysed) {
            song->flags |= Tonvale::Song::Analyzed;
            for (int i = 0; i < Tonvale::analysisValueCount; ++i)
                song->analysis[i] = static_cast<int16_t>(i * 100 - 1700);
        }
        return song;
    }
    ScratchFolder folder;
    Tonvale::Engine engine;
};
