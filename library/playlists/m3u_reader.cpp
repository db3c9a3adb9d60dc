#include "library/playlists/m3u_reader.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <strings.h>

#include "foundation/path_utilities.h"
#include "foundation/platform_layer.h"
#include "library/model/engine.h"
#include "library/model/user_playlist.h"

namespace Tonvale {

namespace {

// No file name comes near this; a longer line is damage and is dropped whole
// rather than split into several bogus entries.
constexpr size_t longestLine = 65536;

// One line without its terminator; false at the end of the file. bad is set
// when the line was longer than longestLine or held a NUL byte, which no
// path can contain (its text is then empty and the line is skipped).
bool readLine(FILE* file, std::string& line, bool& bad) {
    line.clear();
    bad = false;
    int c = std::getc(file);
    if (c == EOF) return false;
    for (; c != EOF && c != '\n'; c = std::getc(file)) {
        if (bad) continue;
        if (c == 0 || line.size() >= longestLine) {
            bad = true;
            line.clear();
            continue;
        }
        line += char(c);
    }
    return true;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// A change marks a loaded playlist dirty only when asked.
void setExtended(UserPlaylist& playlist, bool on, bool markDirty) {
    if (playlist.extended == on) return;
    playlist.extended = on;
    if (markDirty && playlist.loaded) playlist.dirty = true;
}

} // namespace

bool hasPlaylistExtension(const wchar_t* name, const wchar_t* extension) {
    if (!name || !extension) return false;
    size_t n = std::wcslen(name);
    size_t k = std::wcslen(extension);
    return n > k && wcsCaseCompare(name + (n - k), extension) == 0;
}

void readPlaylistEntries(FILE* file, const std::wstring& base, const std::function<void()>& header,
                         const std::function<void(std::wstring& path, bool wasRelative)>& entry) {
    if (!file) return;
    std::string line;
    bool bad = false;
    bool first = true;
    while (readLine(file, line, bad)) {
        // Editors that save UTF-8 may put a byte-order mark before the first
        // line; it is no part of a path or of the header.
        if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        first = false;
        if (bad) continue;
        if (!line.empty() && line[0] == '#') {
            if (line.size() >= 7 && strncasecmp(line.c_str(), "#EXTM3U", 7) == 0) header();
            continue;
        }
        while (!line.empty() && isBlank(line.back()))
            line.pop_back();
        if (line.empty()) continue;
        std::wstring folderBase = base;
        std::wstring text = toWideString(line);
        bool wasRelative = false;
        std::wstring resolved = resolveRelativePath(folderBase, text, wasRelative);
        entry(resolved, wasRelative);
    }
}

bool readPlaylistLines(UserPlaylist& playlist, FILE* file) {
    if (!file) return false;
    int relativeCount = 0;
    int absoluteCount = 0;
    std::wstring base = playlist.path ? std::wstring(playlist.path.get()) : std::wstring();
    readPlaylistEntries(
        file, base, [&] { setExtended(playlist, true, true); },
        [&](std::wstring& resolved, bool wasRelative) {
            if (wasRelative)
                ++relativeCount;
            else
                ++absoluteCount;
            playlist.addPath(resolved.c_str());
        });
    if (absoluteCount > 0 && relativeCount == 0) playlist.relative = false;
    if (relativeCount > 0 && absoluteCount == 0) playlist.relative = true;
    return true;
}

bool readPlaylistFile(Engine& engine, UserPlaylist& playlist) {
    if (!playlist.path || playlist.dirty) return true;
    const wchar_t* path = playlist.path.get();
    if (!hasPlaylistExtension(path, L".m3u")) return false;

    playlist.clearSongs();
    FILE* file = wfopen(path, L"rt");
    if (!file) return false;
    bool read = readPlaylistLines(playlist, file);
    std::fclose(file);
    return read;
}

} // namespace Tonvale
