/*
 * Keeps a playlist's name, file path and song references. Name and path are private heap copies,
 * so the caller's text may go away after a call. References hold a path and a borrowed song
 * pointer, and forgetting a song clears only the pointer.
 */
#include "library/user_playlist.h"

#include <cwchar>

#include "foundation/data_input.h"
#include "foundation/data_output.h"
#include "foundation/platform_layer.h"

namespace Tonvale {

namespace {

std::unique_ptr<wchar_t[]> copyText(const wchar_t* text) {
    if (!text) return nullptr;
    size_t length = wcslen(text);
    std::unique_ptr<wchar_t[]> copy(new wchar_t[length + 1]);
    wmemcpy(copy.get(), text, length + 1);
    return copy;
}

} // namespace

std::wstring UserPlaylist::getField(Engine* engine, const char* token, bool& found) {
    std::wstring key = token ? toWideString(token) : std::wstring();
    if (wcsCaseCompare(key.c_str(), L"name") == 0 || wcsCaseCompare(key.c_str(), L"n") == 0) {
        found = true;
        return getName();
    }
    // found is written on both exits, so the caller can tell an unknown token from a playlist with
    // an empty name.
    found = false;
    return std::wstring();
}

void UserPlaylist::setName(const wchar_t* text) {
    // The copy is made before the old buffer is freed, so passing the current name back in works.
    name = copyText(text);
}

void UserPlaylist::setPath(const wchar_t* text, bool rename) {
    path = copyText(text);
    if (!rename || !text) return;
    std::wstring file(text);
    // The folder goes first so that a dot in it can't pass for the extension: "/a.b/list" gives
    // "list", and "/x/mix.v2.m3u" gives "mix.v2".
    size_t slash = file.find_last_of(L'/');
    if (slash != std::wstring::npos) file.erase(0, slash + 1);
    size_t dot = file.find_last_of(L'.');
    if (dot != std::wstring::npos) file.erase(dot);
    setName(file.c_str());
}

void UserPlaylist::addPath(const wchar_t* text) {
    references.push_back(SongReference{text ? text : L"", nullptr});
}

void UserPlaylist::clearSongs() {
    references.clear();
}

void UserPlaylist::forgetSong(const Song* song) {
    for (auto& reference : references)
        if (reference.song == song) reference.song = nullptr;
}

bool isSavedPlaylistType(int type) {
    return type == 0 || type == 5;
}

void deleteUserPlaylist(UserPlaylist* playlist) {
    delete playlist;
}

} // namespace Tonvale
