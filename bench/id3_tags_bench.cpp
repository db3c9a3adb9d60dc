// Timings of the ID3 reader and of ID3 and MP4 tag saves on a four-minute
// song, made once with sox, lame and ffmpeg in a private folder. A save
// writes a whole new file, so its time follows the file's size. Printed,
// never judged.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "audiofiles/id3_reader.h"
#include "audiofiles/quicktime_decoder.h"
#include "audiofiles/quicktime_format.h"
#include "foundation/utf8_codec.h"

namespace {

// Tests must read made before they use a path: it stays false when the folder could not be created
// or a tool failed. An empty folder name means nothing was created, so the destructor has nothing
// to remove.
struct Songs {
    std::string folder, mp3, m4a;
    bool made = false;
    Songs() {
        // An array, not a pointer to a literal, because mkdtemp writes the real name over the X
        // characters in place.
        char pattern[] = "/tmp/id3-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        folder = pattern;
        const std::string wav = folder + "/song.wav";
        mp3 = folder + "/song.mp3";
        m4a = folder + "/song.m4a";
        // The tools are joined with && so that one exit status speaks for all three. At 192 kbit/s
        // the 240 seconds give an MP3 of about 5.8 MB.
        const std::string command =
            "sox -D -n -r 44100 -c 2 -b 16 '" + wav +
            "' synth 240 sine 200-3000 sine 300-5000 gain -3 && lame --quiet -b 192 '" + wav +
            "' '" + mp3 + "' && ffmpeg -v error -y -i '" + wav + "' -c:a aac -b:a 128k '" + m4a +
            "'";
        // The parentheses make the redirection cover the whole chain; without them it would
        // silence only the last tool.
        made = std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
        // The helper built beside this program's folder.
        const std::string helper =
            std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().string() +
            "/bin/Contents/Resources";
        Tonvale::QuickTimeFormat::instance().setTagHelperFolder(utf8Decode(helper));
    }
    ~Songs() {
        if (!folder.empty()) std::filesystem::remove_all(folder);
    }
};

// Built on the first call, which the benchmarks make before their loops, so the encoding is not
// timed. The static is destroyed at normal exit, and the folder goes with it.
Songs& songs() {
    static Songs held;
    return held;
}

void ID3Read(benchmark::State& state) {
    if (!songs().made) return state.SkipWithError("fixture tools missing");
    for (auto _ : state) {
        Tonvale::ID3Reader reader(utf8Decode(songs().mp3), false);
        benchmark::DoNotOptimize(reader.getDurationMs());
    }
}
BENCHMARK(ID3Read)->Unit(benchmark::kMicrosecond);

void ID3Save(benchmark::State& state) {
    if (!songs().made) return state.SkipWithError("fixture tools missing");
    int n = 0;
    for (auto _ : state) {
        Tonvale::ID3Reader reader(utf8Decode(songs().mp3), true);
        // The count makes each title in a run differ from the one saved before it: Title 1, then
        // Title 2.
        reader.setTitle(L"Title " + std::to_wstring(++n));
        if (reader.savePendingChanges(false) != Tonvale::TagSaved)
            return state.SkipWithError("save failed");
    }
    // The size is taken once, after the last save, and stands for every save of the run.
    state.SetBytesProcessed(int64_t(state.iterations()) *
                            int64_t(std::filesystem::file_size(songs().mp3)));
}
BENCHMARK(ID3Save)->Unit(benchmark::kMillisecond);

void MP4Save(benchmark::State& state) {
    if (!songs().made) return state.SkipWithError("fixture tools missing");
    int n = 0;
    for (auto _ : state) {
        Tonvale::QuickTimeDecoder reader(utf8Decode(songs().m4a));
        // A decoder without tags ends the run here with its own message, apart from a failed save.
        if (!reader.tagsRead()) return state.SkipWithError("tag helper missing");
        reader.setTitle(L"Title " + std::to_wstring(++n));
        if (reader.savePendingChanges(false) != Tonvale::TagSaved)
            return state.SkipWithError("save failed");
    }
}
BENCHMARK(MP4Save)->Unit(benchmark::kMillisecond);

} // namespace
