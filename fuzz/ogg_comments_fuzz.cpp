// Feeds arbitrary bytes to the Ogg comment-header rewriter straight from
// memory (open, edit, write into memory), and to the Ogg Vorbis comment
// reader and its save through a file.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "audiofiles/ogg_comment_rewriter.h"
#include "audiofiles/ogg_comments.h"
#include "foundation/utf8_codec.h"
#include "fuzz/fuzz_input_file.h"

namespace {

// position never passes size, because readMemory advances it by at most what is left; the
// subtraction there relies on this.
struct Memory {
    const uint8_t* data;
    size_t size;
    size_t position;
};

// Counts like fread: the return value is in whole items, while position moves by bytes. With 10
// bytes left, a request for 3 items of 4 copies all 10 and returns 2.
size_t readMemory(void* buffer, size_t size, size_t count, void* source) {
    auto* memory = static_cast<Memory*>(source);
    const size_t want = size * count;
    const size_t n = std::min(want, memory->size - memory->position);
    std::memcpy(buffer, memory->data + memory->position, n);
    memory->position += n;
    return size == 0 ? 0 : n / size;
}

// Reports every item as taken, so the rewriter meets no short write here; the sink just adds up
// the bytes.
size_t writeNowhere(const void* buffer, size_t size, size_t count, void* sink) {
    *static_cast<size_t*>(sink) += size * count;
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Memory memory = {data, size, 0};
    OggCommentRewriter* state = OggCommentRewriter::create();
    if (OggCommentRewriter::openWith(state, &memory, readMemory, writeNowhere) == 0) {
        vorbis_comment_add_tag(OggCommentRewriter::comments(state), "TITLE", "Fuzzed");
        size_t written = 0;
        OggCommentRewriter::write(state, &written);
    }
    // Runs whether or not the open succeeded, as create made the state before it.
    OggCommentRewriter::destroy(state);

    if (!fuzz_input::writeInput(data, size)) return 0;
    const std::wstring path = utf8Decode(fuzz_input::inputPath());
    Tonvale::OggDecoder reader(path);
    int length = 0;
    std::string mime;
    // The caller owns the returned array, and delete[] accepts null when there is no picture.
    delete[] reader.getCoverArt(length, mime);
    reader.getTrack();
    reader.setTitle(L"Fuzzed");
    reader.savePendingChanges(false);
    return 0;
}
