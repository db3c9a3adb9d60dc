// Reads the recommendation records that come from the service side (music
// sources, song and CD ideas) from arbitrary bytes; the first byte of each
// step picks the record.

#include <cstddef>
#include <cstdint>

#include "foundation/data_input.h"
#include "library/playlists/ideas.h"
#include "library/records/music_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    BufferDataInput in(data, int(size));
    for (int step = 0; step < 1024 && !in.failed(); ++step) {
        try {
            switch (in.readByte() % 3) {
            case 0: {
                Tonvale::MusicSource source;
                source.read(in);
                break;
            }
            case 1: {
                Tonvale::SongIdea idea;
                idea.read(in);
                break;
            }
            default: {
                Tonvale::CDIdea idea;
                idea.read(in);
                break;
            }
            }
        } catch (const char*) {
            // A version the reader does not know: the record's own text.
        }
    }
    return 0;
}
