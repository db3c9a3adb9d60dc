#pragma once
// Fixtures for the ID3 and MPEG tests: a private temporary folder, shell
// runs of the outside encoders and taggers, and builders for hand-made ID3
// tags and MPEG frames, so hostile layouts can be written byte by byte.

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audiofiles/id3_reader.h"
#include "foundation/utf8_codec.h"
#include "tests/platform/scratch_folder.h"

namespace id3fixtures {

using Bytes = std::string;

inline std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

inline bool run(const std::string& command) {
    return std::system(("( " + command + " ) >/dev/null 2>&1").c_str()) == 0;
}

// Standard output of a command; empty when it fails.
inline std::string capture(const std::string& command) {
    std::string out;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    if (pclose(pipe) != 0) out.clear();
    return out;
}

inline Bytes readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

using Folder = ScratchFolder;

inline Folder& folder() {
    static Folder held;
    return held;
}

// Writes bytes to a file of the folder and returns its path.
inline std::string file(const std::string& name, const Bytes& bytes) {
    const std::string path = folder() / name;
    writeBytes(path, bytes);
    return path;
}

inline std::unique_ptr<Tonvale::ID3Reader> open(const std::string& path, bool quick = false) {
    return std::make_unique<Tonvale::ID3Reader>(utf8Decode(path), quick);
}

// --- Byte builders ---------------------------------------------------------

// A byte string from a literal, zero bytes included.
template <size_t N> Bytes B(const char (&literal)[N]) {
    return Bytes(literal, N - 1);
}

inline Bytes be(uint32_t value, int bytes) {
    Bytes out;
    for (int i = bytes - 1; i >= 0; --i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

inline Bytes le(uint32_t value, int bytes) {
    Bytes out;
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

inline Bytes syncsafe(uint32_t value) {
    Bytes out;
    for (int shift = 21; shift >= 0; shift -= 7)
        out += static_cast<char>((value >> shift) & 0x7F);
    return out;
}

// One frame of a tag of the given major version (2, 3 or 4); a 2.4 frame
// size is syncsafe unless plainSize is set.
inline Bytes frame(int version, const std::string& id, const Bytes& content, uint16_t flags = 0,
                   bool plainSize = false) {
    const uint32_t size = static_cast<uint32_t>(content.size());
    if (version <= 2) return id + be(size, 3) + content;
    const Bytes sizeField = version == 4 && !plainSize ? syncsafe(size) : be(size, 4);
    return id + sizeField + be(flags, 2) + content;
}

// A text frame's content in ISO-8859-1.
inline Bytes latin1(const std::string& text) {
    return Bytes(1, '\0') + text;
}

// UTF-16 little-endian with its byte-order mark, from ASCII text.
inline Bytes utf16(const std::string& text) {
    Bytes out = "\xFF\xFE";
    for (char c : text)
        out += Bytes(1, c) + Bytes(1, '\0');
    return out;
}

// An ID3v2 tag: header, frames, then padding zeros.
inline Bytes tag(int version, const Bytes& frames, size_t padding = 0, uint8_t flags = 0) {
    const Bytes body = frames + Bytes(padding, '\0');
    return "ID3" + Bytes(1, static_cast<char>(version)) + Bytes(1, '\0') +
           Bytes(1, static_cast<char>(flags)) + syncsafe(static_cast<uint32_t>(body.size())) + body;
}

// A 128-byte ID3v1 tag; track < 0 makes a version 1.0 tag (comment of 30).
inline Bytes id3v1(const std::string& title, const std::string& artist, const std::string& album,
                   const std::string& year, const std::string& comment, int track, int genre) {
    Bytes out(128, '\0');
    out.replace(0, 3, "TAG");
    auto put = [&](size_t at, const std::string& text, size_t width) {
        out.replace(at, std::min(width, text.size()), text.substr(0, width));
    };
    put(3, title, 30);
    put(33, artist, 30);
    put(63, album, 30);
    put(93, year, 4);
    put(97, comment, track < 0 ? 30 : 28);
    if (track >= 0) out[126] = static_cast<char>(track);
    out[127] = static_cast<char>(genre);
    return out;
}

// An MPEG-1 Layer III frame header: bit rate index, sample rate index 0
// (44100 Hz), joint stereo.
inline Bytes mpeg1Header(int bitRateIndex, bool padding = false) {
    Bytes h = "\xFF\xFB";
    h += static_cast<char>((bitRateIndex << 4) | (padding ? 2 : 0));
    h += static_cast<char>(0x44);
    return h;
}

// count 128 kbit/s 44100 Hz frames of 417 bytes with arbitrary non-sync
// filler.
inline Bytes cbrFrames(size_t count) {
    Bytes frameBytes = mpeg1Header(9) + Bytes(413, '\x55');
    Bytes out;
    out.reserve(count * frameBytes.size());
    for (size_t i = 0; i < count; ++i)
        out += frameBytes;
    return out;
}

// --- Outside tools ---------------------------------------------------------

inline bool haveTool(const std::string& name) {
    return run("command -v " + name);
}

// The python that has the mutagen module, or empty.
inline std::string mutagenPython() {
    static const std::string found = [] {
        for (const char* candidate : {"/usr/bin/python3", "python3"})
            if (run(std::string(candidate) + " -c 'import mutagen'")) return std::string(candidate);
        return std::string();
    }();
    return found;
}

// A generated track encoded once per recipe: {in} is a WAVE file made by
// sox, {out} the file to make. Empty when a tool failed.
inline std::string encoded(const std::string& name, const std::string& recipe, int rate = 44100,
                           int channels = 2, int seconds = 6) {
    static std::map<std::string, std::string> made;
    auto found = made.find(name);
    if (found != made.end()) return found->second;
    const std::string wave =
        folder() / ("source-" + std::to_string(rate) + "-" + std::to_string(channels) + "-" +
                    std::to_string(seconds) + ".wav");
    std::string out = folder() / name;
    std::string command = "test -f " + shellQuoted(wave) + " || sox -D -n -r " +
                          std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 " +
                          shellQuoted(wave) + " synth " + std::to_string(seconds) +
                          (channels == 1 ? " sine 200-3000" : " sine 200-3000 sine 300-5000") +
                          " gain -3";
    std::string step = recipe;
    for (auto at = step.find("{in}"); at != std::string::npos; at = step.find("{in}"))
        step.replace(at, 4, shellQuoted(wave));
    for (auto at = step.find("{out}"); at != std::string::npos; at = step.find("{out}"))
        step.replace(at, 5, shellQuoted(out));
    if (!run(command + " && " + step)) out.clear();
    return made[name] = out;
}

// The MD5 of the decoded audio; empty when it cannot be decoded.
inline std::string audioMd5(const std::string& path) {
    return capture("ffmpeg -v error -i " + shellQuoted(path) + " -map 0:a -f md5 -");
}

// Whether the audio decodes to its end without an error (pictures aside).
inline bool plays(const std::string& path) {
    return run("ffmpeg -v error -xerror -i " + shellQuoted(path) + " -map 0:a -f null -");
}

// A copy of a file under a new name in the folder.
inline std::string copyOf(const std::string& path, const std::string& name) {
    return file(name, readBytes(path));
}

} // namespace id3fixtures
