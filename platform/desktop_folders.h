#pragma once
// The desktop's well-known folders on Linux. Paths are narrow (UTF-8 or raw
// file-name bytes), never with a trailing '/' unless the path is "/".

#include <string>

// Folder of the running program (/proc/self/exe); "." when it cannot be read.
std::string executableFolder();
// A bare program stands for its own bundle.
std::string bundleFolder();
std::string resourcesFolder(); // "<bundle>/Contents/Resources"
// $HOME, else the password database's home, else "/".
std::string homeFolder();
// $XDG_DATA_HOME when it is an absolute path, else "<home>/.local/share".
std::string dataHomeFolder();
