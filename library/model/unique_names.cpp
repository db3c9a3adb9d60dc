/*
 * Picks a name for a song filter or playlist that does not clash with its siblings, adding a
 * number when it must. Each Engine method collects the other items' names, leaving out the item
 * being named, and hands them to chooseUniqueName, which tests candidates through isTaken. The
 * name pointers are borrowed, so the items must stay unchanged until the call returns.
 */
#include "library/model/unique_names.h"

#include <cwchar>

#include "foundation/text_utilities.h"
#include "library/model/engine.h"
#include "library/model/song_filter.h"
#include "library/model/user_playlist.h"

namespace Tonvale {

namespace {

// The comparison is exact, so names that differ only in case count as different.
bool isTaken(const std::wstring& candidate, const std::vector<const wchar_t*>& otherNames) {
    for (const wchar_t* name : otherNames) {
        if (candidate == (name ? name : L"")) return true;
    }
    return false;
}

} // namespace

std::wstring chooseUniqueName(const wchar_t* wanted, const wchar_t* currentName,
                              const std::vector<const wchar_t*>& otherNames,
                              const wchar_t* defaultName, const wchar_t* reservedName) {
    std::wstring base = wtrim(wanted);
    if (base.empty()) base = defaultName ? defaultName : L"";
    // Tested before the reserved and taken names, so an item keeps its present name even when one
    // of those matches it.
    if (currentName && base == currentName) return base;

    const std::wstring reserved = reservedName ? reservedName : L"";
    // The candidates are all different, so among otherNames.size() + 1 of
    // them that are not the reserved name one is free: the reserved name
    // does not use up a try.
    size_t tried = 0;
    // With "Rock" wanted and "Rock" and "Rock 2" taken, "Rock 3" is returned on the third try.
    for (int number = 1;; ++number) {
        std::wstring candidate = base;
        if (number > 1) {
            wchar_t suffix[16];
            swprintf(suffix, 16, L" %d", number);
            candidate += suffix;
        }
        if (!reserved.empty() && candidate == reserved) continue;
        ++tried;
        if (!isTaken(candidate, otherNames) || tried > otherNames.size()) return candidate;
    }
}

} // namespace Tonvale

namespace Tonvale {

std::wstring Engine::uniqueFilterName(const wchar_t* wanted, const SongFilter* filter,
                                      const wchar_t* defaultName,
                                      const wchar_t* reservedName) const {
    std::vector<const wchar_t*> others;
    for (const auto& other : songFilters) {
        // Compared by address, not by name, so a null filter leaves nothing out.
        if (other.get() != filter) others.push_back(other->name.c_str());
    }
    return chooseUniqueName(wanted, filter ? filter->name.c_str() : nullptr, others, defaultName,
                            reservedName);
}

std::wstring Engine::uniquePlaylistName(const wchar_t* wanted, const UserPlaylist* playlist,
                                        const wchar_t* defaultName) const {
    std::vector<const wchar_t*> others;
    for (const auto& other : userPlaylists) {
        if (other.get() != playlist) others.push_back(other->getName());
    }
    return chooseUniqueName(wanted, playlist ? playlist->getName() : nullptr, others, defaultName,
                            nullptr);
}

} // namespace Tonvale
