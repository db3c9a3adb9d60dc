/*
 * Gives tests short helpers to write, read and list files and to make repeatable content.
 * writeFile and readFile report no errors, so a failure shows only as wrong or empty content in
 * the test that compares it.
 */
#pragma once
// Small file helpers shared by the move and placement tests.

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/platform_layer.h"

namespace filetest {

inline std::string tempBase() {
    const char* base = getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return base && *base ? base : "/tmp";
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// lstat does not follow links, so a link whose target is gone still exists here.
inline bool exists(const std::string& path) {
    struct stat record;
    return lstat(path.c_str(), &record) == 0;
}

inline std::wstring wide(const std::string& path) {
    return toWideString(path);
}

// Deterministic bytes that differ at every position of a chunk.
inline std::string songBytes(size_t size) {
    std::string bytes(size, '\0');
    uint32_t state = 12345;
    for (char& b : bytes) {
        state = state * 1103515245u + 12345u;
        // The state wraps modulo 2^32; its top byte is used because the low bits of such a
        // generator repeat after short periods.
        b = char(state >> 24);
    }
    return bytes;
}

// The folder's entry names, sorted.
inline std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so comparisons need the sort.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace filetest
