#include "platform/ffmpeg_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>

namespace {

FFmpegLibrary library;
bool loaded = false;

#define FFMPEG_SONAME(name, major) "lib" name ".so." AV_STRINGIFY(major)

bool open() {
    // Dependencies first; each stays open for the life of the process.
    // Local and lazy: the libraries bring a large tree of their own, whose
    // symbols then need not join the program's global scope nor be bound
    // before they are called; the functions are looked up in the handles.
    const char* const names[] = {
        FFMPEG_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR),
        FFMPEG_SONAME("swresample", LIBSWRESAMPLE_VERSION_MAJOR),
        FFMPEG_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR),
        FFMPEG_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR),
    };
    void* handles[std::size(names)] = {};
    for (size_t i = 0; i < std::size(names); ++i) {
        handles[i] = dlopen(names[i], RTLD_LAZY | RTLD_LOCAL);
        if (handles[i] == nullptr) {
            std::fprintf(stderr, "cannot load %s: %s\n", names[i], dlerror());
            return false;
        }
    }
    const auto find = [&](const char* name) -> void* {
        for (void* handle : handles) {
            if (void* symbol = dlsym(handle, name)) return symbol;
        }
        return nullptr;
    };
    FFmpegLibrary found;
    bool complete = true;
#define FFMPEG_RESOLVE(name)                                                                       \
    found.name = reinterpret_cast<decltype(found.name)>(find(#name));                              \
    complete = complete && found.name != nullptr;
    FFMPEG_FUNCTIONS(FFMPEG_RESOLVE)
#undef FFMPEG_RESOLVE
    if (!complete) {
        std::fprintf(stderr, "FFmpeg's libraries lack a function this program needs\n");
        return false;
    }
    library = found;
    library.av_log_set_level(AV_LOG_QUIET);
    return true;
}

} // namespace

bool loadFFmpegLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { loaded = open(); });
    return loaded;
}

const FFmpegLibrary& ffmpeg() {
    if (!loadFFmpegLibrary()) {
        std::fprintf(stderr, "FFmpeg used without its libraries\n");
        std::abort();
    }
    return library;
}
