#pragma once
// Stand-in for the desktop's file reference handed to the movie calls:
// the resolved path of an existing file system object.

#include <string>

struct FSSpec {
    std::string path; // absolute, symbolic links resolved
};

// Desktop file-manager error codes that the stand-in reports.
enum : int {
    kFSSpecNoErr = 0,
    kFSSpecParamErr = -50, // a null argument
    kFSSpecFileNotFoundErr = -43,
};

// Fills spec when the path names an existing object; else an error code.
int makeFSSpec(const char* path, FSSpec* spec);
