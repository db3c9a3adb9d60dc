// Saves and loads a library of 100,000 songs (tags, analysis, fingerprints,
// custom fields, lyrics with the word index, 20 playlists) and reports the
// heap at its peak during a load against the file's size and the library
// the load builds.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "foundation/platform_layer.h"
#include "tests/library/rich_library.h"

namespace {

// Bytes now held through the replaced operators new, as requested by callers; the headers and
// direct malloc calls are not counted.
std::atomic<int64_t> liveBytes{0};
std::atomic<int64_t> peakBytes{0};

// Puts a 16-byte header before each block and stores the requested size there, so that release can
// subtract it without being told. Sixteen bytes, rather than the eight a 64-bit size needs, keep
// the alignment malloc gives.
void* allocate(size_t size) {
    auto* block = static_cast<size_t*>(malloc(size + 16));
    if (!block) throw std::bad_alloc();
    *block = size;
    int64_t now = liveBytes += int64_t(size);
    int64_t peak = peakBytes.load();
    // A failed exchange reloads peak, so the loop ends when this thread's value is stored or
    // another thread has stored one at least as high.
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
    return reinterpret_cast<char*>(block) + 16;
}

void release(void* pointer) {
    if (!pointer) return;
    auto* block = reinterpret_cast<size_t*>(static_cast<char*>(pointer) - 16);
    liveBytes -= int64_t(*block);
    free(block);
}

constexpr int songCount = 100000;

struct Fixture {
    Fixture() {
        char pattern[] = "/tmp/cache-bench-XXXXXX";
        folder = mkdtemp(pattern);
        path = toWideString(folder + "/library.tqlib");
        richlibrary::fill(library, songCount, 20, false);
        library.setCachePath(path.c_str());
    }
    ~Fixture() {
        unlink((folder + "/library.tqlib").c_str());
        rmdir(folder.c_str());
    }
    std::string folder;
    std::wstring path;
    Tonvale::Engine library{nullptr, false, false};
};

// Built on first use and shared by both benchmarks, so the costly fill happens once and outside
// the timed loops.
Fixture& fixture() {
    static Fixture made;
    return made;
}

void BM_SaveCache(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        f.library.markDirty(false);
        if (!f.library.flush(true, nullptr)) state.SkipWithError("save failed");
    }
    state.counters["file_MB"] = double(Tonvale::stampCacheFile(f.path.c_str()).size) / 1e6;
}
BENCHMARK(BM_SaveCache)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LoadCache(benchmark::State& state) {
    Fixture& f = fixture();
    f.library.markDirty(false);
    // Writes the file here as well, so that this benchmark also works when run without
    // BM_SaveCache.
    f.library.flush(true, nullptr);
    double fileBytes = double(Tonvale::stampCacheFile(f.path.c_str()).size);
    double peak = 0, built = 0;
    for (auto _ : state) {
        // The fixture's own library is already live; taking it off leaves only what the load adds.
        // The peak restarts from here, or it would still show the high mark of earlier work.
        int64_t base = liveBytes.load();
        peakBytes = base;
        auto loaded = Tonvale::Engine::loadCache(f.path.c_str(), false, false, nullptr, nullptr);
        if (!loaded || loaded->songs.size() != size_t(songCount))
            state.SkipWithError("load failed");
        peak = double(peakBytes.load() - base);
        built = double(liveBytes.load() - base);
        // Freeing the loaded library is not part of the load time, but has to happen before the
        // next pass takes its base.
        state.PauseTiming();
        loaded.reset();
        state.ResumeTiming();
    }
    state.counters["file_MB"] = fileBytes / 1e6;
    state.counters["peak_MB"] = peak / 1e6;
    state.counters["library_MB"] = built / 1e6;
    // Target: below 1.
    state.counters["peak_over_target"] = peak / (3 * fileBytes + built);
}
BENCHMARK(BM_LoadCache)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

// These replace the global operators for the whole program. They must stay complete as pairs:
// release steps back 16 bytes to the header, so a block from another allocator would be misread.
void* operator new(size_t size) {
    return allocate(size);
}
void* operator new[](size_t size) {
    return allocate(size);
}
// Being noexcept, this form has to turn bad_alloc into a null pointer; letting it out would end
// the program.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* pointer) noexcept {
    release(pointer);
}
void operator delete[](void* pointer) noexcept {
    release(pointer);
}
// The size passed in is not needed, as the header holds it.
void operator delete(void* pointer, size_t) noexcept {
    release(pointer);
}
void operator delete[](void* pointer, size_t) noexcept {
    release(pointer);
}
