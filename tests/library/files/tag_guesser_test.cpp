// Tag values guessed from file names, folders and a song's own fields.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "library/files/tag_guesser.h"
#include "library/records/auto_tags_table_row.h"
#include "tests/library/engine_test_library.h"

using namespace enginetest;

namespace {

using Rows = std::vector<AutoTagsTableRow*>;

// "field=value" for each proposal, in order; frees them.
std::vector<std::string> describe(Rows& rows) {
    std::vector<std::string> out;
    for (AutoTagsTableRow* row : rows) {
        // ASSERT macros cannot be used in a function that returns a value. With EXPECT a failed
        // check also lets the loop go on and free the row.
        EXPECT_TRUE(row->isChecked());
        out.push_back(std::to_string(row->field) + "=" + narrow(row->newText.c_str()));
        delete row;
    }
    // The pointers are dead after the loop, and callers hand the same vector to the next guess.
    rows.clear();
    return out;
}

class TagGuesserTest : public ::testing::Test {
protected:
    Song* songAt(const wchar_t* folder, const wchar_t* file) {
        return addSong(engine, {folder, file, L"Old Title", L"Old Artist", L"Old Album", L"Rock"});
    }
    Engine engine{nullptr, false, false};
};

using Proposals = std::vector<std::string>;

} // namespace

// The number before "=" is the field: 1 artist, 3 title, 4 track, 5 year. Plain %t turns 07 into 7
// while %0t keeps the zero, a five-digit year or an overlong track yields nothing, and an empty
// piece drops only its own field.
TEST_F(TagGuesserTest, FileNamesAgainstPatterns) {
    const struct {
        const wchar_t* file;
        const char* pattern;
        Proposals expected;
    } cases[] = {
        {L"Artist - Title.mp3", "%a - %n", {"1=Artist", "3=Title"}},
        {L"Artist - Title.mp3", "%n - %a", {"3=Artist", "1=Title"}},
        {L"07 Title.mp3", "%t %n", {"4=7", "3=Title"}},
        {L"07 Title.mp3", "%0t %n", {"4=07", "3=Title"}},
        {L"1999 - Song.mp3", "%y - %n", {"5=1999", "3=Song"}},
        {L"12345 - Song.mp3", "%y - %n", {}},
        {L"99999999999999999999 x.mp3", "%t %n", {}},
        {L"ArtistTitle.mp3", "%a%n", {}},
        {L"Artist Title.mp3", "%a - %n", {}},
        {L"My_Song.mp3", "%n", {"3=My Song"}},
        {L"My_Song.mp3", "%_n", {"3=My_Song"}},
        {L"abba.mp3", "%^a", {"1=ABBA"}},
        {L"Title - Remix.mp3", "%n -", {"3=Title"}},
        {L"Old Title - x.mp3", "%n - %f", {}},
        {L" - Title.mp3", "%a- %n", {"3=Title"}},
        {L"Artist - .mp3", "%a - %n", {"1=Artist"}},
        {L"100% x.mp3", "100%% %n", {"3=x"}},
    };
    for (const auto& row : cases) {
        Engine local(nullptr, false, false);
        // The old title matters: "Old Title - x.mp3" against "%n - %f" gives no row because the
        // guess equals what the song already has.
        Song* song = addSong(local, {L"/m", row.file, L"Old Title", L"Old Artist"});
        Rows rows;
        guessTagsFromPath(&local, song, row.pattern, rows, false, true);
        EXPECT_EQ(describe(rows), row.expected) << row.pattern << " on " << narrow(row.file);
    }
}

TEST_F(TagGuesserTest, ProposalsCarryOldValuesAndSkipEqualOnes) {
    Song* song = songAt(L"/Music/Artist/Album", L"03 Title.mp3");
    // Equals the 03 in the file name, so four pattern fields give three rows.
    song->track = 3;
    Rows rows;
    // Each backslash in the pattern matches a folder boundary, although the path uses forward
    // slashes. The Music folder lies above what the pattern covers and is ignored.
    guessTagsFromPath(&engine, song, "%a\\%album\\%t %n", rows, false, true);
    ASSERT_EQ(rows.size(), 3u) << "the track equals the song's";
    EXPECT_EQ(rows[0]->path, L"/Music/Artist/Album/03 Title.mp3");
    EXPECT_EQ(rows[0]->fileName, L"03 Title.mp3");
    EXPECT_EQ(rows[0]->oldText, L"Old Artist");
    // Has to follow the checks on rows[0], because describe deletes the rows.
    EXPECT_EQ(describe(rows), (Proposals{"1=Artist", "0=Album", "3=Title"}));

    Song* cased = songAt(L"/m", L"old title.mp3");
    guessTagsFromPath(&engine, cased, "%n", rows, false, true);
    EXPECT_EQ(describe(rows), (Proposals{"3=old title"}));
    // The first flag, now true, drops guesses that differ from the old value in case only.
    guessTagsFromPath(&engine, cased, "%n", rows, true, true);
    EXPECT_TRUE(rows.empty()) << "differs in case only";

    // One folder above the file, where the pattern asks for two.
    Song* shallow = songAt(L"/a", L"b.mp3");
    guessTagsFromPath(&engine, shallow, "%a\\%album\\%n", rows, false, true);
    EXPECT_TRUE(rows.empty()) << "too few folders";
}

TEST_F(TagGuesserTest, FieldsThroughASourcePattern) {
    Song* song = songAt(L"/m", L"x.mp3");
    song->setTitle(L"New Artist / New Title");
    Rows rows;
    // "%n" first builds the text "New Artist / New Title" from the song, then "%a / %n" takes it
    // apart.
    guessTagsFromFields(&engine, song, "%n", "%a / %n", rows, false, true);
    EXPECT_EQ(describe(rows), (Proposals{"1=New Artist", "3=New Title"}));
    guessTagsFromFields(&engine, song, "%y", "%n", rows, false, true);
    EXPECT_TRUE(rows.empty()) << "the source pattern has no value";
}
