// Evaluation of parsed expressions: operators and their error flags, song
// fields, references to filters and playlists, seeds and the text form.

#include <gtest/gtest.h>

#include <strings.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "expression/expression_context.h"
#include "expression/expression_filter.h"
#include "expression/operator_expressions.h"
#include "expression/parse_expression.h"
#include "expression/reference_expressions.h"
#include "expression/song_field_expressions.h"
#include "expression/word_table.h"
#include "foundation/log_file.h"
#include "foundation/text_utilities.h"
#include "library/model/artist.h"
#include "library/model/genre_filter.h"
#include "library/records/buddy_record.h"
#include "library/records/genre.h"
#include "library/similarity/song_collector.h"
#include "tests/library/engine_test_library.h"
#include "tests/platform/scratch_folder.h"

using namespace enginetest;

namespace {

// Wraps the parser's raw pointer so that the tree is freed with the test. The pointer is null when
// the text does not parse, which callers have to check.
std::unique_ptr<Expression> parse(const std::string& text) {
    return std::unique_ptr<Expression>(parseExpression(text.c_str(), 0));
}

// The value together with the flags, since many failures give an ordinary looking number and
// differ from a success just in the flags.
struct Outcome {
    double value;
    int32_t flags;
};

// Uses a new context for each call, so nothing carries over between cases. The flags are copied
// out before that context ends.
Outcome evaluate(const std::string& text, Engine* engine = nullptr, Song* song = nullptr) {
    auto tree = parse(text);
    EXPECT_NE(tree, nullptr) << text;
    // A text that fails to parse has already been reported above. This pair matches no table
    // entry, so the caller's comparisons fail too and no null tree is evaluated.
    if (!tree) return {-12345, -1};
    ExpressionContext context(engine, song);
    const double value = context.evaluate(tree.get());
    return {value, context.errorFlags};
}

struct ValueCase {
    const char* text;
    double value;
    int32_t flags;
};

// Runs the half-open range from begin to end, so arrays of any length can use it. Values are
// compared exactly, which suits the tables because their results are whole numbers or exact
// fractions such as 1.5.
void expectCases(const ValueCase* begin, const ValueCase* end, Engine* engine, Song* song) {
    for (const ValueCase* c = begin; c != end; ++c) {
        const Outcome got = evaluate(c->text, engine, song);
        EXPECT_EQ(got.value, c->value) << c->text;
        EXPECT_EQ(got.flags, c->flags) << c->text;
    }
}

// A node whose evaluation throws, as a failing library call would.
class ThrowingExpression : public Expression {
public:
    double evaluate(ExpressionContext&) override { throw std::runtime_error("boom"); }
    std::string toString() const override { return "thrower"; }
    Expression* clone() const override { return new ThrowingExpression(); }
    int resultType() const override { return kNumberType; }
};

// An item of a mix that is not a library song.
class OutsideItem : public MusicData {
public:
    Profile* getProfile() override { return nullptr; }
    // Returns the item itself, not a song it belongs to.
    void* getProfileAssociation() override { return this; }
    int getProfileType() override { return 0; }
    bool isAnalyzed() const override { return false; }
    int getDataKind() const override { return 1; }
};

// Two songs that differ in what the tests ask for: `song` is enabled and from 1994, `other` is
// disabled, from 2001 and by "Various artists". Year conditions around 2000 therefore tell them
// apart.
class Evaluation : public ::testing::Test {
protected:
    void SetUp() override {
        song = addSong(engine, {L"/music/a", L"one.mp3", L"Song One", L"Band", L"First"});
        song->year = 1994;
        song->duration = 210;
        song->fileSize = 1000;
        other = addSong(engine, {L"/music/b", L"two.mp3", L"Two", L"Various artists", L"X"});
        other->year = 2001;
        other->flags |= Song::Disabled;
    }

    // The engine lives as long as the fixture, so whatever a test hangs on it by pointer must be
    // taken off before that object goes out of scope.
    Engine engine{nullptr, false, false};
    Song* song = nullptr;
    Song* other = nullptr;
};

} // namespace

// Needs neither an engine nor a song, because the operands are literals or an unbound parameter.
// The flags column matters as much as the value: 7 / 0 gives 1, which looks like a real result
// until the flag is read.
TEST(ExpressionOperators, ValuesAndFlags) {
    // The remainder works on whole numbers: 7.9 % 2.5 becomes 7 % 2 = 1, and in 7 % 0.5 the
    // divisor becomes 0 and raises the flag. 5 % 3000000000 is 5 % -2147483648, which leaves 5. A
    // duration word multiplies: 3 days is 3 * 86400 = 259200. Two texts side by side are joined
    // with a space, so strlen counts the 3 characters of "a b".
    const ValueCase cases[] = {
        {"7 / 0", 1, kDivisionByZeroError},
        {"0 / 0", 1, kDivisionByZeroError},
        {"6 / 4", 1.5, 0},
        {"1 / param \"missing\"", 0, kMissingValueError}, // not a division by zero
        {"7 % 3", 1, 0},
        {"-7 % 3", -1, 0},
        {"7.9 % 2.5", 1, 0},
        // Never carried out by the processor.
        {"7 % 0", 1, kDivisionByZeroError},
        {"7 % 0.5", 1, kDivisionByZeroError},
        {"-2147483648 % -1", 0, 0},
        {"5 % 3000000000", 5, 0}, // the divisor is out of range: -2147483648
        {"abs(-3)", 3, 0},
        {"|2 - 5|", 3, 0},
        {"3 days", 259200, 0},
        {"2 + 3 * 4", 14, 0},
        {"(2 + 3) * 4", 20, 0},
        {"1 < 2 and 2 < 3", 1, 0},
        {"1 > 2 or 2 < 3", 1, 0},
        {"1 > 2 and 1 / 0 > 0", 0, 0}, // the right side is never evaluated
        {"not 1 > 2", 1, 0},
        {"\"Song\" startswith \"so\"", 1, 0},
        {"\"so\" startswith \"Song\"", 0, 0},
        {"\"abc\" endswith \"\"", 1, 0},
        {"\"abc\" endswith \"BC\"", 1, 0},
        {"\"Rock\" casecontains \"rock\"", 0, 0},
        {"\"Rock\" contains \"rock\"", 1, 0},
        {"\"a\" is \"A\"", 1, 0},
        {"\"a\" is not \"A\"", 0, 0},
        {"\"a\" != \"b\"", 1, 0},
        {"strlen(\"a\" \"b\")", 3, 0},
        {"3 is not 4", 1, 0},
    };
    expectCases(std::begin(cases), std::end(cases), nullptr, nullptr);
}

TEST(ExpressionOperators, NaNAndSignedZero) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ExpressionContext context(nullptr, static_cast<Song*>(nullptr));
    // Gives a new NaN node for each use, since the two operands of one parent must not be the same
    // node.
    auto n = [&] { return new NumberExpression(nan); };
    // The temporary smart pointer lives until the end of the full statement, so the raw pointer
    // from get() is valid during the evaluation.
    EXPECT_EQ(context.evaluate(std::unique_ptr<Expression>(new EqExpression(n(), n())).get()), 0);
    EXPECT_EQ(context.evaluate(std::unique_ptr<Expression>(new NotEqExpression(n(), n())).get()),
              1);
    // NaN counts as true because it is not equal to 0, so its negation is 0.
    EXPECT_EQ(context.evaluate(std::unique_ptr<Expression>(new NotExpression(n())).get()), 0);
    // Dividing by NaN follows ordinary arithmetic and gives NaN. The divisor is not 0, so the flag
    // check that follows expects no division error.
    EXPECT_TRUE(std::isnan(context.evaluate(
        std::unique_ptr<Expression>(new DivExpression(new NumberExpression(1), n())).get())));
    EXPECT_EQ(context.errorFlags, 0);
    EXPECT_TRUE(
        std::isnan(context.evaluate(std::unique_ptr<Expression>(new AbsExpression(n())).get())));
    // The absolute value keeps the sign of a negative zero, unlike fabs, which clears it.
    // Replacing the node's arithmetic with fabs would fail here.
    const double negativeZero = context.evaluate(
        std::unique_ptr<Expression>(new AbsExpression(new NumberExpression(-0.0))).get());
    EXPECT_TRUE(std::signbit(negativeZero));
    // Negating 0 has to give -0.0. Computing 0 - x instead would give +0.0.
    EXPECT_TRUE(std::signbit(context.evaluate(
        std::unique_ptr<Expression>(new NegateExpression(new NumberExpression(0))).get())));
}

TEST(ExpressionOperators, PrintedNumbers) {
    // A whole number that fits in 32 bits prints without decimals, down to the lowest one,
    // -2147483648. Anything else gets six decimals, including 3e10, which is whole but too large.
    const std::pair<double, const char*> cases[] = {
        {3, "3"},
        {-2, "-2"},
        {0.1, "0.100000"},
        {3e10, "30000000000.000000"},
        {-2147483648.0, "-2147483648"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NumberExpression(c.first).toString(), c.second);
    // Far over any fixed buffer: printed whole.
    EXPECT_EQ(NumberExpression(1e300).toString().size(), 301u + 7u);
    // A quote inside the text is printed as it stands, with no escape added.
    EXPECT_EQ(StringExpression("a\"b").toString(), "\"a\"b\"");
}

// Reads fields through a song that has a library, then through the disabled song, then with none,
// since each of these takes another way to its result.
TEST_F(Evaluation, SongFields) {
    // 210 seconds is more than 3 * 60 = 180, so the length test holds. The byte tests compare 1000
    // with 3000000000: wrapped to 32 bits that literal would be -1294967296 and both answers would
    // flip. Text comparisons ignore letter case, so "song one" equals the title "Song One".
    const ValueCase cases[] = {
        {"year", 1994, 0},
        {"YEAR = 1994", 1, 0},
        {"seconds", 210, 0},
        {"length > 3 minutes", 1, 0},
        {"bytes > 3000000000", 0, 0}, // no 32-bit wrap of the literal
        {"size < 3000000000", 1, 0},
        {"enabled", 1, 0},
        {"disabled", 0, 0},
        {"rating", 0, 0},
        {"playcount", 0, 0},
        {"trackgain", 0, 0},
        {"title = \"song one\"", 1, 0},
        {"artist contains \"AN\"", 1, 0},
        {"songs by \"band\"", 1, 0},
        {"songs not by \"band\"", 0, 0},
        {"unplayed songs", 1, 0},
        {"albumtracks", 1, 0},
        {"albumgenres", 1, 0},
        {"hasfields", 0, 0},
    };
    expectCases(std::begin(cases), std::end(cases), &engine, song);

    // `other` does have a song under its artist, yet `artisttracks` gives 0 because the artist is
    // "Various artists", which is not counted as one artist.
    const ValueCase disabledSong[] = {
        {"enabled", 0, 0}, {"disabled", 1, 0}, {"artisttracks", 0, 0}, // "Various artists"
    };
    expectCases(std::begin(disabledSong), std::end(disabledSong), &engine, other);

    // No current song: 0 and no flag.
    const ValueCase noSong[] = {{"year", 0, 0}, {"artisttype", 0, 0}, {"enabled", 0, 0}};
    expectCases(std::begin(noSong), std::end(noSong), &engine, nullptr);
}

// Three songs share the album "First" and the artist "Band". One has the genre that addSong gives
// by default, one has Jazz and one has no genre, so the track count is 3 while the genre counts
// are 2.
TEST_F(Evaluation, GenreCountsPassOverSongsWithoutAGenre) {
    Song* jazz = addSong(engine, {L"/music/a", L"three.mp3", L"Three", L"Band", L"First", L"Jazz"});
    Song* none = addSong(engine, {L"/music/a", L"four.mp3", L"Four", L"Band", L"First"});
    // Cleared by hand, because leaving the genre out of addSong does not leave the song without
    // one.
    none->genre = nullptr;
    const ValueCase cases[] = {
        {"albumtracks", 3, 0}, {"albumgenres", 2, 0}, {"artistgenres", 2, 0}};
    expectCases(std::begin(cases), std::end(cases), &engine, jazz);
    // Only songs without a genre: none at all.
    song->genre = nullptr;
    // With `none` already cleared, no song of the album has a genre left, and the counts must come
    // to 0 instead of counting a null as a genre of its own.
    jazz->genre = nullptr;
    const ValueCase without[] = {{"albumgenres", 0, 0}, {"artistgenres", 0, 0}};
    expectCases(std::begin(without), std::end(without), &engine, song);
}

TEST_F(Evaluation, NameColumnsAsUtf8) {
    // strlen counts bytes of the UTF-8 text: 3 for "Caf", 2 for the accented letter, 1 for the
    // space and 4 for the note symbol make 10. The path "/music/a/one.mp3" is plain ASCII and
    // gives 16.
    song->setTitle(L"Caf\u00e9 \U0001F3B5");
    const ValueCase cases[] = {
        {"title = \"Caf\xc3\xa9 \xf0\x9f\x8e\xb5\"", 1, 0},
        {"strlen(title)", 10, 0},
        {"album = \"first\" and genre = \"rock\" and artist = \"band\"", 1, 0},
        {"strlen(path)", 16, 0},
    };
    expectCases(std::begin(cases), std::end(cases), &engine, song);
}

TEST_F(Evaluation, UserFieldsAreReadWithoutChangingTheLibrary) {
    // The field is read by need: as a number it gives the leading 12, while against a text the
    // whole "12abc" is compared without regard to case.
    song->setUserField(Song::FieldUserFields, L"mood", L"12abc");
    const ValueCase cases[] = {
        {"field \"mood\"", 12, 0},
        {"field \"mood\" = \"12ABC\"", 1, 0},
        {"field \"missing\"", 0, 0},
        {"hasspot", 0, 0},
        {"hassongspot or hasartistspot", 0, 0},
        {"hasfields", 1, 0},
    };
    expectCases(std::begin(cases), std::end(cases), &engine, song);
    // Asking for a field that does not exist must not create it. A lookup that inserts on a miss
    // would leave more than the one entry.
    const auto* map = song->getCustomFieldPointer<StringMap>(Song::FieldUserFields);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->size(), 1u);
    // The spot words look at the artist too, and that lookup must not leave an empty field map on
    // it.
    EXPECT_FALSE(song->artist->hasUserFields(Artist::FieldUserFields));

    // Set on the artist alone: `hasspot` accepts either place and `hasartistspot` finds it, while
    // `hassongspot` must stay 0 because it looks at the song.
    song->artist->setUserField(Artist::FieldUserFields, L"spotdj", L"x");
    EXPECT_EQ(evaluate("hasspot", &engine, song).value, 1);
    EXPECT_EQ(evaluate("hasartistspot", &engine, song).value, 1);
    EXPECT_EQ(evaluate("hassongspot", &engine, song).value, 0);
}

TEST_F(Evaluation, EarlierFlagsSurviveAKeyEvaluation) {
    // The division raises 2 before the field node evaluates its key.
    const Outcome got = evaluate("1 / 0 + strlen(field \"k\")", &engine, song);
    EXPECT_EQ(got.flags, kDivisionByZeroError);
    // Flags add up within one evaluation: the unbound parameter puts its own beside the
    // division's.
    EXPECT_EQ(evaluate("1 / 0 + param \"k\"", &engine, song).flags,
              kDivisionByZeroError | kMissingValueError);
}

TEST_F(Evaluation, Parameters) {
    // One name is a literal and one is computed from the current song's title, since the second
    // kind can ask for a different name with each song.
    auto style = parse("param \"style\"");
    auto computed = parse("param title");
    ASSERT_NE(style, nullptr);
    ASSERT_NE(computed, nullptr);
    // The same node counts as constant when asked with 1 and not when asked with 0, so the
    // argument must not be dropped or exchanged.
    EXPECT_TRUE(style->isConstant(1));
    EXPECT_FALSE(style->isConstant(0));
    ExpressionContext context(&engine, song);
    EXPECT_EQ(context.evaluate(style.get()), 0);
    EXPECT_EQ(context.errorFlags, kMissingValueError);
    context.setParam(L"style", std::make_unique<NumberExpression>(0.5));
    // Binding a name again replaces its value: the evaluation below gives 0.7, and the count at
    // the end finds a single entry.
    context.setParam(L"style", std::make_unique<NumberExpression>(0.7));
    EXPECT_EQ(context.evaluate(style.get()), 0.7);
    EXPECT_EQ(context.evaluateToText(style.get()), "0.700000");
    // Unbound names leave no entries behind.
    context.currentSong = other;
    // Looks for a parameter named "Two", after the title of `other`, and finds none. The lookup
    // must not add an entry, or a context used over a whole library would grow with each title.
    context.evaluate(computed.get());
    EXPECT_EQ(context.params.size(), 1u);
}

TEST(TextTests, ALibraryNameGivesWhatItsNarrowTextGives) {
    // The name tests answer from the wide name while it is ASCII; each must
    // agree with the same test on the name's narrow text.
    const std::vector<std::wstring> names = {
        L"",       L"The Artist 12", L"the artist", L"ARTIST",    L"Björk",
        L"Ärtist", L"artisté",       L"a",          L"Sigur Rós", L"abcabd",
    };
    // Holds an empty part, parts with non-ASCII letters to test against ASCII names, and one part
    // longer than any name, so the tests have to notice when a part cannot fit.
    const std::vector<std::string> parts = {
        "", "artist", "ARTIST", "the", "12", "björk", "rós", "é", "abd", "the artist 12 and more",
        "a"};
    using Make = Expression* (*)(Expression*, Expression*);
    using Answer = bool (*)(const std::string&, const std::string&);
    // One row for each test: how to build its node and how to get the expected answer
    // independently. Plain function pointers are enough because the lambdas capture nothing.
    struct TextTest {
        const char* word;
        Make make;
        Answer answer; // the C library's answer on the narrow text
    };
    const std::vector<TextTest> tests = {
        {"contains",
         [](Expression* a, Expression* b) -> Expression* { return new ContainsExpression(a, b); },
         [](const std::string& t, const std::string& p) {
             // strstr finds an empty part at the start of any text, so "contains" with an empty
             // part holds even for an empty name.
             return std::strstr(t.c_str(), p.c_str()) != nullptr;
         }},
        {"icontains",
         [](Expression* a, Expression* b) -> Expression* { return new IContainsExpression(a, b); },
         [](const std::string& t, const std::string& p) {
             return strFindNoCase(t.c_str(), p.c_str()) != nullptr;
         }},
        {"startswith",
         [](Expression* a, Expression* b) -> Expression* { return new StartsWithExpression(a, b); },
         [](const std::string& t, const std::string& p) {
             return t.size() >= p.size() && strncasecmp(t.c_str(), p.c_str(), p.size()) == 0;
         }},
        {"endswith",
         [](Expression* a, Expression* b) -> Expression* { return new EndsWithExpression(a, b); },
         [](const std::string& t, const std::string& p) {
             // The size comparison has to come first: the sizes are unsigned, so a part longer
             // than the text would make the subtraction wrap and the pointer would leave the
             // string.
             return t.size() >= p.size() &&
                    strcasecmp(t.c_str() + (t.size() - p.size()), p.c_str()) == 0;
         }},
        {"str=",
         [](Expression* a, Expression* b) -> Expression* { return new StreqExpression(a, b); },
         [](const std::string& t, const std::string& p) {
             return strcasecmp(t.c_str(), p.c_str()) == 0;
         }},
        {"str!=",
         [](Expression* a, Expression* b) -> Expression* { return new StrneExpression(a, b); },
         [](const std::string& t, const std::string& p) {
             return strcasecmp(t.c_str(), p.c_str()) != 0;
         }},
    };
    Tonvale::Artist artist;
    Song song;
    // The artist is linked by hand, with no engine, because the lookup under test needs nothing
    // more than the current song's artist.
    song.artist = &artist;
    ExpressionContext context(nullptr, &song);
    // Case follows the character-type locale; each is put back afterwards.
    const std::string before = std::setlocale(LC_CTYPE, nullptr);
    // Under "C" and under a UTF-8 locale the rules for letter case can differ, so the ASCII short
    // cut is checked against both.
    for (const char* locale : {"C", "C.UTF-8"}) {
        // A locale that is not installed is passed over without failing.
        if (!std::setlocale(LC_CTYPE, locale)) continue;
        for (const std::wstring& name : names) {
            // The one artist is renamed for each round, so an answer remembered from an earlier
            // name would be found out.
            artist.setName(name.c_str());
            for (const std::string& part : parts)
                for (const TextTest& test : tests) {
                    // Converted inside the loop, under the locale now in force, because the
                    // conversion may depend on it.
                    const std::string narrow = toNarrowString(name);
                    // Goes through the library name column, the route that can answer from the
                    // wide name.
                    std::unique_ptr<Expression> fromName(
                        test.make(new LookupExpression(ColumnArtist), new StringExpression(part)));
                    // The same test on a text literal, which has no wide name to use. Both routes
                    // are held to the C library's answer, so an error common to the two would
                    // still show.
                    std::unique_ptr<Expression> fromText(
                        test.make(new StringExpression(narrow), new StringExpression(part)));
                    const double expected = test.answer(narrow, part) ? 1.0 : 0.0;
                    EXPECT_EQ(context.evaluate(fromName.get()), expected)
                        << narrow << " " << test.word << " " << part;
                    EXPECT_EQ(context.evaluate(fromText.get()), expected)
                        << narrow << " " << test.word << " " << part;
                }
        }
    }
    std::setlocale(LC_CTYPE, before.c_str());
    EXPECT_EQ(context.errorFlags, 0);
}

TEST_F(Evaluation, FilterNodes) {
    // No engine (as for an expression column): error bit 0 and 0.
    EXPECT_EQ(evaluate("filter \"Old\"", nullptr, song).flags, kMissingValueError);
    // With an engine but no such filter the result is the same as with no engine: missing value.
    EXPECT_EQ(evaluate("filter \"Old\"", &engine, song).flags, kMissingValueError);

    // Parsed while no filter of that name exists, so the name must be looked up at evaluation and
    // not by the parser.
    auto tree = parse("filter \"Old\"");
    ASSERT_NE(tree, nullptr);
    auto* first = engine.addSongFilter(std::make_unique<ExpressionFilter>(
        parseExpression("year < 2000", 0), songFilterKindStored));
    first->name = L"Old";
    ExpressionContext context(&engine, song);
    // 1994 is before 2000. The evaluation for `other` then gives 0 from the same node, this time
    // through a filter it has already found.
    EXPECT_EQ(context.evaluate(tree.get()), 1);
    context.currentSong = other;
    EXPECT_EQ(context.evaluate(tree.get()), 0);

    // Removed and replaced under the same name: the node never reaches the
    // freed filter and finds the new one.
    engine.songFilters.clear();
    EXPECT_EQ(context.evaluate(tree.get()), 0);
    EXPECT_EQ(context.errorFlags, kMissingValueError);
    auto* second = engine.addSongFilter(std::make_unique<ExpressionFilter>(
        parseExpression("year > 2000", 0), songFilterKindStored));
    second->name = L"Old";
    // The current song is still `other`: 2001 is after 2000, so 1 proves that the new condition is
    // used and not the old one.
    EXPECT_EQ(context.evaluate(tree.get()), 1);
    // The flag raised by the failed lookup is cleared when the next evaluation starts.
    EXPECT_EQ(context.errorFlags, 0);
}

TEST_F(Evaluation, AFilterThatReachesItselfStops) {
    // Each visit would branch twice: only the cycle check keeps it short.
    auto* loop = engine.addSongFilter(std::make_unique<ExpressionFilter>(
        parseExpression("not filter \"Loop\" or filter \"Loop\"", 0), 1));
    loop->name = L"Loop";
    auto* outer = engine.addSongFilter(
        std::make_unique<ExpressionFilter>(parseExpression("filter \"Loop\"", 0), 1));
    outer->name = L"Outer";
    // Inside, the second visit of Loop gives 0: "not 0 or 0" holds.
    EXPECT_EQ(evaluate("filter \"Loop\"", &engine, song).value, 1);
    // The same filter used twice side by side is no cycle. The check has to forget a filter when
    // its visit ends, or the second use of Outer would give 0.
    EXPECT_EQ(evaluate("filter \"Outer\" and filter \"Outer\"", &engine, song).value, 1);
}

TEST_F(Evaluation, PlaylistNodes) {
    EXPECT_EQ(evaluate("playlist \"Fav\"", nullptr, song).flags, kMissingValueError);
    // As restored from the cache: paths only.
    auto playlist = std::make_unique<UserPlaylist>();
    playlist->setName(L"Fav");
    playlist->path.reset(wstrdup(L"/lists/Fav.m3u"));
    // A path with no song pointer, so membership has to be decided by comparing the path with that
    // of the current song.
    playlist->references.push_back({L"/music/a/one.mp3", nullptr});
    engine.addPlaylist(std::move(playlist));
    EXPECT_EQ(evaluate("playlist \"Fav\"", &engine, song).value, 1);
    EXPECT_EQ(evaluate("playlist \"Fav\"", &engine, other).value, 0);
    // By the playlist file's path, in another letter case.
    EXPECT_EQ(evaluate("playlist \"/LISTS/fav.m3u\"", &engine, song).value, 1);

    // This tree is kept across the removal below, unlike those above, so its node has already
    // found the playlist when that is freed.
    auto tree = parse("playlist \"Fav\"");
    ExpressionContext context(&engine, song);
    EXPECT_EQ(context.evaluate(tree.get()), 1);
    // Frees the playlist. The node has to notice that it is gone and report a missing value
    // instead of using what it found before.
    engine.userPlaylists.clear();
    EXPECT_EQ(context.evaluate(tree.get()), 0);
    EXPECT_EQ(context.errorFlags, kMissingValueError);
}

TEST_F(Evaluation, APlaylistNodeReadsItsFileOnceAndFollowsRenames) {
    ScratchFolder folder;
    const std::string listPath = folder / "Road.m3u";
    {
        // The block closes the stream, so the file is complete on disk before anything reads it.
        std::ofstream list(listPath);
        list << "#EXTM3U\n/music/b/two.mp3\n/music/gone/three.mp3\n";
    }
    auto held = std::make_unique<UserPlaylist>();
    held->setName(L"Road");
    held->path.reset(wstrdup(toWideString(listPath).c_str()));
    UserPlaylist* road = engine.addPlaylist(std::move(held));
    // Confirms the start: the playlist is known by name and path, but its file has not been read.
    ASSERT_FALSE(road->isLoaded(false));

    auto tree = parse("playlist \"Road\"");
    ExpressionContext context(&engine, other);
    // The first evaluation reads the file. The list holds /music/b/two.mp3, the path of `other`.
    EXPECT_EQ(context.evaluate(tree.get()), 1);
    EXPECT_TRUE(road->isLoaded(false));
    // The entry whose song is not in the library stays, by path.
    ASSERT_EQ(road->references.size(), 2u);
    EXPECT_EQ(road->references[1].path, L"/music/gone/three.mp3");
    context.currentSong = song;
    EXPECT_EQ(context.evaluate(tree.get()), 0);

    // Once loaded, the file is not read again.
    {
        // The new file holds the path of `song`. A second read would turn the next result from 0
        // into 1, so 0 proves that the first content is still in use.
        std::ofstream list(listPath);
        list << "/music/a/one.mp3\n";
    }
    EXPECT_EQ(context.evaluate(tree.get()), 0);

    // Renamed: the node no longer finds it under the old name.
    road->setName(L"Trip");
    // The path goes too, because a playlist can also be found by its file's path and the rename
    // alone would leave that way open.
    road->path.reset();
    EXPECT_EQ(context.evaluate(tree.get()), 0);
    EXPECT_EQ(context.errorFlags, kMissingValueError);
    context.errorFlags = 0;
    // A removed song never matches through a reference that held it.
    road->setName(L"Road");
    context.currentSong = other;
    EXPECT_EQ(context.evaluate(tree.get()), 1);
    // Afterwards the playlist is found but holds no match: the result is 0 with no flag, which
    // separates this from the renamed case.
    road->forgetSong(other);
    EXPECT_EQ(context.evaluate(tree.get()), 0);
    EXPECT_EQ(context.errorFlags, 0);
}

// A seed node evaluates its operand for the seed that seedIndex selects. The three seeds are a
// song, an item that is no song and another song, so each index has its own expected result.
TEST_F(Evaluation, SeedNodesReadTheSeedAtTheIndex) {
    OutsideItem outside;
    auto tree = parse("seed year");
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(countSeedReferences(tree.get()), 1);
    EXPECT_EQ(countSeedReferences(nullptr), 0);
    // A seed node within a seed node counts as two, so the count goes down into operands. Null
    // counts as none.
    std::unique_ptr<Expression> nested(
        new SeedExpression(new SeedExpression(new YearExpression())));
    EXPECT_EQ(countSeedReferences(nested.get()), 2);
    // No current song is set, so a year other than 0 can come from the seeds alone.
    ExpressionContext context(&engine, static_cast<Song*>(nullptr));
    context.seeds = {song, &outside, other};
    context.seedIndex = 2;
    EXPECT_EQ(context.evaluate(tree.get()), 2001);
    // The evaluation must leave the index as the caller set it, because callers step through the
    // seeds with it.
    EXPECT_EQ(context.seedIndex, 2u);
    context.seedIndex = 0;
    EXPECT_EQ(context.evaluate(tree.get()), 1994);
    context.seedIndex = 1;
    // The item at index 1 is there but is no song, which is reported as a missing value and not as
    // a plain 0.
    EXPECT_EQ(context.evaluate(tree.get()), 0);
    EXPECT_EQ(context.errorFlags, kMissingValueError);
    // Beyond the three seeds: the index must be checked before the list is read.
    context.seedIndex = 7;
    EXPECT_EQ(context.evaluate(tree.get()), 0);
    // The nesting depth is back at 0 even after evaluations that found no song. If it stayed
    // raised, later evaluations in this context would start inside a seed.
    EXPECT_EQ(context.seedDepth, 0);
    // Counts all three seeds, the one that is no song included.
    EXPECT_EQ(context.evaluate(parse("seedcount").get()), 3);
}

TEST_F(Evaluation, MixStateAndTime) {
    ExpressionContext context(&engine, song);
    auto listSize = parse("listsize");
    // Without a collector there is no list to measure, so the 0 comes with a flag.
    EXPECT_EQ(context.evaluate(listSize.get()), 0);
    EXPECT_EQ(context.errorFlags, kMissingValueError);
    SongCollector collector;
    context.collector = &collector;
    // A collector that nothing was added to here already reads as 1, not 0.
    EXPECT_EQ(context.evaluate(listSize.get()), 1);

    auto now = parse("now");
    // With context.now unset the node takes the time from the clock. Storing the result below pins
    // it, and the second evaluation must repeat that value however much time has passed.
    const double first = context.evaluate(now.get());
    EXPECT_GT(first, 0);
    context.now = static_cast<int32_t>(first);
    EXPECT_EQ(context.evaluate(now.get()), first);
    EXPECT_EQ(evaluate("dateadded > now - 2 weeks", &engine, song).value, 0);
}

TEST_F(Evaluation, AcousticIndexOutsideTheTable) {
    // The switch affects parsing alone: the trees made while it is on still work after it is off.
    // It is global, so it is reset before the first assertion that could leave the test early.
    acousticWordsEnabled = true;
    auto tempo = parse("tempo");
    auto outside = parse("acoustic 35");
    // Too large for a 32-bit index, so the range check has to come before a conversion could turn
    // it into something that looks valid.
    auto huge = parse("acoustic 3000000000");
    acousticWordsEnabled = false;
    ASSERT_NE(tempo, nullptr);
    ASSERT_NE(outside, nullptr);
    ASSERT_NE(huge, nullptr);
    ExpressionContext context(&engine, song);
    song->analysis[4] = 0;
    // The stored byte is 0 and the result is not, so the word converts the byte to a tempo and
    // does not hand it out raw.
    EXPECT_DOUBLE_EQ(context.evaluate(tempo.get()), 110.55175);
    for (Expression* tree : {outside.get(), huge.get()}) {
        EXPECT_EQ(context.evaluate(tree), 0);
        EXPECT_EQ(context.errorFlags, kMissingValueError);
    }
    EXPECT_EQ(parse("tempo")->toString(), "\"tempo\""); // a plain word again
}

TEST_F(Evaluation, Buddy) {
    EXPECT_EQ(evaluate("buddy = \"\"", &engine, song).value, 1);
    // Held on the stack and linked by a pointer stored as an integer, so the engine does not keep
    // it alive.
    BuddyRecord buddy{L"Kim"};
    engine.setCustomField(Engine::FieldHostObject, reinterpret_cast<CustomFieldValue>(&buddy));
    // The node needs both links: from the song to its engine, and from the engine to the record
    // that holds the name. The comparison ignores case, so "kim" finds "Kim".
    song->setCustomField(Song::FieldOwningEngine, reinterpret_cast<CustomFieldValue>(&engine));
    EXPECT_EQ(evaluate("buddy = \"kim\"", &engine, song).value, 1);
    // Both links are removed here because the engine belongs to the fixture and outlives the
    // record.
    song->setCustomField(Song::FieldOwningEngine, 0);
    engine.setCustomField(Engine::FieldHostObject, 0);
}

// The text form picks the number or the text by what the tree yields: 1994 + 5 prints as 1999, and
// 5 / 2 gets six decimals. A failed division gives an empty text, although its numeric value is 1.
TEST_F(Evaluation, TextForm) {
    ExpressionContext context(&engine, song);
    const std::pair<const char*, const char*> cases[] = {
        {"year + 5", "1999"},          {"5 / 2", "2.500000"}, {"title", "Song One"},
        {"title \"x\"", "Song One x"}, {"1 / 0", ""}, // fails both ways: the (empty) text
        {"filter \"none\"", ""},
    };
    for (const auto& c : cases) {
        auto tree = parse(c.first);
        ASSERT_NE(tree, nullptr) << c.first;
        EXPECT_EQ(context.evaluateToText(tree.get()), c.second) << c.first;
    }
    // 1e300 * 10 has 302 digits before the point, then the point and six decimals. The text must
    // be as long as the number needs.
    std::unique_ptr<Expression> big(
        new MultExpression(new NumberExpression(1e300), new NumberExpression(10)));
    EXPECT_EQ(context.evaluateToText(big.get()).size(), 302u + 7u);
}

TEST_F(Evaluation, ExpressionFilterAndSelection) {
    // 0 divided by NaN is NaN, which is not equal to 0, so the filter accepts the song. A test
    // written as "greater than 0" would reject it.
    ExpressionFilter nanFilter(
        new DivExpression(new NumberExpression(0), new NumberExpression(std::nan(""))),
        songFilterKindExpression);
    EXPECT_TRUE(nanFilter.matches(&engine, song));
    // A filter without an expression matches nothing, instead of matching everything.
    ExpressionFilter empty(nullptr, songFilterKindExpression);
    EXPECT_FALSE(empty.matches(&engine, song));

    std::vector<Song*> all = {other, song};
    // Filled beforehand to show that the output is emptied even when the text does not parse, so a
    // caller never keeps the last selection by mistake.
    std::vector<Song*> out = {song};
    EXPECT_FALSE(selectSongsByText(L"year >", &engine, all, out, nullptr));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(selectSongsByText(L"year > 1990", &engine, all, out, nullptr));
    // `all` lists `other` first, so equality also checks that the order of the input is kept.
    EXPECT_EQ(out, all);
    ExpressionFilter old(parseExpression("year < 2000", 0), songFilterKindExpression);
    // The last argument narrows the result: of 2001 and 1994, both after 1990, just 1994 is also
    // before 2000.
    EXPECT_TRUE(selectSongsByText(L"year > 1990", &engine, all, out, &old));
    EXPECT_EQ(out, std::vector<Song*>{song});
}

// The selection fetches songs some way ahead of the one it tests: lists
// shorter than, as long as and longer than those distances give every
// matching song once, in the list's order.
TEST(ExpressionSelection, EveryListLengthIsWalkedOnceInOrder) {
    for (size_t size : listLengthsAroundPrefetch()) {
        SCOPED_TRACE(testing::Message() << size << " songs");
        // Owns the songs, while the other lists borrow them. The objects are allocated one by one,
        // so their addresses stay valid as this vector grows.
        std::vector<std::unique_ptr<Song>> held;
        std::vector<Song*> all, expected, out;
        for (size_t k = 0; k < size; ++k) {
            held.push_back(std::make_unique<Song>());
            Song* song = held.back().get();
            // Year and title follow different cycles, so matches come at uneven distances: 2, 4,
            // 8, 10, 14 and so on. A song skipped, repeated or mistaken for its neighbour would
            // change the result.
            song->year = static_cast<int16_t>(k % 3 ? 2000 : 1980);
            song->setTitle(k % 2 ? L"Odd" : L"Even");
            all.push_back(song);
            if (k % 3 && k % 2 == 0) expected.push_back(song);
        }
        // Works with no engine, as a year and a title are read from the song itself.
        ASSERT_TRUE(selectSongsByText(L"year > 1990 and title startswith \"ev\"", nullptr, all, out,
                                      nullptr));
        EXPECT_EQ(out, expected);
    }
}

TEST(ExpressionContextEntry, AThrowingNodeGivesZeroAndOneLogLine) {
    ScratchFolder folder;
    const std::wstring savedPath = logFilePath;
    logFilePath = toWideString(folder / "log.txt");
    // The left operand has a value before the right one throws. The 1 must not come out as the
    // result: the whole expression gives 0.
    std::unique_ptr<Expression> tree(
        new PlusExpression(new NumberExpression(1), new ThrowingExpression()));
    ExpressionContext context(nullptr, static_cast<Song*>(nullptr));
    EXPECT_EQ(context.evaluate(tree.get()), 0);
    // The text route has to catch the exception too, and it gives an empty text.
    EXPECT_EQ(context.evaluateToText(tree.get()), "");
    // Restored before the checks, so a failing one cannot leave the global path pointing into the
    // scratch folder.
    logFilePath = savedPath;
    const std::string log = readFile(folder / "log.txt");
    EXPECT_NE(log.find("Expression evaluation error: 1 + (thrower)"), std::string::npos) << log;
}

TEST(ExpressionContextEntry, GenreWordMode) {
    // The second argument selects which words the parser knows. With 1, `name` reads the genre's
    // name, while `artist` is no field there and stays the plain text "artist".
    std::unique_ptr<Expression> name(parseExpression("name", 1));
    std::unique_ptr<Expression> artist(parseExpression("artist", 1));
    ASSERT_NE(name, nullptr);
    ASSERT_NE(artist, nullptr);
    Genre genre;
    genre.setName(L"Jazz");
    ExpressionContext context(nullptr, &genre);
    EXPECT_EQ(context.evaluateString(name.get()), "Jazz");
    EXPECT_EQ(context.evaluateString(artist.get()), "artist");
    // The cast picks the constructor for a genre. Reading the name of a missing genre gives an
    // empty text and must not follow the null pointer.
    ExpressionContext noGenre(nullptr, static_cast<Genre*>(nullptr));
    EXPECT_EQ(noGenre.evaluateString(name.get()), "");
}

TEST_F(Evaluation, EngineFiltersTakeExpressionTexts) {
    // Has to come before the first makeEngineFilter call, since it is what makes the engine
    // understand a "?" text as an expression.
    installExpressionFilters();
    auto filter = engine.makeEngineFilter(L"?year < 2000");
    ASSERT_TRUE(filter);
    ASSERT_TRUE(filter->songFilter);
    // Confirms that the text was taken as an expression and not as the name of a stored filter.
    EXPECT_TRUE(filter->songFilter->isExpressionFilter());
    EXPECT_TRUE(filter->accepts(song));
    EXPECT_FALSE(filter->accepts(other));

    // A text that does not parse names a filter or a genre, here neither.
    EXPECT_FALSE(engine.makeEngineFilter(L"?year <"));
    auto* named = engine.addSongFilter(std::make_unique<ExpressionFilter>(
        parseExpression("year > 2000", 0), songFilterKindStored));
    // The name includes the question mark, because the whole text is looked up when parsing fails.
    named->name = L"?year <";
    auto byName = engine.makeEngineFilter(L"?year <");
    ASSERT_TRUE(byName);
    // The very same object and not a copy: the returned filter refers to the one the engine holds.
    EXPECT_EQ(byName->songFilter, named);
}

TEST_F(Evaluation, OverlapCountsSharedWordsAndTheTestUsesPreparedWords) {
    // A shared word counts once however often it stands: "cat" is twice in the first text and the
    // result is 1. Words must agree in full, so "dogs" does not match "dog" and the third case
    // gives 2, for "bird" and "fish".
    EXPECT_EQ(evaluate("overlap(\"Black cat, white CAT\", \"a cat and a dog\")").value, 1);
    EXPECT_EQ(evaluate("overlap(\"black cat\", \"no such words\")").value, 0);
    EXPECT_EQ(evaluate("overlap(\"dog bird fish\", \"fish, dogs and a bird\")").value, 2);
    EXPECT_EQ(evaluate("overlap(\"x\", \"x\")").flags, 0);
    // Common words are no overlap.
    EXPECT_EQ(evaluate("overlap(\"the cat and the dog\", \"the bird and the fish\")").value, 0);

    // Lives on the stack and is evaluated directly, since the test needs its own class to call
    // prepareWords.
    HasOverlapExpression test(new StringExpression("river stone"),
                              new StringExpression("a stone in the road"));
    ExpressionContext context(nullptr, static_cast<Song*>(nullptr));
    EXPECT_EQ(context.evaluate(&test), 0) << "no words before they are prepared";
    // Takes a context because the operands are expressions that must be evaluated to get their
    // words. Until this has run, the node answers 0 even though both texts share "stone".
    test.prepareWords(context);
    EXPECT_EQ(context.evaluate(&test), 1);
    // The copy takes over the operands but not the prepared words, so whoever clones a tree has to
    // prepare the copy again.
    std::unique_ptr<Expression> copy(test.clone());
    EXPECT_EQ(context.evaluate(copy.get()), 0) << "a copy starts with no words";
    HasOverlapExpression common(new StringExpression("the river"),
                                new StringExpression("the road"));
    common.prepareWords(context);
    // The two texts share just "the", so preparation leaves them with no word in common.
    EXPECT_EQ(context.evaluate(&common), 0) << "common words are not prepared";
}
