// Naming patterns expanded for library songs: tokens, modifiers, limits, the
// file-name clean-up and what tag text may never do to a file name.

#include <gtest/gtest.h>

#include <string>

#include "library/model/naming_pattern.h"
#include "library/playlists/playlist_files.h"
#include "tests/library/engine_test_library.h"
#include "tests/platform/scratch_folder.h"

using namespace enginetest;

namespace {

// Answers with a number the test sets, whichever song is asked about.
class PositionHost : public TestHost {
public:
    int getSongPosition(Song*) override { return position; }
    int position = 0;
};

struct PatternCase {
    // The ok column is the flag formatPattern reports beside its text. The two are independent:
    // "%-" still returns "-" while reporting failure.
    const char* pattern;
    const char* expected;
    bool ok;
};

class NamingPatternTest : public ::testing::Test {
protected:
    // The song has artist, album, genre and track but no year or composer, and no host is set
    // here, so %y, %composer and %si fail unless a test fills them in.
    void SetUp() override {
        song = addSong(engine, {L"/Music/Rock", L"song.mp3", L"Hello World", L"Beatles",
                                L"Abbey Road", L"Rock", 7});
    }

    std::string expand(const std::string& pattern, bool& ok, bool fileNameMode = false) {
        return formatPattern(pattern, &engine, song, ok, fileNameMode);
    }

    // Must be declared before the engine, whose initialiser takes its address; members are
    // destroyed in reverse order, so the listener also outlives the engine.
    RecordingListener listener;
    Engine engine{&listener, false, false};
    Song* song = nullptr;
};

} // namespace

TEST_F(NamingPatternTest, ExpandsTokensModifiersAndLimits) {
    // Modifiers stand between % and the token. A limit counts the ellipsis: "Beatles" cut to 5
    // keeps two letters plus three dots, and ">" cuts the end, "<" the start, "<>" the middle,
    // "><" both ends. If the ellipsis alone does not fit, as with {2}, the text stays whole.
    // Digits name folders from the innermost outwards, so for /Music/Rock %1 is Rock, %2 is Music,
    // %3 is the empty root and %4 fails.
    const PatternCase cases[] = {
        {"", "", true},
        {"100%", "100%", true},
        {"%%", "%", true},
        {"%.", "", true},
        {"%a%.b", "Beatlesb", true},
        {"%q", "", false},
        {"%-", "-", false},
        {"%^", "", false},
        {"%^a", "beatles", true},
        {"%^,a", "BEATLES", true},
        {"%_n", "Hello_World", true},
        {"%>{5}a", "Be...", true},
        {"%<{5}a", "...es", true},
        {"%<>{6}a", "Be...s", true},
        {"%><{7}a", "Beatles", true},
        {"%><{7,.}n", ".lo Wo.", true},
        {"%>{2}a", "Beatles", true},
        {"%>{5,}a", "Beatl", true},
        {"%>{5,~}a", "Beat~", true},
        {"%>{99999999999999999999999}a", "Beatles", true},
        {"%Artist - %TITLE", "Beatles - Hello World", true},
        {"%album/%g", "Abbey Road/Rock", true},
        {"%t %0t %0track", "7 07 07", true},
        {"%y", "", false},
        {"%1", "Rock", true},
        {"%2", "Music", true},
        {"%3", "", true},
        {"%4", "", false},
        {"%x %ext %f", "mp3 mp3 song.mp3", true},
        {"%si", "", false},
        {"%composer", "", false},
        {"%{1+1}", "", false}, // no expression language linked here
    };
    for (const PatternCase& row : cases) {
        // Starts false, so success has to be reported by the call itself.
        bool ok = false;
        EXPECT_EQ(expand(row.pattern, ok), row.expected) << row.pattern;
        EXPECT_EQ(ok, row.ok) << row.pattern;
    }
}

TEST_F(NamingPatternTest, SongTokensFromRolesHostAndSortName) {
    // The article is skipped for %abc, so "The Beatles" yields "B", and "Be" when two letters are
    // asked for.
    song->artist = engine.getArtist(L"The Beatles", nullptr);
    song->setCustomFieldPointer(Song::FieldComposer, engine.getArtist(L"Lennon", nullptr));
    song->year = 1969;
    PositionHost host;
    listener.host = &host;
    host.position = 7;
    // Zeros before a number token set its smallest width, one more than their count: 7 becomes 07
    // with one zero and 0007 with three.
    const PatternCase cases[] = {
        {"%abc2", "Be", true},
        {"%abc", "B", true},
        {"%composer", "Lennon", true},
        {"%lyricist", "", false},
        {"%year %y", "1969 1969", true},
        {"%si", "7", true},
        {"%0si", "07", true},
        {"%000si", "0007", true},
    };
    for (const PatternCase& row : cases) {
        bool ok = false;
        EXPECT_EQ(expand(row.pattern, ok), row.expected) << row.pattern;
        EXPECT_EQ(ok, row.ok) << row.pattern;
    }
    host.position = 0;
    // Position 0 counts as no position. The flag starts true here because this time the call has
    // to clear it.
    bool ok = true;
    expand("%si", ok);
    EXPECT_FALSE(ok);
}

namespace {

// Answers every token with one value, as any tag could hold it.
class ValueProvider : public FieldProvider {
public:
    // Ignores the engine, which lets the tests below pass a null one, and reports every token as
    // found, even with an empty value.
    std::wstring getField(Engine*, const char*, bool& found) override {
        found = true;
        return value;
    }
    int getProviderType() const override { return FileFieldProviderType; }
    void* getProviderObject() override { return this; }
    std::wstring value;
};

} // namespace

TEST(NamingPatternFileNames, TagTextStaysInsideItsComponent) {
    // Whatever the value holds, "/Music/%a/%n.mp3" keeps exactly the
    // pattern's components, and none of them climbs or is empty.
    const struct {
        // A wstring and not a pointer, so that the value with an embedded null keeps its full
        // length of 8.
        std::wstring value;
        const char* expected;
    } cases[] = {
        {L"AC/DC", "/Music/AC_DC/AC_DC.mp3"},
        {L"..", "/Music/_/mp3"},
        {L"../../etc", "/Music/_._etc/_._etc.mp3"},
        {L"/etc", "/Music/_etc/_etc.mp3"},
        {L"back\\slash", "/Music/back_slash/back_slash.mp3"},
        {std::wstring(L"nul\0byte", 8), "/Music/nul_byte/nul_byte.mp3"},
        {L"line\nbreak\ttab\x1b", "/Music/line_break_tab_/line_break_tab_.mp3"},
        {L"   ", "/Music/_/mp3"},
        {L"", "/Music/_/mp3"},
        {L" .hidden", "/Music/hidden/hidden.mp3"},
        {L"end.", "/Music/end/end.mp3"},
        {L"x . ", "/Music/x ./x . .mp3"},
        {L"What?*:\"", "/Music/What____/What____.mp3"},
    };
    ValueProvider provider;
    for (const auto& row : cases) {
        provider.value = row.value;
        bool ok = false;
        // Separators in a value become underscores before the clean-up runs. "../../etc" turns
        // into ".._.._etc", double dots merge into one, and the leading dot goes, leaving
        // "_._etc". A folder left empty becomes "_", whereas the last component still has ".mp3"
        // behind the value and so ends up as "mp3".
        EXPECT_EQ(formatPattern("/Music/%a/%n.mp3", nullptr, &provider, ok, true), row.expected)
            << narrow(row.value.c_str());
        EXPECT_TRUE(ok);
    }
    // Outside file-name mode values go in as they are.
    provider.value = L"../x";
    bool ok = false;
    EXPECT_EQ(formatPattern("%a", nullptr, &provider, ok, false), "../x");
}

TEST(NamingPatternCleanUp, CleanFileNameTable) {
    // Each component between slashes or backslashes is cleaned by itself. Leading blanks and dots
    // go as a run, but just one trailing character is dropped, so "a . " gives "a .". Empty
    // components stay.
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"", ""},
        {" .name", "name"},
        {"name.", "name"},
        {"a  b", "a b"},
        {"a..b", "a.b"},
        {"a . ", "a ."},
        {"x./y /z", "x/y/z"},
        {"a//b", "a//b"},
        {"a\\ .b\\c.", "a\\b\\c"},
        {"tab\tstays", "tab\tstays"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(cleanFileName(std::string(row.text)), row.expected) << row.text;
        // The narrow and the wide overload must agree on every row.
        EXPECT_EQ(cleanFileName(toWideString(row.text)), toWideString(row.expected)) << row.text;
    }
    // Cleaning comes before cutting; the first three characters of the raw text would be " .B" and
    // leave a single letter.
    EXPECT_EQ(fileNamePrefix(L" .Beatles", 3), L"Bea");
}

TEST(NamingPatternCleanUp, LengthLimitReadsModeNumberAndEllipsis) {
    // The consumed count leaves out the first mode character: "<a" gives 0, "<>a" gives 1 and
    // "<{5}a" gives 3 for the braces and digit. A missing closing brace is tolerated, and a length
    // of 0 or no number keeps the caller's limit.
    const struct {
        const char* spec;
        int consumed, mode, maxLength;
        const wchar_t* ellipsis;
    } cases[] = {
        {"<a", 0, 0, 32, L"..."},       {">a", 0, 2, 32, L"..."},   {"<>a", 1, 1, 32, L"..."},
        {"><a", 1, 3, 32, L"..."},      {"<{5}a", 3, 0, 5, L"..."}, {"<{0}a", 3, 0, 32, L"..."},
        {"<{5,--}a", 6, 0, 5, L"--"},   {"<{,}a", 3, 0, 32, L""},   {"<{12a", 3, 0, 12, L"..."},
        {"<{7,open", 7, 0, 7, L"open"},
    };
    for (const auto& row : cases) {
        // No row expects mode 9, so the mode has to be written, while 32 and the three dots are
        // defaults that survive when the spec gives nothing else.
        int mode = 9, maxLength = 32;
        std::wstring ellipsis = L"...";
        EXPECT_EQ(parseLengthLimit(row.spec, mode, maxLength, ellipsis), row.consumed) << row.spec;
        EXPECT_EQ(mode, row.mode) << row.spec;
        EXPECT_EQ(maxLength, row.maxLength) << row.spec;
        EXPECT_EQ(ellipsis, row.ellipsis) << row.spec;
    }
}

TEST_F(NamingPatternTest, CheckPatternAsksEveryPart) {
    // One token that cannot be filled spoils the pattern: "%a%q" fails although %a alone would
    // pass.
    const struct {
        const char* pattern;
        bool valid;
    } cases[] = {
        {"", true},      {"%a - %n", true}, {"%%%.", true}, {"%", false},
        {"%a%q", false}, {"%^<{3}a", true}, {"%y", false},  {"%{1}", false},
    };
    for (const auto& row : cases) {
        // Starts non-zero, so the 0 expected below must come from the call.
        int reserved = 5;
        EXPECT_EQ(checkPattern(row.pattern, &engine, song, reserved), row.valid) << row.pattern;
        EXPECT_EQ(reserved, 0);
    }
}

TEST_F(NamingPatternTest, ExtendedPlaylistsTitleEntriesByThePattern) {
    ScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    // Added without a track number, so %t fails and its entry shows the song's title in place of
    // the expanded pattern.
    Song* untracked = addSong(engine, {L"/Music/Rock", L"b.mp3", L"Other", L"Beatles"});
    song->duration = 60;
    untracked->duration = 30;
    playlistTitlePattern = "%t. %a - %n";
    const std::string path = scratch / "list.m3u";
    const bool written = writeSongs(toWideString(path), &engine, {song, untracked});
    // The pattern is global, so it is cleared before the assertion, which would leave the test
    // early and carry the pattern into later ones.
    playlistTitlePattern.clear();
    ASSERT_TRUE(written);
    EXPECT_EQ(readFile(path), "#EXTM3U\n#EXTINF:60,7. Beatles - Hello World\n"
                              "/Music/Rock/song.mp3\n#EXTINF:30,Other\n/Music/Rock/b.mp3\n")
        << "a song without a track keeps its own title";
}
