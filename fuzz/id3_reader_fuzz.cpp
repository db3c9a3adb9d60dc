// Feeds arbitrary bytes to the ID3 reader, the MPEG scan and the WAVE chunk
// walk through a file (the reader only reads files), and to the frame-content
// readers straight from memory. The reader tells a WAVE file by its name, so
// the same input is also read through a ".wav" link to it. Each reader is
// also saved into a copy that must read back.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "audiofiles/id3_frame_contents.h"
#include "audiofiles/id3_reader.h"
#include "foundation/utf8_codec.h"
#include "fuzz/fuzz_input_file.h"

namespace {

std::string& waveLinkFolder() {
    static std::string folder;
    return folder;
}

std::string waveLink() {
    return waveLinkFolder() + "/input.wav";
}

void removeWaveLink() {
    if (waveLinkFolder().empty()) return;
    unlink(waveLink().c_str());
    unlink((waveLinkFolder() + "/saved.mp3").c_str());
    unlink((waveLinkFolder() + "/saved.wav").c_str());
    rmdir(waveLinkFolder().c_str());
}

// A private folder holding a ".wav" link to the input file; false when it
// cannot be made.
bool makeWaveLink() {
    static bool made = false;
    if (!waveLinkFolder().empty()) return made;
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base ? base : "/tmp") + "/id3_reader_fuzz_XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) return false;
    waveLinkFolder() = pattern;
    std::atexit(removeWaveLink);
    made = symlink(fuzz_input::inputPath().c_str(), waveLink().c_str()) == 0;
    return made;
}

void readAll(const std::string& path, const std::string& savedCopy) {
    for (bool quick : {false, true}) {
        Tonvale::ID3Reader reader(utf8Decode(path), quick);
        int length = 0;
        std::string mime;
        delete[] reader.getCoverArt(length, mime);
        reader.getTrack();
        reader.getYear();
        reader.getDuration();
        // Rewriting whatever tag was read must give a file that reads again.
        if (quick && !savedCopy.empty()) {
            reader.setTitle(L"Fuzzed \u00e9");
            reader.setComments(L"note");
            if (reader.saveTo(utf8Decode(savedCopy), false) == Tonvale::TagSaved) {
                Tonvale::ID3Reader again(utf8Decode(savedCopy), true);
                if (!reader.isFrameReadOnly(Tonvale::ID3Title) &&
                    again.getTitle() != L"Fuzzed \u00e9")
                    __builtin_trap();
            }
            unlink(savedCopy.c_str());
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte picks the frame index for the frame-content readers; the
    // rest is the frame content, encoding byte first.
    if (size > 0) {
        for (int version : {2, 3, 4}) {
            Tonvale::ID3TagValues values;
            int index = data[0] % Tonvale::ID3FrameCount;
            const int encoding = size > 1 && data[1] <= 3 ? data[1] : 0;
            Tonvale::readID3Frame(values, data + 1, size - 1, index, encoding, version);
        }
        Tonvale::normalizeGenre(Tonvale::decodeID3Text(data + 1, size - 1, data[0] % 5));
    }

    if (!fuzz_input::writeInput(data, size)) return 0;
    // The input file's name has no extension: it is read as an MP3 file.
    const bool linked = makeWaveLink();
    readAll(fuzz_input::inputPath(), linked ? waveLinkFolder() + "/saved.mp3" : "");
    if (linked) readAll(waveLink(), waveLinkFolder() + "/saved.wav");
    return 0;
}
