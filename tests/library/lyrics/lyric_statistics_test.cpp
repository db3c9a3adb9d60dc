/*
 * Runs song text through the lyric analysis and checks its counts, then the word index built from
 * such texts. The helpers start from a fresh LyricStatistics for each text, so no count carries
 * over. The later tests go through setSongLyrics, which fills the song's SongLyrics record and,
 * when an index is given, the entries that lead from a word to songs and counts. An index is read
 * back with the engine's loading flag set for the read and cleared afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <string>
#include <vector>

#include "foundation/platform_layer.h"
#include "library/lyrics/lyric_statistics.h"
#include "library/model/word_index.h"
#include "library/records/song_lyrics.h"
#include "tests/library/record_test_support.h"
#include "tests/library/thrown_text.h"

using namespace Tonvale;
using recordtest::ByteBuilder;
using recordtest::Bytes;
using recordtest::Library;

namespace {

LyricStatistics analyse(const std::wstring& text) {
    LyricStatistics stats;
    stats.analyse(text);
    return stats;
}

// computeStyle gets a bare pointer and no length, so the vector must already hold styleCount
// values.
std::vector<int16_t> style(const std::wstring& text) {
    std::vector<int16_t> values(SongLyrics::styleCount);
    analyse(text).computeStyle(values.data());
    return values;
}

SongLyrics* lyricsOf(Song* song) {
    return song->getCustomFieldPointer<SongLyrics>(Song::FieldLyrics);
}

TEST(LyricStatistics, SentencesTitlesAndQuotations) {
    struct Case {
        const wchar_t* text;
        int words, sentences, completed, quoted;
    };
    // The stop after "Mr" ends no sentence, so the first text gives 3 words in 1 sentence. Words
    // count as completed only once their sentence has its end mark: the third text has 3 words, 2
    // of them quoted, but no sentence and no completed word.
    const std::vector<Case> cases = {
        {L"Mr. Smith sang.", 3, 1, 3, 0}, {L"He sang. She sang.", 4, 2, 4, 0},
        {L"\"a b\" c", 3, 0, 0, 2},       {L"", 0, 0, 0, 0},
        {L"... !!", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toNarrowString(c.text));
        LyricStatistics stats = analyse(c.text);
        EXPECT_EQ(stats.words, c.words);
        EXPECT_EQ(stats.sentences, c.sentences);
        EXPECT_EQ(stats.completedSentenceWords, c.completed);
        EXPECT_EQ(stats.quotedWords, c.quoted);
    }
    std::vector<int16_t> empty = style(L"");
    EXPECT_TRUE(std::all_of(empty.begin(), empty.end(), [](int16_t v) { return v == 0; }));
}

TEST(LyricStatistics, ApostrophesGiveStems) {
    // A contraction counts as its base word, even an irregular one: "won't" gives "will" and
    // "can't" gives "can". "dog's" loses its ending, while "singin'" loses just the apostrophe.
    LyricStatistics stats = analyse(L"don't can't won't singin' dog's couldn't");
    std::vector<std::string> words;
    for (const auto& entry : stats.occurrences)
        words.push_back(entry.first);
    EXPECT_EQ(words, (std::vector<std::string>{"can", "could", "do", "dog", "singin", "will"}));
    EXPECT_EQ(stats.commonWords, 4) << "do, can, will and could";
}

TEST(LyricStatistics, StanzaBreaksFollowTheLineOfEachWord) {
    // The first word opens a stanza: twelve words in one stanza give 12.
    EXPECT_EQ(style(L"one two three four five six seven eight nine ten eleven twelve")[16], 12);
    struct Case {
        const char* name;
        const wchar_t* text;
        int breaks;
    };
    const std::vector<Case> cases = {
        // A word directly before a line feed already counts on the next line.
        {"one empty line after words", L"a b\n\nc d", 1},
        {"two empty lines after words", L"a b\n\n\nc d", 2},
        {"one empty line after a full stop", L"a b.\n\nc d", 2},
        {"one empty line after a space", L"a b \n\nc d", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(analyse(c.text).stanzaBreaks, c.breaks);
    }
}

TEST(LyricStatistics, IndependentOfTheUsersLocaleAndClamped) {
    std::wstring text = L"Été über Ärger. Naïve Ünder Paris ÉCOLE.";
    std::vector<int16_t> before = style(text);
    // A later setlocale call may overwrite the text returned here, so the name is copied first.
    // The locale belongs to the whole process and has to be put back at the end.
    const char* old = setlocale(LC_ALL, nullptr);
    std::string saved = old ? old : "C";
    // In the plain C locale accented letters are no letters; the analysis
    // still takes them as part of their words.
    setlocale(LC_ALL, "C");
    EXPECT_EQ(style(text), before);
    LyricStatistics stats = analyse(text);
    // Six of the seven words hold accented letters and would split if those letters ended a word.
    // The two punctuation runs are the full stops. "Naïve" has an ASCII capital but opens a
    // sentence, and is not counted below.
    EXPECT_EQ(stats.words, 7);
    EXPECT_EQ(stats.punctuationRuns, 2);
    EXPECT_EQ(stats.capitalisedWords, 1) << "Paris; the first byte of Ünder is no ASCII letter";
    setlocale(LC_ALL, saved.c_str());

    // 40000 does not fit an int16_t; a plain conversion would wrap it to 40000 - 65536 = -25536.
    std::wstring many;
    for (int i = 0; i < 40000; ++i)
        many += L"la ";
    EXPECT_EQ(style(many)[9], 32767) << "a word count past 32767 is clamped";
}

TEST(LyricStatistics, SongLyricsFillTheIndexAndReplaceOldWords) {
    Library lib;
    Song* song = lib.addSong(L"/m", L"a.mp3", L"A", L"Ann", L"X", L"Rock");
    Song* other = lib.addSong(L"/m", L"b.mp3", L"B", L"Ann", L"X", L"Rock");
    auto index = initWordIndex();
    setSongLyrics(index.get(), song, L"love love me do");
    setSongLyrics(index.get(), other, L"love is all");
    SongLyrics* record = lyricsOf(song);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->words, (std::vector<std::string>{"do", "love", "me"}));
    EXPECT_EQ(hitCount(index.get(), "love", record), 2);
    EXPECT_EQ(hitCount(nullptr, "love", record), 0) << "no index, no frequency";

    std::vector<Song*> found;
    findSongsWithWords(index.get(), found, L"Love");
    EXPECT_EQ(found.size(), 2u);
    // The vector still holds two songs from the look-up before, so the call has to replace its
    // contents. "love" and "me" must both match, which rules out the other song, while a word
    // unknown to the index is passed over.
    findSongsWithWords(index.get(), found, L"love me unknownword");
    EXPECT_EQ(found, std::vector<Song*>{song});

    std::vector<int16_t> first(record->style, record->style + SongLyrics::styleCount);
    // If the old entries stayed, "love" would have 3 of them, two for this song. The record
    // pointer is read again after this call, so the song must keep the same SongLyrics object.
    setSongLyrics(index.get(), song, L"love love me do");
    EXPECT_EQ(std::vector<int16_t>(record->style, record->style + SongLyrics::styleCount), first);
    EXPECT_EQ(index->words["love"].size(), 2u) << "the song's old entries went first";
    setSongLyrics(index.get(), song, L"yesterday");
    EXPECT_EQ(hitCount(index.get(), "love", record), 0);
    EXPECT_EQ(index->words["love"].size(), 1u);

    // Without an index only the record is filled.
    Song* third = lib.addSong(L"/m", L"c.mp3", L"C", L"Ann", L"X", L"Rock");
    setSongLyrics(nullptr, third, L"alone");
    EXPECT_EQ(lyricsOf(third)->words, std::vector<std::string>{"alone"});
}

TEST(LyricStatistics, WordIndexRoundTripsAndDropsBadHits) {
    Library lib;
    Song* a = lib.addSong(L"/m", L"a.mp3", L"A", L"Ann", L"X", L"Rock");
    Song* b = lib.addSong(L"/m", L"b.mp3", L"B", L"Ann", L"X", L"Rock");
    auto index = initWordIndex();
    setSongLyrics(index.get(), a, L"red blue");
    setSongLyrics(index.get(), b, L"blue");
    index->words["gone"]; // a word whose last entry went

    BufferDataOutput out;
    StringWriteTable writeStrings;
    writeWordIndex(*index, out, lib.engine, writeStrings);
    auto readBack = [&](const Bytes& bytes, StringReadTable& strings) {
        BufferDataInput in(bytes.data(), int(bytes.size()));
        lib.engine.loading = true;
        auto result = readWordIndex(in, lib.engine, strings);
        lib.engine.loading = false;
        EXPECT_FALSE(in.failed());
        return result;
    };
    StringReadTable strings;
    auto back = readBack(out.bytes(), strings);
    EXPECT_EQ(back->words.size(), 2u) << "the word without hits is dropped";
    EXPECT_EQ(back->words["blue"].size(), 2u);
    EXPECT_EQ(hitCount(back.get(), "red", lyricsOf(a)), 1);
    lib.adopt(strings);

    // Hand-built: a missing song, a song whose record lacks the word, and a
    // word without hits between others; every good hit survives.
    Bytes bytes = ByteBuilder()
                      .byte(1)
                      .intValue(3)
                      .intValue(1) // a new table entry: its number, then the text
                      .text(L"blue")
                      .intValue(2)
                      .intValue(1)
                      .intValue(5)
                      .intValue(77) // no such song
                      .intValue(1)
                      .intValue(2)
                      .text(L"none")
                      .intValue(0)
                      .intValue(3)
                      .text(L"red")
                      .intValue(1)
                      .intValue(1) // b's record has no "red"
                      .intValue(3)
                      .bytes();
    StringReadTable moreStrings;
    auto handBuilt = readBack(bytes, moreStrings);
    lib.adopt(moreStrings);
    // A hit is a song number, counted from 0, and then its count. "blue" keeps the hit (1, 5),
    // which is b, and loses the one for song 77. "red" loses its only hit and "none" never had
    // one, so both words go and one word is left.
    ASSERT_EQ(handBuilt->words.size(), 1u);
    ASSERT_EQ(handBuilt->words["blue"].size(), 1u);
    EXPECT_EQ(handBuilt->words["blue"][0].song, b);
    EXPECT_EQ(handBuilt->words["blue"][0].count, 5);
}

TEST(LyricStatistics, BadWordIndexCountsThrow) {
    Library lib;
    struct Case {
        const char* name;
        Bytes bytes;
        const char* text;
    };
    // Each record ends right at the value under test. 0x7FFFFFFF is the largest int32_t, far more
    // entries than the remaining bytes could hold, so the count itself has to be refused.
    const std::vector<Case> cases = {
        {"version 2", ByteBuilder().byte(2).bytes(), "unsupported version"},
        {"word count beyond the record", ByteBuilder().byte(1).intValue(0x7FFFFFFF).bytes(),
         "Bad word index"},
        {"hit count beyond the record",
         ByteBuilder().byte(1).intValue(1).intValue(1).text(L"w").intValue(0x7FFFFFFF).bytes(),
         "Bad word index"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BufferDataInput in(c.bytes.data(), int(c.bytes.size()));
        StringReadTable strings;
        lib.engine.loading = true;
        // The exception is caught inside thrownText, so the lines below still run and clear the
        // loading flag before the next case.
        EXPECT_EQ(recordtest::thrownText([&] { readWordIndex(in, lib.engine, strings); }), c.text);
        lib.engine.loading = false;
        lib.adopt(strings);
    }
}

} // namespace
