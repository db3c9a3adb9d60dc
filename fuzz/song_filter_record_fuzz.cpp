// Arbitrary bytes as a song filter's cache record; what reads is matched
// against a song and a file (references into itself included) and written
// back.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>

#include "foundation/data_input.h"
#include "foundation/data_output.h"
#include "library/model/engine.h"
#include "library/model/song.h"
#include "library/model/song_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    auto filter = std::make_unique<Tonvale::SongFilter>(Tonvale::songFilterKindStored);
    BufferDataInput input(data, int(size));
    try {
        filter->read(input);
    } catch (const char*) {
        return 0;
    } catch (const std::exception&) {
        return 0;
    }
    if (input.failed()) return 0;

    Tonvale::Engine engine(nullptr, false, false);
    Tonvale::SongFilter* held = engine.addSongFilter(std::move(filter));
    held->setNext(held);
    Tonvale::Song song;
    song.setTitle(L"Title");
    song.year = 1999;
    song.addedTime = 1173916800;
    held->matchesChain(&engine, &song);
    held->matchesFile(L"/music/a.mp3", 1173916800, 4096);
    held->isValid();
    held->refersTo(&engine, held->name);
    BufferDataOutput output;
    held->write(output);
    return 0;
}
