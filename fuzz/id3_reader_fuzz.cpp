// Feeds arbitrary bytes to the ID3 reader, the MPEG scan and the WAVE chunk
// walk through files (the reader only reads files), and to the frame-content
// readers straight from memory.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "audiofiles/id3_frame_contents.h"
#include "audiofiles/id3_reader.h"
#include "foundation/utf8_codec.h"

namespace {

std::string folder;

void removeInputs() {
    if (folder.empty()) return;
    unlink((folder + "/input.mp3").c_str());
    unlink((folder + "/input.wav").c_str());
    rmdir(folder.c_str());
}

bool writeInput(const std::string& path, const uint8_t* data, size_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    return done == size;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (folder.empty()) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base ? base : "/tmp") + "/id3_reader_fuzz_XXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr) return 0;
        folder = pattern;
        std::atexit(removeInputs);
    }

    // The first byte picks the frame index and the tag version for the
    // frame-content readers; the rest is the frame content.
    if (size > 0) {
        for (int version : {2, 3, 4}) {
            Tonvale::ID3TagValues values;
            int index = data[0] % Tonvale::ID3FrameCount;
            const int encoding = size > 1 && data[1] <= 3 ? data[1] : 0;
            Tonvale::readID3Frame(values, data + 1, size - 1, index, encoding, version);
            Tonvale::normalizeGenre(Tonvale::decodeID3Text(data + 1, size - 1, data[0] % 5));
        }
    }

    for (const char* name : {"/input.mp3", "/input.wav"}) {
        const std::string path = folder + name;
        if (!writeInput(path, data, size)) continue;
        for (bool quick : {false, true}) {
            Tonvale::ID3Reader reader(utf8Decode(path), quick);
            int length = 0;
            std::string mime;
            delete[] reader.getCoverArt(length, mime);
            reader.getTrack();
            reader.getDuration();
        }
    }
    return 0;
}
