// Naming-pattern tokens of files outside the library, read from their tags.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "library/files/file_field_provider.h"
#include "tests/library/fake_tag_writer.h"

using namespace Tonvale;

namespace {

// One map serves the fixture's lookup and the tests, so the lambdas need no capture. It is created
// on first use and lives until the program ends.
std::map<std::wstring, faketags::TagValues>& tagsByPath() {
    static std::map<std::wstring, faketags::TagValues> held;
    return held;
}

class FileFieldProviderTest : public ::testing::Test {
protected:
    FileFieldProviderTest()
        : lookup([](const std::wstring& path) { return tagsByPath().count(path) > 0; },
                 [](const std::wstring& path, bool) -> TagWriter* {
                     // operator[] adds blank tags for a path it does not hold, which would make
                     // that path count as known from then on.
                     return new faketags::FakeTagWriter(tagsByPath()[path]);
                 }) {}
    // The map outlives the fixture, so entries left here would give the next test files it never
    // set up.
    ~FileFieldProviderTest() override { tagsByPath().clear(); }

    faketags::ScopedFormatLookup lookup;
};

struct Case {
    const char* pattern;
    const char* expected;
    bool ok;
};

void expectAll(const std::wstring& path, const std::vector<Case>& cases) {
    for (const Case& row : cases) {
        // Starts as the opposite of the expected result, so a row passes only if formatFilePattern
        // really sets it.
        bool ok = !row.ok;
        EXPECT_EQ(formatFilePattern(row.pattern, path, ok, false), row.expected) << row.pattern;
        EXPECT_EQ(ok, row.ok) << row.pattern;
    }
}

} // namespace

TEST_F(FileFieldProviderTest, UntaggedFilesGetTheLibraryDefaults) {
    tagsByPath()[L"/m/Rock/Song.mp3"] = faketags::TagValues();
    faketags::TagValues blankTitle;
    // A title of blanks counts as no title, so %n falls back to the file name without its
    // extension, "Song".
    blankTitle.title = L"   ";
    tagsByPath()[L"/m/Song.mp3"] = blankTitle;
    // Numbered tokens climb the folders: for /m/Rock/Song.mp3, %1 is "Rock", %2 is "m", and %4
    // lies above the root and fails. %abc takes the "V" of the default artist, "Various Artists".
    expectAll(L"/m/Rock/Song.mp3", {{"%a - %n", "Various Artists - Song", true},
                                    {"%album|%g", "Miscellaneous|Miscellaneous", true},
                                    {"%t", "", false},
                                    {"%y", "", false},
                                    {"%composer", "", false},
                                    {"%abc", "V", true},
                                    {"%1/%2", "Rock/m", true},
                                    {"%4", "", false},
                                    {"%si", "", false}});
    expectAll(L"/m/Song.mp3",
              {{"%n", "Song", true}, {"%x", "mp3", true}, {"%f", "Song.mp3", true}});
}

TEST_F(FileFieldProviderTest, TaggedFilesAnswerFromTheirTags) {
    faketags::TagValues tags;
    tags.artist = L" The Who ";
    tags.title = L"Baba";
    tags.album = L"Next";
    tags.genre = L"Rock";
    tags.composer = L"Pete";
    tags.track = 3;
    tags.year = 1971;
    tagsByPath()[L"/m/x.mp3"] = tags;
    // The blanks around the artist are trimmed. %0t pads track 3 to "03" while %t leaves "3", and
    // %abc passes over "The", giving "W" from "Who".
    expectAll(L"/m/x.mp3", {{"%a: %n (%album, %g)", "The Who: Baba (Next, Rock)", true},
                            {"%0t %t %y", "03 3 1971", true},
                            {"%composer", "Pete", true},
                            {"%abc %abc3", "W Who", true}});
}

TEST_F(FileFieldProviderTest, PathTokensNeedNoTags) {
    // A folder's dot is no extension; no format takes the file.
    FileFieldProvider provider(L"/music/v1.0/README");
    EXPECT_EQ(provider.tagReader, nullptr);
    // Starts as true, so the false below must have been written by getField. The only dot in the
    // path belongs to the folder v1.0.
    bool found = true;
    provider.getField(nullptr, "x", found);
    EXPECT_FALSE(found);
    EXPECT_EQ(provider.getField(nullptr, "f", found), L"README");
    EXPECT_TRUE(found);
    EXPECT_EQ(provider.getField(nullptr, "1", found), L"v1.0");
    // Without a tag reader the artist is not found at all; the library defaults are for files a
    // format takes.
    provider.getField(nullptr, "a", found);
    EXPECT_FALSE(found);

    bool ok = true;
    // The provider answers "f" on its own, but the whole pattern is refused when no format takes
    // the file.
    EXPECT_EQ(formatFilePattern("%f", L"/music/v1.0/README", ok, false), "");
    EXPECT_FALSE(ok);
}
