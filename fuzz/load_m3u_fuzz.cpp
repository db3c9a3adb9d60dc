// Arbitrary bytes as a playlist file read into a playlist whose entries
// resolve against a small library, and as a plain list of paths.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/platform_layer.h"
#include "fuzz_input_file.h"
#include "library/model/engine.h"
#include "library/model/song.h"
#include "library/model/user_playlist.h"
#include "library/playlists/playlist_files.h"

// Writes the input to a file and reads it twice: once into a playlist whose entries are then
// looked up in a shared engine, and once into a bare list of paths that needs no engine. The
// playlist is new for each input, while the engine is built on the first accepted one and kept
// until the process ends.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    if (!fuzz_input::writeInput(data, size)) return 0;
    static Tonvale::Engine* engine = [] {
        auto* made = new Tonvale::Engine(nullptr, false, false);
        auto song = std::make_unique<Tonvale::Song>();
        // With the input file in /tmp, a relative line "a.mp3" names this song.
        song->directory = made->internText(L"/tmp");
        song->fileName = made->internText(L"a.mp3");
        std::vector<std::unique_ptr<Tonvale::Song>> batch;
        batch.push_back(std::move(song));
        made->addSongs(std::move(batch));
        return made;
    }();
    const std::wstring path = toWideString(fuzz_input::inputPath());
    Tonvale::UserPlaylist playlist;
    // Set before loading, since loadM3U is given no path of its own.
    playlist.setPath(path.c_str(), true);
    Tonvale::loadM3U(playlist, engine);
    std::vector<Tonvale::Song*> songs;
    playlist.getSongs(songs, engine);
    std::vector<std::wstring> paths;
    Tonvale::readM3UPaths(path, paths);
    return 0;
}
