#pragma once
// Lyric statistics: lyric text split into words and measured into a song's
// lyric record (its distinct words and 23 style values) and the library's
// word index.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Tonvale {

class Song;
struct WordIndex;

// The fixed word lists, lower case; loaded once per process (the first call
// from one thread before others run).
struct WordLists {
    std::set<std::string> firstPerson, secondPerson, thirdPerson, demonstratives, profanity, common;
};
const WordLists& loadWordLists();

// What one analysis counts.
struct LyricStatistics {
    std::map<std::string, int> occurrences;
    int words = 0;
    int quotedWords = 0;
    int commonWords = 0;
    int totalLength = 0;
    int sentences = 0;
    int syllables = 0;
    int sentenceWords = 0;
    int completedSentenceWords = 0;
    int longSyllableWords = 0;
    int longWords = 0;
    int quotationMarks = 0;
    int capitalisedWords = 0;
    int punctuationRuns = 0;
    int numbers = 0;
    int personWords = 0;
    int firstPersonWords = 0;
    int secondPersonWords = 0;
    int thirdPersonWords = 0;
    int profaneWords = 0;
    int stanzaBreaks = 0;
    int lastLine = -2;

    void analyse(const std::wstring& text);
    // The 23 style values, clamped to 16 bits.
    void computeStyle(int16_t* style) const;
};

// Analyses the text into the song's lyric record (created when missing) and,
// with an index, its words into the index (the song's old words first
// leave). Without an index only the record is filled.
void setSongLyrics(WordIndex* index, Song* song, const std::wstring& text);
// Songs whose lyrics hold every analysed word of the text the index knows.
void findSongsWithWords(const WordIndex* index, std::vector<Song*>& out, const std::wstring& text);

} // namespace Tonvale
