// Finding songs by path, fingerprint and name (with the archive library
// beside the cache), filters by name, and the duplicate search.

#include <gtest/gtest.h>

#include <fstream>

#include "foundation/platform_layer.h"
#include "library/model/genre_filter.h"
#include "library/records/engine_listener.h"
#include "tests/library/rich_library.h"
#include "tests/platform/scratch_folder.h"

namespace {

using namespace Tonvale;

// Every value the same: fingerprints of values a and b match while
// |a - b| stays below about 2590 (the default tolerance).
std::unique_ptr<Fingerprint> flat(int16_t value, std::array<uint8_t, 4> keys = {9, 7, 5, 3}) {
    auto fingerprint = std::make_unique<Fingerprint>();
    // Equal values everywhere make the distance between two fingerprints depend on one number, so
    // a test can place songs inside or outside the tolerance.
    for (int16_t& v : fingerprint->bands)
        v = value;
    std::copy(keys.begin(), keys.end(), fingerprint->keys);
    return fingerprint;
}

// Adds a song with a fixed duration of 200 seconds and sorts at once, so a lookup can follow
// directly. The returned pointer stays usable through later additions and sorts.
Song* song(Engine& engine, const wchar_t* file, uint32_t flags, int16_t value = 0,
           const wchar_t* artist = L"Artist", const wchar_t* title = L"Title") {
    Song* made = richlibrary::addSong(engine, L"/m", file, title, artist, L"Album", L"Rock", 1);
    made->flags = flags;
    made->fingerprint = flat(value);
    made->duration = 200;
    engine.sortSongs();
    return made;
}

TEST(SongLookupsTest, FingerprintPrefersProcessedThenTheLastAnalysedMatch) {
    Engine engine(nullptr, false, false);
    Song* plain = song(engine, L"a.mp3", 0);
    Song* analysed = song(engine, L"b.mp3", Song::Analyzed);
    Song* later = song(engine, L"c.mp3", Song::Analyzed, 100);
    // At 50 the probe lies within tolerance of all the songs, at 0 and at 100, so flags and order
    // decide which one is returned.
    auto probe = flat(50);
    EXPECT_EQ(engine.findSongByFingerprint(nullptr, *probe, nullptr), later);
    // The first argument is a song to leave out; without the last analysed match, the one before
    // it is returned.
    EXPECT_EQ(engine.findSongByFingerprint(later, *probe, nullptr), analysed);
    Song* processed = song(engine, L"d.mp3", Song::Processed | Song::Analyzed);
    EXPECT_EQ(engine.findSongByFingerprint(nullptr, *probe, nullptr), processed);
    // Too far apart, or only two shared keys: no match.
    EXPECT_EQ(engine.findSongByFingerprint(nullptr, *flat(6000), nullptr), nullptr);
    // The values match exactly here, so the result rests on the keys: 9 and 7 agree, and two of
    // four are too few.
    EXPECT_EQ(engine.findSongByFingerprint(nullptr, *flat(0, {9, 7, 1, 2}), nullptr), nullptr);
    (void)plain;
}

TEST(SongLookupsTest, TheArchiveAnswersWhenTheLibraryHasNoProcessedSong) {
    ScratchFolder folder;
    {
        // The inner block closes the stream before the second engine reads the file; otherwise
        // part of it could still sit in the buffer.
        Engine archived(nullptr, false, false);
        song(archived, L"old.mp3", Song::Processed | Song::Analyzed, 0, L"Artist", L"Title");
        std::ofstream out(folder / "archive.tqlib", std::ios::binary);
        auto bytes = richlibrary::save(archived);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    Engine engine(nullptr, false, false);
    std::wstring path = toWideString(folder / "main.tqlib");
    // The test writes no main.tqlib. The path matters for its folder, where archive.tqlib is
    // found.
    engine.setCachePath(path.c_str());
    // This song matches the probe too, at a distance of 10, but is merely analysed, so the search
    // goes on to the archive for a processed one.
    Song* local = song(engine, L"new.mp3", Song::Analyzed, 10, L"Artist", L"Title");

    Song* found = engine.findSongByFingerprint(nullptr, *flat(0), nullptr);
    // The archive is loaded by the lookup itself. The song found belongs to that engine, not to
    // the one asked, and must not be used after it is gone.
    ASSERT_TRUE(engine.archiveEngine);
    ASSERT_TRUE(found);
    EXPECT_NE(found, local);
    EXPECT_STREQ(found->fileName, L"old.mp3");
    Engine* archive = engine.archiveEngine.get();
    // The local song has the same artist, title and duration, yet the processed one in the archive
    // wins by name as well.
    EXPECT_EQ(engine.findSongByName(L"Artist", L"title", 200, nullptr), found);
    EXPECT_EQ(engine.archiveEngine.get(), archive); // loaded once

    // An artist the library does not know is not looked for in the archive.
    Engine other(nullptr, false, false);
    // The archive could be reached from this path too; archiveEngine staying empty shows that the
    // search ended before loading it.
    other.setCachePath(path.c_str());
    EXPECT_EQ(other.findSongByName(L"Artist", L"Title", 200, nullptr), nullptr);
    EXPECT_FALSE(other.archiveEngine);
}

TEST(SongLookupsTest, NamesMatchWithinNineSeconds) {
    Engine engine(nullptr, false, false);
    Song* target = song(engine, L"a.mp3", Song::Processed, 0, L"The Band", L"Song");
    // The limit is inclusive on both sides of 200: 191 and 209 match, 190 and 210 do not.
    struct Case {
        int duration;
        bool found;
    } cases[] = {{200, true}, {209, true}, {191, true}, {210, false}, {190, false}};
    // "Band" finds "The Band" and "SONG" finds "Song", so a leading article and letter case do not
    // count.
    for (const Case& c : cases)
        EXPECT_EQ(engine.findSongByName(L"Band", L"SONG", c.duration, nullptr) == target, c.found)
            << c.duration;
    EXPECT_EQ(engine.findSongByName(L"Nobody", L"Song", 200, nullptr), nullptr);
}

TEST(SongLookupsTest, PathsSplitAtTheLaterSeparator) {
    Engine engine(nullptr, false, false);
    Song* slash = richlibrary::addSong(engine, L"/m/a", L"x.mp3", L"T", L"A", L"B", L"G", 1);
    // This directory mixes both separators. The path is cut at whichever comes last, so either
    // kind may stand before y.mp3 below.
    Song* back = richlibrary::addSong(engine, L"/m/a\\b", L"y.mp3", L"T", L"A", L"B", L"G", 1);
    engine.sortSongs();
    EXPECT_EQ(engine.findSongByPath(L"/m/a/x.mp3"), slash);
    EXPECT_EQ(engine.findSongByPath(L"/m/a\\b\\y.mp3"), back);
    // A file name with a backslash is split there.
    Song* odd = richlibrary::addSong(engine, L"/m", L"c\\z.mp3", L"T", L"A", L"B", L"G", 1);
    engine.sortSongs();
    // Cut at the backslash, the path asks for z.mp3 in /m/c, which does not exist. The next call
    // passes folder and name apart and finds the song.
    EXPECT_EQ(engine.findSongByPath(L"/m/c\\z.mp3"), nullptr);
    EXPECT_EQ(engine.findSong(L"/m", L"c\\z.mp3"), odd);
    EXPECT_EQ(engine.findSongByPath(L"/m/a\\b/y.mp3"), back);
    // With no separator there is no folder to search, so the result is null.
    EXPECT_EQ(engine.findSongByPath(L"x.mp3"), nullptr);
    EXPECT_EQ(stripTrailingSeparator(L"/m/"), L"/m");
    // One separator is removed, not a run: of two backslashes the first stays.
    EXPECT_EQ(stripTrailingSeparator(L"/m\\\\"), L"/m\\");
    EXPECT_EQ(stripTrailingSeparator(L""), L"");
}

TEST(SongLookupsTest, FiltersByNameAndTheEngineFilterOfAText) {
    Engine engine(nullptr, false, false);
    richlibrary::addSong(engine, L"/m", L"a.mp3", L"T", L"A", L"B", L"Jazz", 1);
    for (const wchar_t* name : {L"Loud", L"?Quiet", L"Jazz"}) {
        auto filter = std::make_unique<SongFilter>(songFilterKindStored);
        filter->name = name;
        engine.addSongFilter(std::move(filter));
    }
    EXPECT_EQ(engine.findSongFilter(L"Loud"), engine.songFilters[0].get());
    // Filter names compare with case, while the genre lookup further down accepts "jazz" for
    // "Jazz".
    EXPECT_EQ(engine.findSongFilter(L"loud"), nullptr);

    // An empty text and a name matching neither filter nor genre both give no engine filter.
    EXPECT_EQ(engine.makeEngineFilter(L""), nullptr);
    EXPECT_EQ(engine.makeEngineFilter(L"Nothing"), nullptr);
    auto byFilter = engine.makeEngineFilter(L"?Quiet");
    ASSERT_TRUE(byFilter);
    EXPECT_EQ(byFilter->songFilter, engine.songFilters[1].get());
    auto byName = engine.makeEngineFilter(L"Jazz"); // the filter comes before the genre
    ASSERT_TRUE(byName);
    EXPECT_EQ(byName->songFilter, engine.songFilters[2].get());
    // With the Jazz filter gone the same word falls through to the genre. The filter held by
    // byName is not read past this point.
    engine.songFilters.pop_back();
    auto byGenre = engine.makeEngineFilter(L"jazz");
    ASSERT_TRUE(byGenre);
    EXPECT_EQ(byGenre->genre, engine.findGenre(L"Jazz"));

    std::vector<std::wstring> names;
    // The filter asking is left out of its own list, since it may not refer to itself.
    engine.getReferableFilterNames(engine.songFilters[0].get(), names);
    EXPECT_EQ(names, std::vector<std::wstring>{L"?Quiet"});
}

// --- Duplicates ------------------------------------------------------------------------

class StopAfter : public EngineListener {
public:
    explicit StopAfter(int songs) : left(songs) {}
    // Counts down per call and asks to stop at zero: with 1 the very first call stops, with 3 the
    // third does.
    bool progress(Engine*, int, void*) override { return --left > 0; }
    int left;
};

TEST(SongLookupsTest, DuplicatesAreGroupedFromTheirFirstSong) {
    Engine engine(nullptr, false, false);
    // b matches a and c; a and c are too far apart for each other.
    Song* b = song(engine, L"1.mp3", 0, 2000, L"Beta");
    Song* a = song(engine, L"2.mp3", 0, 0, L"Alpha");
    Song* c = song(engine, L"3.mp3", 0, 4000, L"Gamma");
    Song* lone = song(engine, L"4.mp3", 0, 20000, L"Delta");
    // Near enough to b to match, but hidden songs take no part: it is not listed, and its old flag
    // is not cleared.
    Song* hidden = song(engine, L"5.mp3", Song::Hidden | Song::HasDuplicate, 2000);
    Song* twoKeys = song(engine, L"6.mp3", 0, 2000);
    // The temporary array lives until the end of the statement, which is long enough for the copy.
    std::copy_n(std::array<uint8_t, 4>{9, 7, 1, 2}.begin(), 4, twoKeys->fingerprint->keys);
    engine.dirty = false;

    // Results are appended, so lone stays in front although it matches nothing. The group follows
    // by artist, Alpha, Beta, Gamma, rather than by file name.
    std::vector<Song*> out{lone};
    engine.findFingerprintDuplicates(out, nullptr);
    EXPECT_EQ(out, (std::vector<Song*>{lone, a, b, c}));
    for (Song* member : {a, b, c})
        EXPECT_TRUE(member->flags & Song::HasDuplicate);
    EXPECT_FALSE(lone->flags & Song::HasDuplicate);
    EXPECT_FALSE(twoKeys->flags & Song::HasDuplicate);
    EXPECT_TRUE(hidden->flags & Song::HasDuplicate); // left alone
    EXPECT_TRUE(engine.isDirty());
    EXPECT_EQ(fingerprintMatchTolerance, 50.0);

    // A group every member of which was accepted is not shown again.
    for (Song* member : {a, b, c})
        member->flags |= Song::DuplicateAccepted;
    // Needed because the search appends and would leave the first result in place.
    out.clear();
    engine.findFingerprintDuplicates(out, nullptr);
    EXPECT_TRUE(out.empty());
    // Accepting a group hides it from the list but leaves its songs marked as duplicates.
    EXPECT_TRUE(b->flags & Song::HasDuplicate);
}

TEST(SongLookupsTest, TheHostCanStopTheDuplicateSearch) {
    // Declared before the engine that points to it, so it is destroyed after it.
    StopAfter listener(1);
    Engine engine(&listener, false, false);
    for (const wchar_t* file : {L"1.mp3", L"2.mp3", L"3.mp3", L"4.mp3"})
        song(engine, file, 0, 0);
    std::vector<Song*> out;
    engine.findFingerprintDuplicates(out, nullptr);
    // All four songs are alike, so the first one's group already holds them all when the host's
    // answer is heeded.
    EXPECT_EQ(out.size(), 4u); // the first song's group, then the stop

    Engine empty(nullptr, false, false);
    empty.dirty = false;
    out.clear();
    empty.findFingerprintDuplicates(out, nullptr);
    EXPECT_TRUE(out.empty());
    // The search marks the library as changed even when there was nothing to compare.
    EXPECT_TRUE(empty.isDirty());
}

} // namespace
