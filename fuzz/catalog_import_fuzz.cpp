// Reads arbitrary bytes as a catalog import file: the first byte picks the
// kind of rows, the rest is the file. A small library of three songs gives
// the rows something to find.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/platform_layer.h"
#include "fuzz/fuzz_input_file.h"
#include "library/model/album.h"
#include "library/model/artist.h"
#include "library/model/engine.h"
#include "library/model/song.h"
#include "tool/catalog_import.h"

namespace {

// Runs one import against an engine built afresh for each input, so rows applied by one run cannot
// change what the next one finds. The bytes after the first go to a temporary file, because the
// importer takes a path, and the importer works on the engine and hands back a message and the
// path of an error file.
std::unique_ptr<Tonvale::Engine> makeLibrary() {
    auto engine = std::make_unique<Tonvale::Engine>(nullptr, false, true);
    std::vector<std::unique_ptr<Tonvale::Song>> songs;
    // The first and last names differ only in case within one directory, so a lookup that ignores
    // case meets two candidates.
    const wchar_t* const names[] = {L"a.mp3", L"b.flac", L"A.mp3"};
    for (const wchar_t* name : names) {
        auto song = std::make_unique<Tonvale::Song>();
        song->directory = engine->internText(L"/music/");
        song->fileName = engine->internText(name);
        song->setTitle(name);
        song->artist = engine->getArtist(L"Someone", nullptr);
        song->genre = engine->getGenre(L"Rock", nullptr);
        Tonvale::Album* album = engine->getAlbum(L"Record", song.get(), nullptr);
        song->setAlbum(album, engine.get());
        song->artist->addAlbum(album);
        songs.push_back(std::move(song));
    }
    engine->addSongs(std::move(songs));
    return engine;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    if (getTempDirectory() == nullptr) initTempDirectory();
    if (!fuzz_input::writeInput(data + 1, size - 1)) return 0;
    std::unique_ptr<Tonvale::Engine> engine = makeLibrary();
    std::wstring message;
    std::wstring errorFile;
    importData(*engine, data[0] % 4, toWideString(fuzz_input::inputPath()), message, errorFile);
    // Deleted after each run; otherwise the error files would pile up.
    if (!errorFile.empty()) unlink(toNarrowString(errorFile).c_str());
    return 0;
}
