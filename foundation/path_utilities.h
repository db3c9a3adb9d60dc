#pragma once
// Taking '/'-separated paths apart and putting them together. Level 0 of a path
// is the text after its last '/', level 1 the name before that, and so on.

#include <string>

// The piece at level; found is false (and the result empty) past the first piece.
std::wstring pathComponent(const std::wstring& path, int level, bool& found);

// Joins a relative path to the folder of base (the current folder when base is
// empty), each leading "../" climbing one folder; both arguments keep their new
// values. An empty or absolute relative path comes back unchanged.
std::wstring resolveRelativePath(std::wstring& base, std::wstring& relative, bool& wasRelative);

// target as seen from the folder of the file base; target unchanged when the two
// share no folder.
std::wstring relativePath(const wchar_t* base, const wchar_t* target, bool ignoreCase);
std::string relativePathString(const wchar_t* base, const wchar_t* target, bool ignoreCase);
std::string relativePathNarrow(const char* base, const char* target, bool ignoreCase);

// Drops one trailing '/', except from "/" and from a single name with a slash.
std::wstring stripTrailingSlash(const std::wstring& path);
