#pragma once
// Guessing tag values from a song's file name, folders or other text by
// matching it against a parse pattern in the naming-pattern language ('\'
// marks a folder level). Nothing is changed: every guessed value that
// differs from the song's becomes one proposed, selected edit.

#include <string>
#include <vector>

class AutoTagsTableRow;

namespace Tonvale {

class Engine;
class Song;

// Appends the proposals (owned by the caller) to edits; nothing when the
// text does not match. An empty guessed value proposes nothing, and a track
// or year above 9999 does not match.
void guessTags(Engine* engine, Song* song, const std::wstring& text, const std::string& pattern,
               std::vector<AutoTagsTableRow*>& edits, bool backslashIsFolder, bool ignoreCase,
               bool trim);
// Over the file name without extension, with one folder per '\' of the
// pattern in front of it.
void guessTagsFromPath(Engine* engine, Song* song, const std::string& pattern,
                       std::vector<AutoTagsTableRow*>& edits, bool ignoreCase, bool trim);
// Over the text sourcePattern makes of the song.
void guessTagsFromFields(Engine* engine, Song* song, const std::string& sourcePattern,
                         const std::string& parsePattern, std::vector<AutoTagsTableRow*>& edits,
                         bool ignoreCase, bool trim);

} // namespace Tonvale
