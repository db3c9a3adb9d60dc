/*
 * Splits plain text into lower-case words and compares two texts by them. All three public
 * functions share one splitter that passes each finished word to a callback, so they agree on what
 * a word is. An apostrophe separates here, so "don't" gives "don" and "t".
 */
#include "library/lyrics/word_overlap.h"

#include <functional>
#include <set>
#include <unordered_set>

#include "library/lyrics/lyric_statistics.h"

namespace Tonvale {

namespace {

// Runs of ASCII letters, lower-cased, handed out one at a time.
void wordsOf(const std::string& text, const std::function<void(std::string&)>& each) {
    std::string word;
    auto isLetter = [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    };
    // Runs one step past the end, where a zero character stands in as a separator and flushes the
    // last word.
    for (size_t i = 0; i <= text.size(); ++i) {
        const unsigned char c = i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
        if (isLetter(c)) {
            word += char(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
        } else if (!word.empty()) {
            each(word);
            word.clear();
        }
    }
}

} // namespace

void splitWords(const std::string& text, std::vector<std::string>& out, bool skipCommon) {
    const std::set<std::string>* common = skipCommon ? &loadWordLists().common : nullptr;
    wordsOf(text, [&](std::string& word) {
        if (!common || !common->count(word)) out.push_back(word);
    });
}
bool containsAnyWord(const std::vector<std::string>& words, const std::string& text,
                     bool loadLists) {
    if (loadLists) loadWordLists();
    // Words are matched as given, so they must already be lower case to be found.
    const std::unordered_set<std::string> listed(words.begin(), words.end());
    bool found = false;
    wordsOf(text, [&](std::string& word) { found = found || listed.count(word) != 0; });
    return found;
}
int countSharedWords(const std::string& first, const std::string& second, bool skipCommon) {
    std::vector<std::string> firstWords;
    splitWords(first, firstWords, skipCommon);
    std::unordered_set<std::string> unseen(firstWords.begin(), firstWords.end());
    int shared = 0;
    wordsOf(second, [&](std::string& word) {
        // Erasing makes a repeat count once: "rain and snow" against "rain rain snow" gives 2.
        // Common words need skipping only in the first text, since a word missing there cannot
        // match.
        if (unseen.erase(word)) ++shared;
    });
    return shared;
}

} // namespace Tonvale
