// Timings of the FLAC and Ogg Vorbis comment readers and of their saves on a
// four-minute song, made once with sox, flac and oggenc in a private folder.
// A save writes a whole new file, so its time follows the file's size.
// Printed, never judged.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "audiofiles/flac_comments.h"
#include "audiofiles/ogg_comments.h"
#include "foundation/utf8_codec.h"

namespace {

struct Songs {
    std::string folder, flac, ogg;
    bool made = false;
    Songs() {
        char pattern[] = "/tmp/vorbis-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        folder = pattern;
        const std::string wav = folder + "/song.wav";
        flac = folder + "/song.flac";
        ogg = folder + "/song.ogg";
        const std::string command =
            "sox -D -n -r 44100 -c 2 -b 16 '" + wav +
            "' synth 240 sine 200-3000 sine 300-5000 gain -3 && flac -s -o '" + flac + "' '" + wav +
            "' && oggenc -Q -o '" + ogg + "' '" + wav + "'";
        made = std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
    }
    ~Songs() {
        if (!folder.empty()) std::filesystem::remove_all(folder);
    }
};

Songs& songs() {
    static Songs held;
    return held;
}

template <class Reader> void readTags(benchmark::State& state, const std::string& path) {
    if (!songs().made) return state.SkipWithError("sox, flac or oggenc missing");
    const std::wstring wide = utf8Decode(path);
    for (auto _ : state) {
        Reader reader(wide);
        benchmark::DoNotOptimize(reader.getDuration());
    }
}

// Each save changes the title, so every one writes the file anew.
template <class Reader> void saveTags(benchmark::State& state, const std::string& path) {
    if (!songs().made) return state.SkipWithError("sox, flac or oggenc missing");
    const std::wstring wide = utf8Decode(path);
    int round = 0;
    for (auto _ : state) {
        Reader reader(wide);
        reader.setTitle(L"Title " + std::to_wstring(++round));
        if (reader.savePendingChanges(false) != 0) return state.SkipWithError("save failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) *
                            int64_t(std::filesystem::file_size(path)));
}

void flacRead(benchmark::State& state) {
    readTags<Tonvale::FLACDecoder>(state, songs().flac);
}
void oggRead(benchmark::State& state) {
    readTags<Tonvale::OggDecoder>(state, songs().ogg);
}
void flacSave(benchmark::State& state) {
    saveTags<Tonvale::FLACDecoder>(state, songs().flac);
}
void oggSave(benchmark::State& state) {
    saveTags<Tonvale::OggDecoder>(state, songs().ogg);
}

} // namespace

BENCHMARK(flacRead)->Unit(benchmark::kMillisecond);
BENCHMARK(oggRead)->Unit(benchmark::kMillisecond);
BENCHMARK(flacSave)->Unit(benchmark::kMillisecond);
BENCHMARK(oggSave)->Unit(benchmark::kMillisecond);
