#pragma once
// Whether a title edit changes what a song's tags say.

namespace Tonvale {

class Song;

// False for equal texts; true when the tags hold a title; otherwise whether
// newTitle differs from the title the file name gives. Null reads as empty.
bool titleChanges(const Song& song, const wchar_t* newTitle, const wchar_t* tagTitle);

} // namespace Tonvale
