/*
 * Decides whether a new title differs from the tagged one or, when the tags hold none, from the
 * title the file name gives.
 */
#include "library/files/title_changes.h"

#include <string>

#include "library/model/song.h"

namespace Tonvale {

namespace {

// The title a song shows when its tags have none.
std::wstring titleFromFileName(const wchar_t* fileName) {
    std::wstring name = fileName ? fileName : L"";
    size_t dot = name.rfind(L'.');
    // A leading dot starts no extension: ".mp3" gives Untitled, while "Rain.mp3" gives Rain.
    if (dot == std::wstring::npos || dot == 0) return L"Untitled";
    return name.substr(0, dot);
}

} // namespace

bool titleChanges(const Song& song, const wchar_t* newTitle, const wchar_t* tagTitle) {
    std::wstring wanted = newTitle ? newTitle : L"";
    std::wstring tagged = tagTitle ? tagTitle : L"";
    if (wanted == tagged) return false;
    if (!tagged.empty()) return true;
    return wanted != titleFromFileName(song.fileName);
}

} // namespace Tonvale
