#pragma once
// This process's private temporary folder.

#include <string>

// Made once per process with mkdtemp (mode 0700) under $TMPDIR, else /tmp,
// and removed with everything in it when the process exits; a child after
// fork never removes its parent's folder. "" when no folder could be made
// (a later call tries again).
std::string privateTempFolder();

// Removes a folder and everything below it without following symbolic links;
// false when something could not be removed.
bool removeFolderTree(const std::string& path);
