#pragma once
// Audio fixtures for the decoder tests, made at test time from one generated
// track with the outside encoders, and the raw PCM that outside decoders
// make of them. Everything lives in one temporary folder per test program.

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "analysis/signal/signal_obj.h"
#include "foundation/utf8_codec.h"
#include "tests/platform/scratch_folder.h"

namespace decoding_fixtures {

inline std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

inline bool run(const std::string& command) {
    return std::system(("( " + command + " ) >/dev/null 2>&1").c_str()) == 0;
}

inline std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Little-endian signed samples of `bytesPerSample` bytes, widened.
inline std::vector<int32_t> readRaw(const std::string& path, int bytesPerSample) {
    const std::string bytes = readBytes(path);
    std::vector<int32_t> values;
    values.reserve(bytes.size() / bytesPerSample);
    for (size_t i = 0; i + bytesPerSample <= bytes.size(); i += bytesPerSample) {
        uint32_t value = 0;
        for (int b = 0; b < bytesPerSample; ++b)
            value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + b])) << (8 * b);
        const int shift = 32 - 8 * bytesPerSample;
        values.push_back(static_cast<int32_t>(value << shift) >> shift);
    }
    return values;
}

using Folder = ScratchFolder;

// The generated track: 6 s of two different sweeps at 44100 Hz, 16-bit stereo.
constexpr int kTrackRate = 44100;
constexpr int kTrackSeconds = 6;

// Files made on first use, by name; an empty path when making one failed.
class Fixtures {
public:
    static Fixtures& get() {
        static Fixtures fixtures;
        return fixtures;
    }

    const std::string& track() { return make("track.wav", ""); }

    // Makes `name` with a shell command in which {in} is the track, {out}
    // the file to make and {tmp} a scratch file of its own; made once per name.
    const std::string& make(const std::string& name, const std::string& recipe) {
        auto found = made_.find(name);
        if (found != made_.end()) return found->second;
        std::string out = folder_ / name;
        std::string command = recipe;
        if (name == "track.wav") {
            command = "sox -D -n -r 44100 -c 2 -b 16 {out} synth 6 sine 200-3000 sine 300-5000 "
                      "gain -3";
        } else {
            replace(command, "{in}", shellQuoted(track()));
        }
        replace(command, "{tmp}", shellQuoted(out + ".tmp.wav"));
        replace(command, "{out}", shellQuoted(out));
        if (!run(command)) out.clear();
        return made_[name] = out;
    }

    std::string path(const std::string& name) const { return folder_ / name; }

private:
    static void replace(std::string& text, const std::string& from, const std::string& to) {
        for (size_t at = text.find(from); at != std::string::npos;
             at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    }

    Folder folder_;
    std::map<std::string, std::string> made_;
};

// What a decode function made of a file.
struct Decoded {
    bool ok = false;
    std::vector<int16_t> values;
    int rate = 0;
    int channels = 0;
    bool stereo = false;
    double duration = 0.0;
};

using DecodeFunction = bool (*)(SignalObj*, const wchar_t*, int);

inline Decoded decodeWith(DecodeFunction decode, const std::string& path, int maxMs) {
    Decoded result;
    SignalObj signal;
    const std::wstring wide = utf8Decode(path);
    result.ok = decode(&signal, wide.c_str(), maxMs);
    if (result.ok && signal.data != nullptr)
        result.values.assign(signal.data, signal.data + signal.totalValues);
    result.rate = signal.rate;
    result.channels = signal.valuesPerFrame;
    result.stereo = signal.stereo;
    result.duration = signal.duration;
    return result;
}

// The shift (in frames) of `ours` against `reference` within ±maxShift that
// matches best over a stretch near the start, and the largest difference of
// any value the two share at that shift.
struct Alignment {
    int shift = 0;
    int largestDifference = 0;
    size_t sharedFrames = 0;
};

inline Alignment align(const std::vector<int16_t>& ours, const std::vector<int32_t>& reference,
                       int channels, int maxShift) {
    const long ourFrames = static_cast<long>(ours.size()) / channels;
    const long refFrames = static_cast<long>(reference.size()) / channels;
    const long window = 8192;
    const long start = 4096 + maxShift; // past any priming or silence
    Alignment best;
    double bestError = -1;
    for (int shift = -maxShift; shift <= maxShift; ++shift) {
        double error = 0;
        for (long f = start; f < start + window; ++f) {
            const long g = f + shift;
            if (g < 0 || g >= ourFrames || f >= refFrames) {
                error += 1e9;
                continue;
            }
            for (int c = 0; c < channels; ++c)
                error += std::abs(ours[g * channels + c] - reference[f * channels + c]);
        }
        if (bestError < 0 || error < bestError) {
            bestError = error;
            best.shift = shift;
        }
    }
    for (long f = 0; f < refFrames; ++f) {
        const long g = f + best.shift;
        if (g < 0 || g >= ourFrames) continue;
        ++best.sharedFrames;
        for (int c = 0; c < channels; ++c) {
            const int difference = std::abs(ours[g * channels + c] - reference[f * channels + c]);
            if (difference > best.largestDifference) best.largestDifference = difference;
        }
    }
    return best;
}

} // namespace decoding_fixtures
