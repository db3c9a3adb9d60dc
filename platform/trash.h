#pragma once
// The user's Trash as the freedesktop desktops keep it: a file moved there
// lands in "$XDG_DATA_HOME/Trash/files" beside a record in "Trash/info" that
// says where it came from and when it was deleted.

#include <string>

// Moves a file or folder (narrow path) into the Trash under a name not yet
// taken there. False, with nothing moved, when the path does not exist, the
// Trash cannot be made or written, or the move fails (a file on another file
// system than the Trash is not moved).
bool moveToTrash(const std::string& path);

// A path as the info record stores it: bytes outside letters, digits,
// "-_.!~*'()" and '/' as '%' and two upper-case hexadecimal digits.
std::string trashInfoEscape(const std::string& path);
