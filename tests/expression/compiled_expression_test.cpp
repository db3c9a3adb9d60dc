// Compiled expressions against the tree they come from: every value (to the
// bit) and every flag the same, over songs with empty, non-ASCII and broken
// texts, missing links and NaN fields, and with no song at all.

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "expression/compiled_expression.h"
#include "expression/expression_context.h"
#include "expression/expression_filter.h"
#include "expression/operator_expressions.h"
#include "expression/parse_expression.h"
#include "expression/song_field_expressions.h"
#include "foundation/log_file.h"
#include "library/model/artist.h"
#include "tests/library/engine_test_library.h"
#include "tests/platform/scratch_folder.h"

using namespace enginetest;

namespace {

uint64_t bitsOf(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Conditions of every kind the program lowers, and some it hands to the
// tree, alone and mixed in and/or chains.
const char* const kExpressions[] = {
    // The benchmark's filter.
    "year > 1970 and genre != \"Jazz\" and bitrate >= 96 and seconds < 9 minutes and "
    "not hasimage and enabled and artist contains \"artist\" and title startswith \"a song\" "
    "and dateadded > 1000000000 and (rating < 5 or year < 2030)",
    "year > 1990 or year < 1980 and genre = \"Rock\"",
    "year",
    "1990 < year",
    "year = 1994 or seconds <= 200 or bytes >= 3000000000",
    "modified != 0 and lastplayed > 0 or playcount = 0",
    "enabled",
    "disabled or vbr or haslyrics or hasanalysis or hasdrm or duplicate",
    "not hasimage and not enabled",
    "hasfields and field \"mood\" > 10",
    "isstream or artisttracks > 1 or albumtracks = 1 or artistalbums > 0",
    "dateadded > now - 2 weeks",
    "now - dateadded",
    // NaN fields and arithmetic.
    "trackgain",
    "trackgain = trackgain",
    "trackgain != trackgain",
    "albumgain > -1 or albumgain <= -1",
    "abs(trackgain) + abs(year - 3000) * 2",
    "trackgain * 0 + 1 > 0",
    // Division and remainder flags, with the flags raised before them.
    "year / 0",
    "year / (year - year) + 1",
    "0 / 0",
    "1 / trackgain",
    "year % 0",
    "year % 7 + bytes % -1",
    "-2147483648 % -1",
    "year % 3000000000",
    "param \"x\" / 2",
    "field \"nothing\" / (year - year)",
    "(1 / 0 > 0) and (7 % 0 = 1)",
    "1 > 2 and 1 / 0 > 0",
    "rating / 0 > 0 or year > 1990",
    "1 / param \"x\" > 0 or 1 / year > 0",
    // Text tests on name columns, the wide and the narrow way.
    "title contains \"\"",
    "title startswith \"\"",
    "title = \"\"",
    "title != \"\"",
    "title is \"song one\"",
    "artist contains \"AN\"",
    "artist contains \"\xc3\xa9\"",
    "title contains \"stra\xc3\x9f\"",
    "title contains \"stra\xc3\x9f\" or title contains \"\xff\"",
    "genre is \"rock\" and album endswith \"um\"",
    "title casecontains \"Song\" or title casecontains \"song\"",
    "album startswith \"al\" or album startswith \"\xc3\x84\"",
    "title startswith \"a song title of some length and more\"",
    "songs by \"band\"",
    "songs not by \"band\"",
    "unplayed songs",
    "title str= title",
    "strlen(title) > 3",
    // Nodes that need a library: none is given.
    "filter \"F\" or playlist \"P\"",
    "seed year > 1990",
    "listsize > 0 or seedcount = 0",
};

// Holds one list of songs, each chosen for an edge that a compiled program could get wrong, and
// two helpers that run the tree and the program side by side. Tests pick songs by position
// (songs[0] has year 1994, songs[2] has 2020) and one drops the last entry, so new songs must not
// be put in front of or between these, nor after the null.
class CompiledExpressions : public ::testing::Test {
protected:
    void SetUp() override {
        // The ordinary song. Its values let many conditions of kExpressions hold: year > 1990, a
        // duration of 210 over 200 seconds, a rating of 4 under 5.
        Song* one = addSong(engine, {L"/music/a", L"one.mp3", L"Song One", L"Band", L"Album"});
        one->year = 1994;
        one->duration = 210;
        one->fileSize = 1000;
        one->bitRate = 128;
        // 100000000 seconds before the fixed `now` of expectSame. "dateadded > now - 2 weeks"
        // therefore compares 1100000000 with 1200000000 - 1209600 = 1198790400 and fails.
        one->addedTime = 1100000000;
        one->flags |= Song::HasImage | Song::IsVBR;
        one->setCustomField(Song::FieldRating, 4);
        // Text that starts with a number: read as a number the field gives 12, so `field "mood" >
        // 10` holds for this song.
        one->setUserField(Song::FieldUserFields, L"mood", L"12 calm");
        songs.push_back(one);

        // Title, artist, album and genre are all empty texts here, which is not the same case as
        // the missing links of `bare` below. An empty part such as `title contains ""` meets an
        // empty name on this song.
        Song* empty = addSong(engine, {L"/music/b", L"two.mp3", L"", L"", L"", L""});
        empty->flags |= Song::Disabled | Song::HasLyrics;
        empty->setCustomField(Song::FieldPlayCount, 3);
        songs.push_back(empty);

        // Non-ASCII names, one of them no valid character at all.
        Song* wide = addSong(engine, {L"/music/c", L"three.mp3", L"Gro\u00dfe Stra\u00dfe",
                                      L"Caf\u00e9 Artist", L"\u00c4pfel", L"Rock"});
        wide->year = 2020;
        // A NaN gain makes `trackgain = trackgain` false and `trackgain != trackgain` true, so a
        // program that folded either one to a constant would differ from the tree.
        wide->setCustomFieldPointer(Song::FieldTrackGain,
                                    new double(std::numeric_limits<double>::quiet_NaN()));
        // Equal to 0.0 in comparisons and different in the sign bit, which the bit comparison
        // sees.
        wide->setCustomFieldPointer(Song::FieldAlbumGain, new double(-0.0));
        songs.push_back(wide);

        // \xd800 is half of a surrogate pair and stands for no character by itself, and \xffff is
        // a noncharacter. The tree and the program have to treat such names alike even where no
        // proper narrow text exists for them.
        Song* broken = addSong(engine, {L"/music/d", L"four.mp3", L"A song \xd800 broken\x7f",
                                        L"Various Artists", L"Album \xffff", L"Jazz"});
        // Negative values reach what ordinary songs don't: -5 * 0 is -0.0, and the remainder of a
        // negative year takes the negative sign.
        broken->year = -5;
        broken->duration = -1;
        // The largest 32-bit value, still below the 3000000000 of "bytes >= 3000000000". A literal
        // wrapped to 32 bits would turn negative and make that condition true.
        broken->fileSize = INT32_MAX;
        broken->flags |= Song::HasDRM | Song::HasDuplicate | Song::HasArchivedAnalysis;
        // Infinity times 0 is NaN, so "trackgain * 0 + 1 > 0" compares a NaN for this song
        // although the field itself is not one.
        broken->setCustomFieldPointer(Song::FieldTrackGain,
                                      new double(std::numeric_limits<double>::infinity()));
        songs.push_back(broken);

        // A song outside any library: no artist, album or genre.
        bare.setTitle(L"a song title of some length 7");
        bare.year = 1970;
        // The list borrows the address of a fixture member, so `bare` must not be deleted through
        // it.
        songs.push_back(&bare);
        // The null entry stands for evaluation with no current song. It has to stay last, because
        // the selection test leaves it out by stopping one short of the end.
        songs.push_back(nullptr);
    }

    // Both ways in contexts set up alike, `now` fixed so both read one time.
    void expectSame(Expression* tree, const CompiledExpression& compiled, Song* song,
                    const char* text) {
        // New contexts for each comparison, so that no flag, cached value or song from an earlier
        // one can hide a difference.
        ExpressionContext byTree(nullptr, song);
        ExpressionContext byProgram(nullptr, song);
        // A context whose `now` is set gives that time instead of reading the clock. Otherwise the
        // two evaluations could fall on different seconds and "now - dateadded" would differ by
        // chance.
        byTree.now = byProgram.now = 1200000000;
        const double expected = byTree.evaluate(tree);
        const double got = byProgram.evaluate(compiled);
        EXPECT_EQ(bitsOf(got), bitsOf(expected))
            << text << " for " << (song ? narrow(song->getTitle()) : "no song") << ": " << got
            << " against " << expected;
        // Equal values are not enough: 1 / 0 and plain 1 both give 1, and just the
        // division-by-zero flag tells them apart.
        EXPECT_EQ(byProgram.errorFlags, byTree.errorFlags) << text;
    }

    // Eight threads, each with its own context and the program programFor
    // gives it, evaluate every song 200 times: each value must be the
    // tree's in one thread.
    void expectThreadsAgree(
        Engine* library, Expression* tree,
        const std::function<std::shared_ptr<const CompiledExpression>()>& programFor) {
        // The reference values are computed before any thread starts, so the tree is not being
        // evaluated while the workers run.
        std::vector<double> expected;
        for (Song* song : songs) {
            ExpressionContext context(library, song);
            expected.push_back(context.evaluate(tree));
        }
        // The outer vector has its full size before the threads start and isn't resized
        // afterwards. Each thread appends to its own results[t], so no lock is needed.
        std::vector<std::vector<double>> results(8);
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            // t is captured by value because the loop changes it while earlier threads are already
            // running. The rest is captured by reference, which holds because the threads are
            // joined before this function returns.
            threads.emplace_back([&, t] {
                // programFor runs inside the worker, so several calls can overlap and it must
                // stand that. The shared pointer is kept for the whole run and holds alive
                // whatever the program depends on.
                const std::shared_ptr<const CompiledExpression> program = programFor();
                // The cast picks the constructor that takes a song, since a bare nullptr would fit
                // the one for a genre as well.
                ExpressionContext context(library, static_cast<Song*>(nullptr));
                for (int round = 0; round < 200; ++round) {
                    for (Song* song : songs) {
                        // One context serves all 1200 evaluations of a thread, with just the song
                        // exchanged. State that a program leaves behind from one song would show
                        // up as a wrong value for the next.
                        context.currentSong = song;
                        results[t].push_back(context.evaluate(*program));
                    }
                }
            });
        }
        // Nothing may read `results` before this loop has finished.
        for (std::thread& thread : threads)
            thread.join();
        for (const auto& result : results) {
            // The size is settled first because the index below relies on it. Results come round
            // after round, so with six songs entry 7 belongs to song 7 % 6 = 1 of the second
            // round.
            ASSERT_EQ(result.size(), 200 * songs.size());
            for (size_t k = 0; k < result.size(); ++k)
                EXPECT_EQ(bitsOf(result[k]), bitsOf(expected[k % songs.size()]));
        }
    }

    // Declared before the song list and so destroyed after it. The list holds plain pointers and
    // deletes nothing.
    Engine engine{nullptr, false, false};
    Song bare;
    std::vector<Song*> songs;
};

} // namespace

TEST_F(CompiledExpressions, AgreeWithTheTreeForEverySong) {
    for (const char* text : kExpressions) {
        std::unique_ptr<Expression> tree(parseExpression(text, 0));
        ASSERT_NE(tree, nullptr) << text;
        // Built once for each text and used for the whole song list, so a program must carry
        // nothing over from one song to the next. It may run nodes of the tree, so the tree is
        // declared first and outlives it.
        const CompiledExpression compiled(tree.get());
        for (Song* song : songs)
            expectSame(tree.get(), compiled, song, text);
    }
}

// Covers shapes that skip the parser: null operands, NaN literals and negative zeros. The expected
// result is whatever the tree gives, so no values are written down here.
TEST_F(CompiledExpressions, HandBuiltTreesWithMissingOperandsAndNaNConstants) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Makes a new node for each operand. Only the root of each tree below is held by a smart
    // pointer, so an operand must not be used in two places.
    auto n = [](double value) { return new NumberExpression(value); };
    // Two traces. 1e300 * 1e300 overflows to infinity, and infinity minus infinity is NaN, whose
    // bits must agree too. The negated product of year and 0 is -0.0 for 1994, but for -5 the
    // product is already -0.0 and the negation gives +0.0, so the songs supply both signs to the
    // and, or and not nodes above it.
    std::unique_ptr<Expression> trees[] = {
        std::unique_ptr<Expression>(new AndExpression(nullptr, new YearExpression())),
        std::unique_ptr<Expression>(new OrExpression(new YearExpression(), nullptr)),
        std::unique_ptr<Expression>(new NotExpression(nullptr)),
        std::unique_ptr<Expression>(new DivExpression(n(0), n(nan))),
        std::unique_ptr<Expression>(new DivExpression(nullptr, nullptr)),
        std::unique_ptr<Expression>(new GTExpression(new YearExpression(), n(nan))),
        std::unique_ptr<Expression>(new NotEqExpression(n(nan), new YearExpression())),
        std::unique_ptr<Expression>(new EqExpression(new TrackGainExpression(), n(nan))),
        std::unique_ptr<Expression>(new AbsExpression(n(-0.0))),
        std::unique_ptr<Expression>(new OrExpression(n(-0.0), n(-0.0))),
        std::unique_ptr<Expression>(new IContainsExpression(nullptr, nullptr)),
        // Numbers where conditions stand, which no text parses to.
        std::unique_ptr<Expression>(new NotExpression(new TrackGainExpression())),
        std::unique_ptr<Expression>(
            new AndExpression(new TrackGainExpression(), new YearExpression())),
        std::unique_ptr<Expression>(new OrExpression(new TrackGainExpression(), n(0))),
        std::unique_ptr<Expression>(new OrExpression(n(0), new AlbumGainExpression())),
        std::unique_ptr<Expression>(new NegateExpression(new TrackGainExpression())),
        std::unique_ptr<Expression>(new MinusExpression(new MultExpression(n(1e300), n(1e300)),
                                                        new MultExpression(n(1e300), n(1e300)))),
        // Signed zeros through the short cuts.
        std::unique_ptr<Expression>(
            new NegateExpression(new MultExpression(new YearExpression(), n(0)))),
        std::unique_ptr<Expression>(new AndExpression(
            new NegateExpression(new MultExpression(new YearExpression(), n(0))), n(1))),
        std::unique_ptr<Expression>(new OrExpression(
            new NegateExpression(new MultExpression(new YearExpression(), n(0))),
            new NegateExpression(new MultExpression(new SecondsExpression(), n(0))))),
        std::unique_ptr<Expression>(new NotExpression(
            new NegateExpression(new MultExpression(new YearExpression(), n(0))))),
    };
    for (const auto& tree : trees) {
        const CompiledExpression compiled(tree.get());
        // The label is the tree's own printed form. That temporary string lives until the call
        // ends, so passing its c_str() is valid.
        for (Song* song : songs)
            expectSame(tree.get(), compiled, song, tree->toString().c_str());
    }
    const CompiledExpression none(nullptr);
    ExpressionContext context(nullptr, songs[0]);
    // A flag planted beforehand shows that evaluating even an empty program begins by clearing the
    // flags. The result must be positive zero, as the bit comparison demands.
    context.errorFlags = kDivisionByZeroError;
    EXPECT_EQ(bitsOf(context.evaluate(none)), bitsOf(0.0));
    EXPECT_EQ(context.errorFlags, 0);
}

// Agreement alone would also hold for a program that left everything to the tree, so this test
// counts the nodes still run that way. 0 means the whole condition was lowered.
TEST_F(CompiledExpressions, LowersTheFilterConditionsItself) {
    const std::pair<const char*, size_t> cases[] = {
        {kExpressions[0], 0},
        {"dateadded > now - 2 weeks and not hasimage", 0},
        {"1 / year + year % 3 > abs(0 - seconds)", 0},
        // A text test of a node other than a name column, and a user field.
        {"strlen(title) > 3 and field \"mood\" > 10", 2},
    };
    for (const auto& c : cases) {
        std::unique_ptr<Expression> tree(parseExpression(c.first, 0));
        ASSERT_NE(tree, nullptr) << c.first;
        // The temporary program is gone at the end of the statement, while the tree it was made
        // from lives on to the end of the loop body.
        EXPECT_EQ(CompiledExpression(tree.get()).treeNodeCount(), c.second) << c.first;
    }
}

TEST_F(CompiledExpressions, DeepArithmeticRunsAsTheTree) {
    std::string text = "year";
    // Wraps the text a hundred times from the inside out, so the additions nest to the right with
    // `year` at the bottom. A year of 1994 comes out as 2094.
    for (int k = 0; k < 100; ++k)
        text = "1 + (" + text + ")";
    std::unique_ptr<Expression> tree(parseExpression(text.c_str(), 0));
    ASSERT_NE(tree, nullptr);
    const CompiledExpression compiled(tree.get());
    // `year` and additions lower without any tree node when the nesting is shallow. At this depth
    // one piece is expected to be handed to the tree.
    EXPECT_EQ(compiled.treeNodeCount(), 1u);
    for (Song* song : songs)
        expectSame(tree.get(), compiled, song, "deep sum");
}

TEST_F(CompiledExpressions, AThrowingNodeGivesZeroWithTheMissingValueFlag) {
    // A node class defined here, which the compiler has no lowering for, so its program has to
    // call evaluate() and meet the exception.
    class Thrower : public Expression {
    public:
        double evaluate(ExpressionContext&) override { throw std::runtime_error("boom"); }
        std::string toString() const override { return "thrower"; }
        Expression* clone() const override { return new Thrower(); }
        int resultType() const override { return kNumberType; }
    };
    ScratchFolder folder;
    // The log path is a global, so it is saved, pointed into the scratch folder and put back
    // below. Otherwise later tests would log into a folder that is gone.
    const std::wstring savedPath = logFilePath;
    logFilePath = toWideString(folder / "log.txt");
    // The left operand is evaluated first: 1 divided by a missing operand raises the division
    // flag, and then the right operand throws. With the sides exchanged that flag would not be
    // there to check.
    std::unique_ptr<Expression> tree(
        new PlusExpression(new DivExpression(new NumberExpression(1), nullptr), new Thrower()));
    const CompiledExpression compiled(tree.get());
    ExpressionContext context(nullptr, songs[0]);
    // The exception must end inside the context: the caller gets 0 and a flag.
    EXPECT_EQ(context.evaluate(compiled), 0);
    // The division by zero before the throw is kept, as the tree keeps it.
    EXPECT_EQ(context.errorFlags, kDivisionByZeroError | kMissingValueError);
    // Done while the log path still points at the scratch folder, because both evaluations inside
    // log an error as well.
    expectSame(tree.get(), compiled, songs[0], "thrower");
    logFilePath = savedPath;
    // The message names the tree in its printed form, where the missing operand leaves nothing
    // after the slash.
    EXPECT_NE(readFile(folder / "log.txt").find("Expression evaluation error: (1 / ) + (thrower)"),
              std::string::npos);
}

// Takes one condition along three routes: the tree, a filter object and a text selection. Songs 0
// (1994) and 2 (2020) pass the year and disabled tests. Song 1 is disabled, the other two are too
// old, and no title among these three holds the searched letter, which leaves two matches.
TEST_F(CompiledExpressions, ExpressionFiltersAndSelectionsMatchAsTheTreeDoes) {
    const char* text = "year > 1990 and not disabled or title contains \"\xc3\x9f\"";
    std::unique_ptr<Expression> tree(parseExpression(text, 0));
    ASSERT_NE(tree, nullptr);
    // Parsed a second time because the filter is given an expression of its own, while `tree`
    // stays with its smart pointer.
    ExpressionFilter filter(parseExpression(text, 0), songFilterKindExpression);
    std::vector<Song*> all(songs.begin(), songs.end() - 1); // selections hold songs
    std::vector<Song*> expected, selected;
    for (Song* song : all) {
        ExpressionContext context(&engine, song);
        const bool holds = context.evaluate(tree.get()) != 0;
        EXPECT_EQ(filter.matches(&engine, song), holds) << narrow(song->getTitle());
        if (holds) expected.push_back(song);
    }
    ASSERT_TRUE(selectSongsByText(toWideString(text), &engine, all, selected, nullptr));
    // Compares whole vectors, so the selection must also keep the order of its input.
    EXPECT_EQ(selected, expected);
    EXPECT_EQ(selected.size(), 2u);
}

TEST_F(CompiledExpressions, ThreadsSharingOneProgramAgreeWithOneThread) {
    std::unique_ptr<Expression> tree(parseExpression(kExpressions[0], 0));
    ASSERT_NE(tree, nullptr);
    const CompiledExpression compiled(tree.get());
    // Shared only because it runs no node as the tree's own.
    ASSERT_EQ(compiled.treeNodeCount(), 0u);
    // The program lives on this stack frame, so the shared pointer gets a deleter that does
    // nothing. That is enough because the helper joins its threads before it returns.
    expectThreadsAgree(nullptr, tree.get(), [&compiled] {
        return std::shared_ptr<const CompiledExpression>(&compiled,
                                                         [](const CompiledExpression*) {});
    });
}

TEST_F(CompiledExpressions, AProgramThatRunsTreeNodesIsOnePerThread) {
    // A filter node caches the filter it resolved: its program runs it as
    // the tree's own, so each thread takes its own copy of the tree.
    auto* old = engine.addSongFilter(
        std::make_unique<ExpressionFilter>(parseExpression("year < 2000", 0), 1));
    // The filter gets its name after the engine has taken it, before anything looks it up.
    old->name = L"Old";
    std::unique_ptr<Expression> tree(parseExpression("filter \"Old\" and year > 1980", 0));
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(CompiledExpression(tree.get()).treeNodeCount(), 1u);
    ExpressionContext context(&engine, songs[0]);
    // Evaluating here makes the filter node resolve "Old" before any copy is made, so the threads
    // clone a tree that has already been used.
    EXPECT_EQ(context.evaluate(tree.get()), 1); // 1994
    context.currentSong = songs[2];
    EXPECT_EQ(context.evaluate(tree.get()), 0); // 2020
    // Keeps a copied tree and its program together. Members are destroyed in reverse order, so the
    // program goes before the tree whose nodes it runs. Changing the order of the two would break
    // that.
    struct Own {
        explicit Own(Expression* copy) : tree(copy), program(copy) {}
        std::unique_ptr<Expression> tree;
        const CompiledExpression program;
    };
    expectThreadsAgree(&engine, tree.get(), [&tree] {
        // Each call clones the same tree, possibly at the same time as another thread. That works
        // as long as clone() merely reads the tree.
        auto own = std::make_shared<Own>(tree->clone());
        // Points at the program but shares ownership of the whole Own, so the copied tree stays
        // alive as long as a thread holds its program.
        return std::shared_ptr<const CompiledExpression>(own, &own->program);
    });
}

TEST_F(CompiledExpressions, AProgramBuiltUnderOneLocaleAgreesUnderAnother) {
    // Texts mapped for one character-type locale are mapped again for another.
    const std::string before = std::setlocale(LC_CTYPE, nullptr);
    // Declared before the programs, so the trees are destroyed after the programs that may still
    // refer to them.
    std::vector<std::unique_ptr<Expression>> trees;
    std::vector<std::unique_ptr<CompiledExpression>> programs;
    ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
    for (const char* text : kExpressions) {
        trees.emplace_back(parseExpression(text, 0));
        ASSERT_NE(trees.back(), nullptr) << text;
        programs.push_back(std::make_unique<CompiledExpression>(trees.back().get()));
    }
    // The locale isn't installed on every system. Where it is missing, the comparison is skipped
    // and the test passes on the building step alone.
    if (std::setlocale(LC_CTYPE, "C.UTF-8")) {
        for (size_t k = 0; k < trees.size(); ++k)
            for (Song* song : songs)
                expectSame(trees[k].get(), *programs[k], song, kExpressions[k]);
    }
    // The locale belongs to the whole process, so leaving it changed would alter how later tests
    // compare letters.
    std::setlocale(LC_CTYPE, before.c_str());
}
