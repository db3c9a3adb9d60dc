// Feeds arbitrary bytes to the FLAC comment reader through a file (libFLAC
// reads files), then saves a change back into that file, so the metadata
// walk and the rewrite both meet hostile blocks.

#include <cstddef>
#include <cstdint>
#include <string>

#include "audiofiles/flac_comments.h"
#include "foundation/utf8_codec.h"
#include "fuzz/fuzz_input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzz_input::writeInput(data, size)) return 0;
    const std::wstring path = utf8Decode(fuzz_input::inputPath());
    {
        Tonvale::FLACDecoder reader(path);
        int length = 0;
        std::string mime;
        delete[] reader.getCoverArt(length, mime);
        reader.getTrack();
        reader.getYear();
        reader.setTitle(L"Fuzzed");
        reader.setArtist(L"");
        reader.savePendingChanges(false);
    }
    Tonvale::FLACDecoder again(path);
    again.getDuration();
    return 0;
}
