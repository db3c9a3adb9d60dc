#pragma once
// A user's files are never an output by mistake: before anything is written,
// the catalog and the cache are held against each other and against every
// song of the library by device and inode, so that every spelling of one
// file (through "./", a link, an absolute path, a second hard link) is the
// same file.

#include <string>

namespace Tonvale {
class Engine;
}

// False, after a line naming both files, when an output of this run is a
// song of the library or the other output. Empty paths are no output. A path
// that names nothing yet meets only the other output, when both name the
// same entry of one folder.
bool outputPathsAreSafe(const Tonvale::Engine& engine, const std::string& cachePath,
                        const std::string& exportPath);
