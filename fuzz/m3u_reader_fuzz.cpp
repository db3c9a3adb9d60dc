// Arbitrary bytes as an M3U playlist file read into a playlist's entries.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "library/model/user_playlist.h"
#include "library/playlists/m3u_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    std::vector<unsigned char> text(data, data + size);
    FILE* file = fmemopen(text.data(), text.size(), "r");
    if (!file) return 0;
    Tonvale::UserPlaylist playlist;
    playlist.setPath(L"/music/lists/input.m3u", true);
    Tonvale::readPlaylistLines(playlist, file);
    std::fclose(file);
    return 0;
}
