/*
 * Pins the exact results of a set of text helpers that fold accents, compare and search names,
 * change case, trim, format numbers, split words, read lines and handle paths. Nearly every test
 * holds a table of inputs and expected values and runs one loop over it, so a new case is usually
 * a new row. The tests share no data; what they have in common is the fixture, which sets the
 * process locale before each body runs. The name tests belong together: folding and the
 * punctuation set decide what the comparison, key and search tables expect.
 */
#include "foundation/text_utilities.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

class TextTest : public ::testing::Test {
protected:
    // Wide character classification and case mapping follow the current C locale, so it is set
    // before each test. A fatal failure here makes the framework skip the test body, so a missing
    // locale shows up as itself and not as many wrong characters.
    void SetUp() override { ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr); }
};

// Reduces a value to -1, 0 or 1. The ordering test needs it because compareNames may return a
// character difference, such as 9 - 32 = -23 for a tab against a space, and only the sign must
// flip when the arguments are swapped.
int sign(int v) {
    return (v > 0) - (v < 0);
}

TEST_F(TextTest, FoldAccent) {
    struct Row {
        wchar_t in, out;
    };
    // Many rows are characters that must come back unchanged: 197 and 229 keep their ring, and
    // 0x100 and 0x15A lie beyond the folded range although they are accented letters. The -5 row
    // needs a signed wchar_t to compile, and it requires a lower bound as well as an upper one
    // wherever the code indexes a table.
    const std::vector<Row> rows = {
        {233, L'e'}, {197, 197},   {180, L'a'},    {345, L'r'},    {154, L's'}, {269, L'c'},
        {192, L'A'}, {196, L'A'},  {199, L'C'},    {209, L'N'},    {221, L'Y'}, {253, L'y'},
        {255, L'y'}, {198, 198},   {208, 208},     {215, 215},     {216, 216},  {222, 222},
        {223, 223},  {229, 229},   {230, 230},     {240, 240},     {247, 247},  {248, 248},
        {254, 254},  {L'Z', L'Z'}, {0x100, 0x100}, {0x15A, 0x15A}, {-5, -5},
    };
    for (const Row& row : rows) {
        // The cast makes the trace show the character code, which stays readable for accented and
        // control characters.
        SCOPED_TRACE(static_cast<int>(row.in));
        EXPECT_EQ(foldAccent(row.in), row.out);
    }
    EXPECT_EQ(foldedLower(201), L'e');
    EXPECT_EQ(foldedLower(L'Q'), L'q');
    EXPECT_EQ(foldedLower(197), wchar_t(229)); // not folded, but lower-cased
    EXPECT_EQ(foldedLowerAt(L"x\u00C9", 1), L'e');
}

TEST_F(TextTest, NamePunctuation) {
    for (wchar_t c : std::wstring(L"!'()+,-./:;?[\\]_\""))
        EXPECT_TRUE(isNamePunctuation(c)) << char(c);
    // The ampersand is not name punctuation, which is why the comparison table treats "Simon &
    // Garfunkel" as different while "AC/DC" equals "ACDC".
    for (wchar_t c : std::wstring(L"&*#<>{}~$%^=| \taZ0"))
        EXPECT_FALSE(isNamePunctuation(c)) << char(c);
}

TEST_F(TextTest, CompareNames) {
    struct Row {
        const wchar_t* a;
        const wchar_t* b;
        int expected;
    };
    // Expected values are exact, not just signs. The first pair of differing characters, after
    // folding, gives their difference: "ab" against "a b" is 98 - 32 = 66. When one text ends
    // first and the rest of the other is significant, the result is -1 or 1. Punctuation is
    // skipped, repeated spaces count once, and null compares as empty.
    const std::vector<Row> rows = {
        {L"The Beatles", L"the beatles", 0},
        {L"Beyonc\u00E9", L"Beyonce", 0},
        {L"AC/DC", L"ACDC", 0},
        {L"a  b", L"a b", 0},
        {L"abc.", L"abc", 0},
        {L"abc ", L"abc", 0},
        {L"abc", L"abc ", 0}, // trailing white space ignored on either side
        {L"abc", L"abc.\t", 0},
        {L"ab", L"a b", L'b' - L' '},
        {L"a\tb", L"a b", L'\t' - L' '},
        {L"abc", L"abcd", -1},
        {L"abcd", L"abc", 1},
        {L"abc .", L"abc", 1}, // a run followed by more text is significant
        {L"abc", L"abc .", -1},
        {L"", L"", 0},
        {L"", L"..", 0},
        {L"", L"a", -1},
        {L"a", L"", 1},
        {L"Simon & Garfunkel", L"Simon and Garfunkel", L'&' - L'a'},
        {nullptr, L"", 0},
    };
    for (const Row& row : rows) {
        // A std::wstring must not be built from null, so the label replaces it. Just the left side
        // is guarded, because no row has a null on the right; a row that adds one needs the same
        // guard there.
        SCOPED_TRACE(testing::PrintToString(std::wstring(row.a ? row.a : L"(null)")) + " vs " +
                     testing::PrintToString(std::wstring(row.b)));
        EXPECT_EQ(compareNames(row.a, row.b), row.expected);
    }
}

// Sorts rely on this: antisymmetric, transitive, with transitive equivalence.
TEST_F(TextTest, CompareNamesIsStrictWeakOrdering) {
    // The list mixes names that must be equivalent, such as "a", "a " and "A.", with near misses
    // such as "abc .". Without several members in one equivalence group the transitivity checks
    // below would have little to test. All 24 names are combined in threes, so each added name
    // makes the loops noticeably longer.
    const std::vector<std::wstring> names = {
        L"",   L" ",    L"..",   L"a",    L"a ",    L"A.",   L"a b",    L"a  b",
        L"ab", L"a\tb", L"abc",  L"abc ", L"abc .", L"abc.", L"ABC",    L"\u00C0bc",
        L"b",  L" a",   L"a .b", L"a. b", L"a&b",   L"zz",   L"\u00E9", L"e",
    };
    auto less = [](const std::wstring& x, const std::wstring& y) {
        return compareNames(x.c_str(), y.c_str()) < 0;
    };
    // Equivalence is derived from less alone, the way standard sorts and ordered containers see
    // it, and not from a result of 0.
    auto equiv = [&](const std::wstring& x, const std::wstring& y) {
        return !less(x, y) && !less(y, x);
    };
    for (const auto& x : names) {
        EXPECT_FALSE(less(x, x));
        for (const auto& y : names) {
            EXPECT_EQ(sign(compareNames(x.c_str(), y.c_str())),
                      -sign(compareNames(y.c_str(), x.c_str())))
                << testing::PrintToString(x) << " " << testing::PrintToString(y);
            for (const auto& z : names) {
                if (less(x, y) && less(y, z)) {
                    EXPECT_TRUE(less(x, z));
                }
                // This is the property most easily lost when trailing characters are ignored: if x
                // ties with y and y with z, then x must tie with z, or a sort may give
                // inconsistent orders.
                if (equiv(x, y) && equiv(y, z)) {
                    EXPECT_TRUE(equiv(x, z));
                }
            }
        }
    }
}

TEST_F(TextTest, NameKey) {
    // The key is folded and lower-cased, and punctuation is dropped. A run of white space shrinks
    // to its first character, so a tab followed by a space leaves the tab.
    EXPECT_EQ(nameKey(L"\u00C7a, Va!"), L"ca va");
    EXPECT_EQ(nameKey(L"a  b"), L"a b");
    EXPECT_EQ(nameKey(L"A\t b"), L"a\tb");
    EXPECT_EQ(nameKey(L""), L"");
}

TEST_F(TextTest, Searches) {
    struct Row {
        const wchar_t* text;
        const wchar_t* needle;
        long folded;
        long ignoringPunctuation; // needle taken as already folded
    };
    // Positions count characters of the original text, punctuation included: "Music by " is 9
    // long, and "a.b.c" is found at 4. findFolded folds both sides but treats punctuation as
    // ordinary text, so "acdc" is not in "AC/DC live" for it. The other search skips punctuation
    // in the text but takes the needle literally, so "BEYONCE" fails where "beyonce" gives 9. An
    // empty needle matches at 0, even in empty text.
    const std::vector<Row> rows = {
        {L"Music by Beyonc\u00E9", L"BEYONCE", 9, -1},
        {L"Music by Beyonc\u00E9", L"beyonce", 9, 9},
        {L"abc", L"", 0, 0},
        {L"", L"", 0, 0},
        {L"", L"a", -1, -1},
        {L"ab", L"abc", -1, -1},
        {L"AC/DC live", L"acdc", -1, 0},
        {L"the a.b.c", L"abc", -1, 4},
        {L"x ab.", L"abc", -1, -1}, // the match would run past the end
        {L"xyz", L"yz", 1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(row.text)) + " / " +
                     testing::PrintToString(std::wstring(row.needle)));
        EXPECT_EQ(findFolded(row.text, row.needle), row.folded);
        EXPECT_EQ(findIgnoringPunctuation(row.text, row.needle), row.ignoringPunctuation);
    }
}

TEST_F(TextTest, SkipArticle) {
    struct Row {
        const wchar_t* text;
        size_t offset;
    };
    // An article counts only when white space and then more text follow, so "The", "The   " and
    // "Theater" stay whole. The white space after it is skipped too: "an   apple" gives 2 + 3 = 5.
    // One article at most is removed, so "An A" stops at 3.
    const std::vector<Row> rows = {
        {L"The Who", 4}, {L"Theater", 0}, {L"The", 0},      {L"an   apple", 5},
        {L"A", 0},       {L"A Tribe", 2}, {L"tHE  end", 5}, {L"The   ", 0},
        {L"Anthem", 0},  {L"a\tb", 2},    {L"", 0},         {L"An A", 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(row.text)));
        // Compares addresses, not contents: the result must point into the text that was passed
        // in.
        EXPECT_EQ(skipArticle(row.text), row.text + row.offset);
    }
}

TEST_F(TextTest, TitleCase) {
    struct Row {
        const wchar_t* text;
        bool smallWords;
        const wchar_t* expected;
    };
    // With smallWords set, words like "of" and "and" stay lower-case unless they come first or
    // last, hence "What Are You Waiting For". Without it they are capitalised, yet "vs" is still
    // lowered. A letter after a hyphen is raised, the s after an apostrophe is not, and each run
    // of white space becomes one space with none left at the ends.
    const std::vector<Row> rows = {
        {L"  the lord of the rings ", true, L"The Lord of the Rings"},
        {L"live at the bbc featuring dj shadow", true, L"Live at the Bbc featuring DJ Shadow"},
        {L"symphony no. v", true, L"Symphony No. V"},
        {L"rock and roll", false, L"Rock And Roll"},
        {L"rock and roll", true, L"Rock and Roll"},
        {L"what are you waiting for", true, L"What Are You Waiting For"},
        {L"mcdonald's jean-luc 1st", true, L"Mcdonald's Jean-Luc 1St"},
        {L"o' brother", true, L"O' Brother"},
        {L"'n' roll", true, L"'n' Roll"},
        {L"r&b VS the world", false, L"R&B vs The World"},
        {L"ROCK\tand\n roll", true, L"Rock and Roll"},
        {L"", true, L""},
        {L"   ", true, L""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(row.text)));
        EXPECT_EQ(titleCase(row.text, row.smallWords), row.expected);
    }
}

TEST_F(TextTest, SplitCamelCase) {
    struct Row {
        const wchar_t* text;
        const wchar_t* expected;
    };
    // A space goes before a capital unless a space or a digit precedes it. A capital at the very
    // start gets one as well, so "HelloWorld" begins with a space in the result. Existing double
    // spaces are kept.
    const std::vector<Row> rows = {
        {L"iPod", L"i Pod"},
        {L"Hello World", L" Hello World"},
        {L"HelloWorld", L" Hello World"},
        {L"a  BC", L"a  B C"},
        {L"x 1A", L"x 1A"},
        {L"", L""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(splitCamelCase(row.text), row.expected) << row.text;
}

TEST_F(TextTest, Abbreviate) {
    const std::wstring text = L"abcdefghij";
    struct Row {
        int mode;
        size_t max;
        const wchar_t* expected;
    };
    // The modes cut the start, the middle, the end or both ends, and max includes the marker. For
    // 8 in mode 1, 8 - 3 = 5 characters remain, 3 in front and 2 behind. Mode 3 pays for two
    // markers, so 8 leaves 2 characters and 6 leaves none. The text comes back whole when no room
    // remains, when it already fits, or when the mode is unknown.
    const std::vector<Row> rows = {
        {0, 7, L"...ghij"},    {1, 7, L"ab...ij"},     {2, 7, L"abcd..."},
        {3, 7, L"...e..."},    {1, 8, L"abc...ij"},    {3, 8, L"...ef..."},
        {4, 7, L"abcdefghij"}, {-1, 7, L"abcdefghij"}, {0, 3, L"abcdefghij"},
        {1, 3, L"abcdefghij"}, {2, 3, L"abcdefghij"},  {3, 3, L"abcdefghij"},
        {3, 6, L"abcdefghij"}, {0, 10, L"abcdefghij"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.mode) + "/" + std::to_string(row.max));
        EXPECT_EQ(abbreviate(text, row.mode, row.max, L"..."), row.expected);
    }
    EXPECT_EQ(abbreviate(text, 2, 4, L""), L"abcd");
}

TEST_F(TextTest, NormalizeSpacesAndMask) {
    struct Row {
        const wchar_t* text;
        const wchar_t* expected;
    };
    // Underscores count as spaces, and runs of spaces collapse to one. A tab is kept and does not
    // merge with the spaces after it.
    const std::vector<Row> rows = {
        {L"__my_song  title_ ", L"my song title"},
        {L"a\t  b", L"a\t b"},
        {L"   ", L""},
        {L"a", L"a"},
        {L"", L""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(normalizeSpaces(std::wstring(row.text)), row.expected);

    // The embedded null ends the text for the in-place overload, which returns the same buffer it
    // was given.
    wchar_t buffer[] = L"_a__b\0 c";
    EXPECT_EQ(normalizeSpaces(buffer), buffer);
    EXPECT_EQ(std::wstring(buffer), L"a b");
    // The explicit length of 5 carries the null into the string; building from the literal alone
    // would stop there. The result ends before the null, and the trailing underscore is trimmed.
    EXPECT_EQ(normalizeSpaces(std::wstring(L"x_\0_y", 5)), L"x");

    // Each masked character becomes one question mark, so the length does not change; spaces and
    // #, & and $ are left alone.
    EXPECT_EQ(maskSpecialChars(L"a+b (live)!"), L"a?b ?live??");
    EXPECT_EQ(maskSpecialChars(L"{x}~*:[]#&$"), L"?x??????#&$");
}

TEST_F(TextTest, NarrowSearches) {
    const char* hello = "Hello World";
    EXPECT_EQ(strChrNoCase(hello, 'L'), hello + 2);
    // Searching for 0 finds the terminator, as strchr does, so the offset equals the length of 11.
    EXPECT_EQ(strChrNoCase(hello, 0), hello + 11);
    EXPECT_EQ(strChrNoCase(hello, 'z'), nullptr);
    EXPECT_EQ(strFindNoCase(hello, "WORLD"), hello + 6);
    EXPECT_EQ(strFindNoCase(hello, ""), hello);
    EXPECT_EQ(strFindNoCase(hello, "worlds"), nullptr);
    const char* aab = "aab";
    // The first attempt matches "a" and then fails on the second "a". The search must restart one
    // character further on, not after the mismatch, to find the match at 1.
    EXPECT_EQ(strFindNoCase(aab, "AB"), aab + 1);

    EXPECT_TRUE(equalBytes("ab", 2, "ab", 2));
    // Two empty ranges are equal even when both pointers are null.
    EXPECT_TRUE(equalBytes(nullptr, 0, nullptr, 0));
    EXPECT_FALSE(equalBytes("ab", 2, "abc", 3));
    EXPECT_FALSE(equalBytes("ab", 2, "ac", 2));

    EXPECT_TRUE(endsWithNoCase(L"Song.MP3", L".mp3"));
    // The suffix is longer than the text, so the length must be checked before stepping back from
    // the end.
    EXPECT_FALSE(endsWithNoCase(L"mp3", L".mp3"));
    EXPECT_TRUE(endsWithNoCase(L"abc", L""));
}

TEST_F(TextTest, SmallStrings) {
    EXPECT_EQ(wideLength(L"abc"), 3u);
    EXPECT_EQ(wideLength(nullptr), 0u);
    EXPECT_EQ(wstringOrEmpty(nullptr), L"");
    EXPECT_EQ(stringOrEmpty(nullptr), "");
    EXPECT_EQ(narrowString(L"\u00E9"), "\xC3\xA9");

    struct Row {
        const char* text;
        const char* expected;
    };
    const std::vector<Row> rows = {
        {"  a b  ", "a b"}, {"   ", ""}, {nullptr, ""}, {"\tx\r\n", "x"}, {"", ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(trim(row.text), row.expected);
        // Null is part of what trim is expected to accept; trimString is exercised with real text
        // only.
        if (row.text) {
            EXPECT_EQ(trimString(row.text), row.expected);
        }
    }
    EXPECT_EQ(wtrim(L"  a b \t"), L"a b");
    // U+3000 is the ideographic space, so trimming has to go beyond ASCII white space.
    EXPECT_EQ(wtrim(L"\u3000a\u3000"), L"a");
    EXPECT_EQ(wtrim(nullptr), L"");
}

TEST_F(TextTest, FormatThousands) {
    struct Row {
        int value;
        const wchar_t* expected;
    };
    // INT_MIN has no positive counterpart in int, so the digits cannot come from simply negating
    // the value. Its text is also the longest: 1 sign, 10 digits and 3 commas make 14 characters,
    // 15 with the terminator, which the buffer must hold.
    const std::vector<Row> rows = {
        {1234567, L"1,234,567"},
        {-1000, L"-1,000"},
        {999, L"999"},
        {0, L"0"},
        {1000, L"1,000"},
        {100000, L"100,000"},
        {-7, L"-7"},
        {INT_MAX, L"2,147,483,647"},
        {INT_MIN, L"-2,147,483,648"},
    };
    for (const Row& row : rows) {
        wchar_t buffer[formatThousandsCapacity];
        wchar_t* end = formatThousands(buffer, row.value);
        EXPECT_EQ(std::wstring(buffer), row.expected);
        // The returned pointer marks the terminator, so callers can append there without measuring
        // the text.
        EXPECT_EQ(end, buffer + wcslen(row.expected));
    }
}

TEST_F(TextTest, ParseFraction) {
    struct Row {
        const wchar_t* text;
        long numerator, denominator;
    };
    // The denominator is read after the first slash, so "-2/3/4" gives 3. A missing slash or a
    // part that is not a number yields 0, which callers must expect before dividing.
    const std::vector<Row> rows = {
        {L"3/12", 3, 12}, {L"7", 7, 0},  {L"", 0, 0},        {L" 4 / 9", 4, 9},
        {L"x/y", 0, 0},   {L"/5", 0, 5}, {L"-2/3/4", -2, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(row.text)));
        EXPECT_EQ(parseNumerator(row.text), row.numerator);
        EXPECT_EQ(parseDenominator(row.text), row.denominator);
    }
}

TEST_F(TextTest, SplitQuoted) {
    struct Row {
        const wchar_t* text;
        std::vector<std::wstring> words;
    };
    // A quote opens a group only at the start of a word, so ab"c keeps its quote. A closing quote
    // ends the word even without a space after it, an unclosed one runs to the end of the text,
    // and an empty pair adds no word.
    const std::vector<Row> rows = {
        {L"a \"b c\" d", {L"a", L"b c", L"d"}},
        {L"x \"\"", {L"x"}},
        {L"\"open end", {L"open end"}},
        {L"ab\"c d", {L"ab\"c", L"d"}},
        {L"\"q\"r", {L"q", L"r"}},
        {L"  ", {}},
        {L"", {}},
        {nullptr, {}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(splitQuoted(row.text), row.words);
}

TEST_F(TextTest, ReadLines) {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/linestest-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::filesystem::path folder = pattern;
    std::filesystem::path path = folder / "lines.txt";
    {
        // The stream lives in its own block so that it is flushed and closed before the file is
        // read.
        std::ofstream out(path, std::ios::binary);
        out << "one\r\n\r\n  \r\ntwo  \r\n" << std::string(3000, 'x') << "\nlast";
    }
    // The old entry must vanish: readLines replaces the contents of the list, and it does so even
    // when the file cannot be opened, as checked further down.
    std::vector<std::string> lines = {"stale"};
    ASSERT_TRUE(readLines(path.wstring(), lines));
    // Blank lines are dropped, trailing white space and carriage returns are removed, and a last
    // line without a newline still counts. A long line arrives in pieces of at most 2047
    // characters: 3000 = 2047 + 953.
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", std::string(2047, 'x'),
                                               std::string(953, 'x'), "last"}));

    lines = {"stale"};
    EXPECT_FALSE(readLines((folder / "missing.txt").wstring(), lines));
    EXPECT_TRUE(lines.empty());
    std::filesystem::remove_all(folder);
}

TEST_F(TextTest, CommonFolderPrefix) {
    struct Row {
        const char* a;
        const char* b;
        bool ignoreCase;
        long expected;
    };
    // The result is the length of the shared part up to and including its last slash, or -1
    // without one. "/a/b/c.mp3" and "/a/bx/d.mp3" share "/a/b", but the last slash in it is at
    // index 2, so the answer is 3 and no folder name is cut in half.
    const std::vector<Row> rows = {
        {"/a/b/c.mp3", "/a/bx/d.mp3", false, 3},
        {"a.mp3", "a.mp3", false, -1},
        {"/A/b", "/a/c", true, 3},
        {"/A/b", "/a/c", false, 1},
        {"", "/a", false, -1},
        {"/a/b/", "/a/b/", false, 5},
        {"/a/b/x", "/a/b", false, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.a) + " | " + row.b);
        EXPECT_EQ(commonFolderPrefix(row.a, row.b, row.ignoreCase), row.expected);
        // Widening byte by byte is correct only for ASCII, which all rows are; the accented case
        // for the wide overload is therefore checked separately below.
        std::wstring a(row.a, row.a + strlen(row.a)), b(row.b, row.b + strlen(row.b));
        EXPECT_EQ(commonFolderPrefix(a.c_str(), b.c_str(), row.ignoreCase), row.expected);
    }
    EXPECT_EQ(commonFolderPrefix(L"/\u00C9/x", L"/\u00E9/y", true), 3);
    EXPECT_EQ(commonFolderPrefix(static_cast<const char*>(nullptr), "/a", false), -1);
}

TEST_F(TextTest, PathTexts) {
    // The rest of the path has its backslashes turned into slashes once the prefix matches. A path
    // that does not match is returned untouched, backslashes included.
    EXPECT_EQ(replacePathPrefix(L"M:\\Music\\x\\y.mp3", L"M:\\Music\\", L"/Volumes/M/"),
              L"/Volumes/M/x/y.mp3");
    EXPECT_EQ(replacePathPrefix(L"N:\\x\\y.mp3", L"M:\\Music\\", L"/V/"), L"N:\\x\\y.mp3");
    // The path is shorter than the prefix, so the comparison must not read past its end.
    EXPECT_EQ(replacePathPrefix(L"M:", L"M:\\Music\\", L"/V/"), L"M:");
    EXPECT_EQ(backslashesToSlashes(L"a\\b\\\\c"), L"a/b//c");

    struct Row {
        const wchar_t* path;
        const wchar_t* expected;
    };
    // The name starts after the last separator of either kind and stops at the first dot, not the
    // last, so "name.live.mp3" gives "name" and ".hidden" gives nothing.
    const std::vector<Row> rows = {
        {L"dir\\sub/name.live.mp3", L"name"},
        {L"a/b\\c.d", L"c"},
        {L"plain", L"plain"},
        {L"/x/", L""},
        {L".hidden", L""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(baseNameNoExtension(row.path), row.expected) << row.path;
}

} // namespace
