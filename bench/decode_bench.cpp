// Times our own decoders alone: the formats are registered as acoustor
// registers them, and each run decodes the file into a fresh signal.
//
//   decode_bench AUDIO-FILE [RUNS [MAX-MS]]
//
// Prints one line "decode: utime=U stime=S rtime=R frames=F rate=H
// channels=C": the median user and system CPU time and wall time of one
// decode, in seconds.
// Exits 1 when the file has no registered format or does not decode.

#include <langinfo.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "analysis/signal/signal_obj.h"
#include "analysis/sound_files/decoder_registration.h"
#include "audiofiles/file_format.h"
#include "foundation/platform_layer.h"
#include "foundation/threads.h"

namespace {

struct Arguments {
    const char* path = nullptr;
    int runs = 5;
    int maxMs = 135000;
};

double seconds(const timeval& t) {
    return t.tv_sec + t.tv_usec / 1e6;
}

// User and system CPU time of the process so far.
void cpuSeconds(double& user, double& system) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    user = seconds(usage.ru_utime);
    system = seconds(usage.ru_stime);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int run(void* argument) {
    const Arguments& args = *static_cast<const Arguments*>(argument);
    registerHelperFormats();
    bool owned = false;
    wchar_t* path = toWideArray(args.path, owned);
    if (!owned || path == nullptr) {
        std::fprintf(stderr, "decode_bench: cannot convert the path %s\n", args.path);
        return 1;
    }
    std::vector<double> user;
    std::vector<double> system;
    std::vector<double> wall;
    int frames = 0, rate = 0, channels = 0;
    int status = 0;
    for (int i = 0; i < args.runs && status == 0; ++i) {
        Tonvale::FileFormat* format =
            Tonvale::FileFormat::findFormat(path, static_cast<int>(std::wcslen(path)));
        if (format == nullptr) {
            std::fprintf(stderr, "decode_bench: no registered format for %s\n", args.path);
            status = 1;
            break;
        }
        SignalObj signal;
        double user0 = 0, system0 = 0, user1 = 0, system1 = 0;
        cpuSeconds(user0, system0);
        const auto wall0 = std::chrono::steady_clock::now();
        const bool decoded = format->decode(&signal, path, args.maxMs);
        const auto wall1 = std::chrono::steady_clock::now();
        cpuSeconds(user1, system1);
        if (!decoded) {
            std::fprintf(stderr, "decode_bench: %s does not decode\n", args.path);
            status = 1;
            break;
        }
        user.push_back(user1 - user0);
        system.push_back(system1 - system0);
        wall.push_back(std::chrono::duration<double>(wall1 - wall0).count());
        frames = signal.frames;
        rate = signal.rate;
        channels = signal.Channels();
    }
    delete[] path;
    if (status != 0) return status;
    std::printf("decode: utime=%.3fs stime=%.3fs rtime=%.3fs frames=%d rate=%d channels=%d\n",
                median(user), median(system), median(wall), frames, rate, channels);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    const char* codeset = nl_langinfo(CODESET);
    if (codeset == nullptr || std::strcmp(codeset, "UTF-8") != 0)
        std::setlocale(LC_CTYPE, "C.UTF-8");
    Arguments args;
    if (argc < 2 || argc > 4) {
        std::fputs("usage: decode_bench AUDIO-FILE [RUNS [MAX-MS]]\n", stderr);
        return 64;
    }
    args.path = argv[1];
    if (argc > 2) args.runs = std::max(1, std::atoi(argv[2]));
    if (argc > 3) args.maxMs = std::atoi(argv[3]);
    return runInAutoreleasePool(&run, &args);
}
