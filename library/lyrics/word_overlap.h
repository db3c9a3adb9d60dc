#pragma once
// The word overlap of two plain texts, for the expression language's overlap
// tests and the lyric distances: words are runs of ASCII letters, lower-cased;
// the common words of the lyric word lists can be skipped.

#include <string>
#include <vector>

namespace Tonvale {

void splitWords(const std::string& text, std::vector<std::string>& out, bool skipCommon);
// Whether the text uses any of the words; loadLists loads the word lists first.
bool containsAnyWord(const std::vector<std::string>& words, const std::string& text,
                     bool loadLists);
// The distinct words of the first text that the second uses.
int countSharedWords(const std::string& first, const std::string& second, bool skipCommon);

} // namespace Tonvale
