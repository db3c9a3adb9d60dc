#pragma once
// Choosing a song-filter or playlist name that no other one has. The engine's
// uniqueFilterName and uniquePlaylistName gather the other names and call
// this.

#include <string>
#include <vector>

namespace Tonvale {

// wanted is trimmed (the default name when nothing is left). When the item
// being named already has exactly that name (currentName), it is kept.
// Otherwise the first of base, "base 2", "base 3", ... that is neither the
// reserved name nor one of otherNames. Null texts read as empty; a null or
// empty reserved name reserves nothing.
std::wstring chooseUniqueName(const wchar_t* wanted, const wchar_t* currentName,
                              const std::vector<const wchar_t*>& otherNames,
                              const wchar_t* defaultName, const wchar_t* reservedName);

} // namespace Tonvale
