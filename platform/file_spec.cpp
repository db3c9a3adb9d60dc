/*
 * Turns a path into its absolute, link-free form with realpath, which fails unless the object
 * exists, so success also proves existence.
 */
#include "platform/file_spec.h"

#include <climits>
#include <cstdlib>

int makeFSSpec(const char* path, FSSpec* spec) {
    if (!path || !spec) return kFSSpecParamErr;
    if (!*path) return kFSSpecFileNotFoundErr;
    char* resolved = realpath(path, nullptr);
    if (!resolved) return kFSSpecFileNotFoundErr;
    spec->path = resolved;
    free(resolved);
    return kFSSpecNoErr;
}
