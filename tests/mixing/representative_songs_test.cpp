// Representatives of copies, duplicate marks, analysed items and genre
// restriction.

#include <gtest/gtest.h>

#include <map>

#include "library/model/genre_filter.h"
#include "library/records/fingerprint.h"
#include "mixing/representative_songs.h"
#include "services/virtual_data.h"
#include "tests/mixing/mix_test_library.h"

using namespace mixtest;

namespace {

// Gives the song a fingerprint filled with one repeated value. The four keys are the same on every
// call, so two songs printed here can differ only by that value.
void printAs(Song* song, double value) {
    double values[Fingerprint::valueCount];
    for (double& v : values)
        v = value;
    const int keys[Fingerprint::keyCount] = {1, 5, 7, 9};
    song->fingerprint = std::make_unique<Fingerprint>();
    song->fingerprint->fromValues(values, keys);
}

// How often each song is chosen in 400 tries.
std::map<Song*, int> choices(const std::vector<Song*>& songs) {
    std::map<Song*, int> counts;
    // Seeding again on each call makes every tally start from the same point of the random
    // sequence, whatever ran before.
    srand(17);
    for (int k = 0; k < 400; ++k) {
        // Each try gets the full list again, so whatever a call does to its argument cannot carry
        // over into the next draw.
        std::vector<Song*> copy = songs;
        ++counts[chooseRepresentative(copy)];
    }
    return counts;
}

} // namespace

TEST(Representatives, NarrowingSteps) {
    MixLibrary lib(0);
    // Three copies at 128, 192 and 192 kbit/s, all on "Miscellaneous".
    Song* low = lib.add(0, 1, 1, L"Rock", L"Miscellaneous");
    Song* high = lib.add(1, 1, 1, L"Rock", L"Miscellaneous");
    Song* alsoHigh = lib.add(2, 1, 1, L"Rock", L"Miscellaneous");
    low->bitRate = 128;
    high->bitRate = alsoHigh->bitRate = 192;
    std::map<Song*, int> counts = choices({low, high, alsoHigh});
    // Asking with count keeps the map unchanged, where the index operator would insert low with a
    // zero.
    EXPECT_EQ(counts.count(low), 0u);
    // With 400 even draws between two songs the mean is 200 and the standard deviation 10, so 40
    // allows four deviations.
    EXPECT_NEAR(counts[high], 200, 40);
    EXPECT_NEAR(counts[alsoHigh], 200, 40);

    // Equal bitrates, one by "Various Artists" (3799): the other one.
    Song* various = lib.add(3);
    Song* named = lib.add(4);
    various->artist->serverArtistId = 3799;
    named->artist->serverArtistId = 55;
    counts = choices({various, named});
    EXPECT_EQ(counts[named], 400);

    // The copy on the larger album; a song without album is dropped too.
    for (int k = 10; k < 22; ++k)
        lib.add(k, 1, 1, L"Rock", L"Twelve");
    // Songs 30 to 32 make an album of three against the twelve of songs 10 to 21, so songs 30 and
    // 10 differ by album size.
    for (int k = 30; k < 33; ++k)
        lib.add(k, 1, 1, L"Rock", L"Three");
    Song* orphan = lib.add(40);
    orphan->setAlbum(nullptr);
    counts = choices({lib.song(30), orphan, lib.song(10)});
    EXPECT_EQ(counts[lib.song(10)], 400);

    // Nothing but songs without album: every step that would empty the list
    // is skipped.
    std::vector<Song*> orphans = {orphan};
    EXPECT_EQ(chooseRepresentative(orphans), orphan);
    std::vector<Song*> none;
    // An empty list has no representative and gives null, without a draw from nothing.
    EXPECT_EQ(chooseRepresentative(none), nullptr);
}

TEST(Representatives, DuplicateMarks) {
    MixLibrary lib(6);
    std::vector<Song*> songs = lib.songs({0, 1, 2, 3, 4, 5});
    // The marks run parallel to songs: marks[i] belongs to songs[i], and 0 means that the song is
    // not marked as a duplicate.
    std::unique_ptr<int[]> marks = markDuplicates(songs);
    for (size_t i = 0; i < songs.size(); ++i)
        EXPECT_EQ(marks[i], 0) << i;

    // 1, 3 and 5 are one recording; 3 has the best bitrate. 0 has a print
    // of its own.
    for (int k : {1, 3, 5}) {
        printAs(lib.song(k), 0.25);
        lib.song(k)->bitRate = k == 3 ? 320 : 128;
    }
    printAs(lib.song(0), -0.75);
    marks = markDuplicates(songs);
    // The array carries no length of its own, so the end has to come from songs.size().
    std::vector<int> got(marks.get(), marks.get() + songs.size());
    // Only 1 and 5 are marked: 3 stands for their group with 320 against 128. Songs 2 and 4 were
    // given no print here and stay at 0.
    EXPECT_EQ(got, (std::vector<int>{0, 1, 0, 0, 0, 1}));
}

TEST(Representatives, AnalysedItemsAndGenres) {
    MixLibrary lib(0);
    Song* rock = lib.add(0, 2, 2, L"Rock");
    Song* rock2 = lib.add(1, 2, 2, L"Rock");
    Song* jazz = lib.add(2, 2, 2, L"Jazz");
    Song* folk = lib.add(3, 2, 2, L"Folk");
    Song* rock3 = lib.add(4, 2, 2, L"Rock");
    Genre* Rock = rock->genre;
    Genre* Jazz = jazz->genre;
    Genre* Folk = folk->genre;

    jazz->flags &= ~Song::Analyzed;
    std::vector<Song*> songs = {jazz, rock};
    // Both calls of keepAnalysed drop jazz, yet this one returns false with one item left and the
    // next true with three, so the result does not say whether something was removed.
    EXPECT_FALSE(keepAnalysed(songs));
    EXPECT_EQ(songs, std::vector<Song*>{rock});
    VirtualData point;
    std::vector<MusicData*> items = {rock, &point, jazz, folk};
    EXPECT_TRUE(keepAnalysed(items));
    // The point is not a song and passes through, and the remaining items keep their order.
    EXPECT_EQ(items, (std::vector<MusicData*>{rock, &point, folk}));

    GenreFilter filter;
    // Genres are listed once each in order of first appearance: Rock, Rock, Jazz, Rock, Folk
    // becomes Rock, Jazz, Folk.
    restrictToGenres(filter, std::vector<Song*>{rock, rock2, jazz, rock3, folk});
    EXPECT_EQ(filter.chosenGenres(), (std::vector<Genre*>{Rock, Jazz, Folk}));
    // The new choice replaces the old one, so Jazz is gone. The point adds no genre.
    restrictToGenres(filter, std::vector<MusicData*>{&point, folk, rock});
    EXPECT_EQ(filter.chosenGenres(), (std::vector<Genre*>{Folk, Rock}));
    restrictToGenres(filter, jazz->album); // songs 2 and 3, in the album's order
    std::vector<Genre*> expected;
    // The expected list is built from the album itself, so the test does not depend on how the
    // album sorts its songs.
    for (Song* song : jazz->album->songs)
        expected.push_back(song->genre);
    EXPECT_EQ(filter.chosenGenres(), expected);
    EXPECT_EQ(expected.size(), 2u);
    restrictToGenres(filter, std::vector<Artist*>{rock3->artist, rock->artist});
    EXPECT_EQ(filter.chosenGenres(), (std::vector<Genre*>{Rock}));
    restrictToGenres(filter, std::vector<Album*>{});
    EXPECT_TRUE(filter.chosenGenres().empty()) << "set even when empty";
    restrictToGenres(filter, folk);
    EXPECT_EQ(filter.chosenGenres(), std::vector<Genre*>{Folk});
}
