/*
 * Decides whether an output path would land on a song or on the other output. Each path is reduced
 * by stat to a device and inode, or, for a name that does not exist yet, to those of its folder
 * plus the last piece of the name. The two outputs are compared first, then each song against
 * both, and the first match ends the search with a notice.
 */
#include "tool/output_paths.h"

#include <sys/stat.h>

#include <string>

#include "foundation/failure_notices.h"
#include "foundation/platform_layer.h"
#include "library/model/engine.h"
#include "library/model/song.h"

namespace {

// A file as the system knows it; for a name that does not exist yet, its
// folder and the last piece of the name.
struct FileIdentity {
    // Stays false when neither the path nor its folder could be examined; such an identity equals
    // nothing, not even itself.
    bool known = false;
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;

    bool operator==(const FileIdentity& other) const {
        return known && other.known && exists == other.exists && device == other.device &&
               inode == other.inode && name == other.name;
    }
};

FileIdentity identify(const std::string& path) {
    FileIdentity identity;
    struct stat record;
    if (::stat(path.c_str(), &record) == 0) {
        identity.exists = true;
    } else {
        const size_t split = path.find_last_of('/');
        identity.name = split == std::string::npos ? path : path.substr(split + 1);
        // For missing files, "out/a.xml" gives folder "out" and name "a.xml", "a.xml" gives ".",
        // and "/a.xml" gives "/". An empty path, or one ending in a slash, leaves no name and
        // stays unknown.
        const std::string folder = split == std::string::npos ? "."
                                   : split == 0               ? "/"
                                                              : path.substr(0, split);
        if (identity.name.empty() || ::stat(folder.c_str(), &record) != 0) return identity;
    }
    identity.known = true;
    identity.device = record.st_dev;
    identity.inode = record.st_ino;
    return identity;
}

bool refuse(const char* what, const std::string& path, const std::string& other) {
    noticeFailure(std::string("orbiscan: the ") + what + " " + path + " is " + other +
                  "; nothing was written");
    return false;
}

} // namespace

bool outputPathsAreSafe(const Tonvale::Engine& engine, const std::string& cachePath,
                        const std::string& exportPath) {
    const FileIdentity cache = identify(cachePath);
    const FileIdentity catalog = identify(exportPath);
    if (!cachePath.empty() && !exportPath.empty() && catalog == cache)
        return refuse("catalog file", exportPath, "the cache file " + cachePath);
    // Only an existing file can match a song below, so two new outputs spare a stat for every
    // song.
    if (!cache.exists && !catalog.exists) return true;
    for (const auto& song : engine.songs) {
        const std::string path = toNarrowString(song->getPath());
        const FileIdentity file = identify(path);
        if (!file.exists) continue;
        if (!cachePath.empty() && file == cache)
            return refuse("cache file", cachePath, "the song " + path);
        if (!exportPath.empty() && file == catalog)
            return refuse("catalog file", exportPath, "the song " + path);
    }
    return true;
}
