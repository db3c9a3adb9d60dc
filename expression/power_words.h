#pragma once
// The power-words file: aliases ("word = text"), typed words ("word: [adj |
// noun | num | str | mor] expression") and named expression columns
// ("[name]#expression"). Lines that fit no form or do not parse are skipped.

#include <string>

// Replaces the aliases and power words with those of the file; a file that
// cannot be opened leaves both empty. Expression columns are added, never
// cleared. Holds the parser mutex for the whole load. False when the file
// could not be opened.
bool loadPowerWords(const std::wstring& path);
// "powerwords.txt" in the current folder.
bool loadDefaultPowerWords();
