// Lyric distances, the shared-word ranking and plain word overlap.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "library/model/song.h"
#include "library/model/word_index.h"
#include "library/records/song_lyrics.h"
#include "mixing/lyric_distance.h"

using namespace Tonvale;

namespace {

// Songs with lyric records built by hand: word counts and the word total.
class LyricLibrary {
public:
    Song* add(const std::map<std::string, int>& counts, int wordTotal, int16_t styleBase = 0) {
        auto song = std::make_unique<Song>();
        auto* record = new SongLyrics();
        for (const auto& [word, count] : counts) {
            record->words.push_back(word);
            // The raw pointer stays valid after the move below, as only the unique_ptr moves and
            // the Song stays where it is.
            index.words[word].push_back(WordHits{song.get(), count});
        }
        for (int i = 0; i < SongLyrics::styleCount; ++i)
            record->style[i] = int16_t(styleBase + i);
        // Has to follow the loop, which also writes value 9. Word counts are divided by this
        // total: 3 uses in 30 words give 0.1.
        record->style[9] = int16_t(wordTotal);
        song->setCustomFieldPointer(Song::FieldLyrics, record);
        songs.push_back(std::move(song));
        return songs.back().get();
    }
    Song* plain() {
        songs.push_back(std::make_unique<Song>());
        return songs.back().get();
    }
    std::unique_ptr<LyricDistance> distance(std::vector<Song*> seeds) {
        std::vector<const SongLyrics*> records;
        for (Song* seed : seeds)
            records.push_back(lyricsOf(seed));
        return std::make_unique<LyricDistance>(&index, records);
    }

    WordIndex index;
    std::vector<std::unique_ptr<Song>> songs;
};

TEST(LyricDistanceTest, StyleDistanceIsTheSumOfSquares) {
    LyricLibrary library;
    Song* seed = library.add({{"a", 1}}, 10, 0);
    Song* other = library.add({{"a", 1}}, 10, 2);
    Song* none = library.plain();
    // The first seed has no lyrics and is passed over, so the distance is measured from the
    // second. When no seed has lyrics the result is null instead of a distance.
    auto distance = newLyricStyleDistance(std::vector<MusicData*>{none, seed});
    ASSERT_NE(distance, nullptr);
    EXPECT_EQ(distance->getDistance(seed), 0.0);
    // 22 values differ by 2, value 9 (the word count) by 0.
    EXPECT_EQ(distance->getDistance(other), 88.0);
    EXPECT_EQ(distance->getDistance(none), 1e12);
    EXPECT_EQ(newLyricStyleDistance(none), nullptr);
    EXPECT_STREQ(distance->getName(), "LyricStyleDistance");
}

TEST(LyricDistanceTest, WordWeightsAndSharedFrequency) {
    LyricLibrary library;
    Song* seed = library.add({{"love", 3}, {"night", 1}}, 30);
    Song* twice = library.add({{"love", 2}}, 10);
    Song* stranger = library.add({{"rain", 5}}, 10);
    // The seed's weights are 3/30 and 1/30. A song's distance is their total less what it shares:
    // twice uses love at 2/10, of which only the seed's 0.1 counts, leaving 1/30; stranger shares
    // nothing and stays at the full total.
    auto distance = library.distance({seed});
    ASSERT_EQ(distance->ratings.size(), 2u);
    EXPECT_EQ(distance->ratings[0]->word, "love");
    EXPECT_DOUBLE_EQ(distance->ratings[0]->weight, 0.1);
    EXPECT_DOUBLE_EQ(distance->ratings[1]->weight, 1.0 / 30);
    EXPECT_DOUBLE_EQ(distance->total, 0.1 + 1.0 / 30);
    EXPECT_NEAR(distance->getDistance(seed), 0.0, 1e-12);
    EXPECT_DOUBLE_EQ(distance->getDistance(twice), 1.0 / 30) << "adds the smaller 0.1";
    EXPECT_DOUBLE_EQ(distance->getDistance(stranger), distance->total);
    EXPECT_EQ(distance->getDistance(library.plain()), 1e12);

    // Two seeds of which one uses the word: half its frequency, halved again.
    Song* silent = library.add({{"night", 2}}, 20);
    // Love stands at 0.1 in one seed and 0 in the other: the mean of 0.05, times the half of the
    // seeds that use it, gives 0.025.
    auto two = library.distance({seed, silent});
    EXPECT_DOUBLE_EQ(two->ratings[0]->weight, 0.5 * (0.1 / 2));

    auto empty = library.distance({});
    EXPECT_EQ(empty->total, 0.0);
    EXPECT_EQ(empty->getDistance(twice), 0.0);
}

TEST(LyricDistanceTest, NumericWordsTakeNoPartWhileSkipped) {
    LyricLibrary library;
    Song* seed = library.add({{"1999", 5}, {"3.5", 5}, {"party", 5}}, 50);
    Song* numbers = library.add({{"1999", 5}}, 50);
    // Signs, points and commas are accepted among the digits, even where the text forms no proper
    // number; letters make it a word.
    EXPECT_TRUE(isNumericWord("+1,5-.2"));
    EXPECT_FALSE(isNumericWord("4ever"));
    auto distance = library.distance({seed});
    EXPECT_DOUBLE_EQ(distance->total, 0.1);
    EXPECT_DOUBLE_EQ(distance->getDistance(numbers), 0.1);
    // A global switch, read while the distance is built. It is set back before the check so that
    // later tests in the process do not see it changed; total is already fixed by then, with three
    // words at 0.1 each.
    skipNumericWords = false;
    auto counted = library.distance({seed});
    skipNumericWords = true;
    EXPECT_DOUBLE_EQ(counted->total, 0.3);
}

TEST(LyricDistanceTest, SimilarLyricsListTheBestLast) {
    LyricLibrary library;
    Song* seed = library.add({{"love", 4}, {"heart", 4}}, 20);
    Song* best = library.add({{"love", 4}, {"heart", 4}}, 20);
    Song* some = library.add({{"love", 2}}, 20);
    Song* once = library.add({{"love", 1}, {"heart", 1}}, 20);
    // Starts filled to show that old contents do not survive the call. The song once shares both
    // words but uses each a single time, so it does not come back; the seed itself is listed.
    std::vector<Song*> out{once};
    findSimilarLyrics(&library.index, out, {seed});
    EXPECT_EQ(out, (std::vector<Song*>{some, seed, best})) << "single uses score nothing";
}

TEST(LyricDistanceTest, PlainWordOverlap) {
    std::vector<std::string> words;
    // Letters are lowered, and the apostrophes and the digit separate words, so 4ever leaves ever.
    splitWords("Rock'n'Roll 4ever", words, false);
    EXPECT_EQ(words, (std::vector<std::string>{"rock", "n", "roll", "ever"}));
    words.clear();
    splitWords("The cat", words, true);
    EXPECT_EQ(words, (std::vector<std::string>{"cat"}));
    // With true the article is ignored, and cat counts once however often it occurs; with false
    // the article is the one shared word.
    EXPECT_EQ(countSharedWords("the cat the cat", "cat dog cat", true), 1);
    EXPECT_EQ(countSharedWords("the cat", "the end", false), 1);
    EXPECT_TRUE(containsAnyWord({"dog"}, "Hot-DOG stand", true));
    // Whole words are compared, so do is not found inside dog.
    EXPECT_FALSE(containsAnyWord({"do"}, "dog", false));
}

} // namespace
