// The power-words file: aliases, typed words, expression columns, and the
// lines it skips.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "expression/expression.h"
#include "expression/expression_columns.h"
#include "expression/expression_lexer.h"
#include "expression/expression_tokens.h"
#include "expression/parse_expression.h"
#include "expression/power_words.h"
#include "expression/word_table.h"
#include "foundation/platform_layer.h"
#include "library/model/song.h"
#include "library/model/song_table.h"
#include "tests/platform/scratch_folder.h"

namespace {

// Keeps tests apart although power words, aliases and expression columns are shared by the whole
// process. Words and columns need separate clearing, because a load replaces the words but adds
// its columns to those already there.
class PowerWords : public ::testing::Test {
protected:
    void SetUp() override { Tonvale::clearExpressionColumns(); }
    void TearDown() override {
        // Loading a file that does not exist empties both the word and the alias map, which makes
        // it the way to reset them.
        loadPowerWords(toWideString(folder / "missing.txt"));
        Tonvale::clearExpressionColumns();
    }

    void load(const std::string& contents) {
        const std::string path = folder / "powerwords.txt";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the load opens it.
        std::ofstream(path, std::ios::binary) << contents;
        // Holds for files with malformed lines too: those are skipped and do not fail the load.
        EXPECT_TRUE(loadPowerWords(toWideString(path)));
    }

    // Gives 0 both for a word that is absent and for one with a null entry. It looks up with find,
    // so asking for a word does not add it.
    static int tokenOf(const std::string& word) {
        auto found = powerWords().find(word);
        return found == powerWords().end() || !found->second ? 0 : found->second->token;
    }

    static std::string printed(const std::string& text) {
        std::unique_ptr<Expression> tree(parseExpression(text.c_str(), 0));
        return tree ? tree->toString() : "<null>";
    }

    ScratchFolder folder;
};

} // namespace

TEST_F(PowerWords, LineForms) {
    load("oldies: year < 1980\n"
         "Decade: num year - year % 10\n"
         "kind: noun songs\n"
         "label: str publisher\n"
         "adjectiveless: adjective\n" // no blank after "adj": no prefix
         "including = with\n"
         "secs = seconds\n"
         "iz = is\n"          // "is" is no operator word of an alias
         "odd = a:b\n"        // split at the ":"
         "9lives: year > 1\n" // must begin with a letter or "_"
         ": year > 1\n"
         "broken: year >\n"
         "oldies: year <\n" // a failed second definition keeps the first
         "just text\n"
         "[Decade]#year - year % 10\n"
         "[NoExpression]\n"
         "[unclosed: year\n");
    EXPECT_EQ(tokenOf("oldies"), TokenAdjective);
    EXPECT_EQ(tokenOf("Decade"), TokenNumber);
    EXPECT_EQ(tokenOf("kind"), TokenNoun);
    EXPECT_EQ(tokenOf("label"), TokenString);
    // With no prefix recognised, the whole of "adjective" is the expression, and an unknown word
    // reads as a text.
    EXPECT_EQ(tokenOf("adjectiveless"), TokenString);
    // The first ":" makes this line a word definition, so the key is all that stands before it,
    // "odd = a", and no alias "odd" arises.
    EXPECT_EQ(tokenOf("odd = a"), TokenString);
    EXPECT_EQ(tokenOf("9lives"), 0);
    EXPECT_EQ(tokenOf("broken"), 0);
    EXPECT_EQ(tokenOf("[unclosed"), 0);
    EXPECT_EQ(expressionAliases().count("odd"), 0u);
    EXPECT_EQ(expressionAliases()["secs"], "seconds");

    EXPECT_EQ(printed("oldies songs"), "((year) < 1980) && (1)");
    EXPECT_EQ(printed("Oldies"), "\"Oldies\""); // keys are case-sensitive
    EXPECT_EQ(printed("oldies including oldies"), "((year) < 1980) && ((year) < 1980)");
    EXPECT_EQ(printed("secs > 3"), "(seconds) > 3");
    EXPECT_EQ(printed("iz"), "\"is\"");
    // The word goes in as a finished subtree, so the comparison applies to the whole difference
    // and not to its last operand.
    EXPECT_EQ(printed("Decade = 1990"), "((year) - ((year) % 10)) = 1990");

    ASSERT_TRUE(Tonvale::isExpressionColumn(Tonvale::ColumnFirstExpression));
    EXPECT_TRUE(Tonvale::isNumericExpressionColumn(Tonvale::ColumnFirstExpression));
    EXPECT_EQ(Tonvale::getExpressionColumnName(Tonvale::ColumnFirstExpression), L"Decade");
    // Of the three bracket lines just [Decade] made a column; the one without an expression and
    // the unclosed one took no place.
    EXPECT_FALSE(Tonvale::isExpressionColumn(Tonvale::ColumnFirstExpression + 1));

    Tonvale::Song song;
    song.year = 1994;
    // 1994 - 1994 % 10 is 1994 - 4 = 1990, shown without decimals.
    EXPECT_EQ(Tonvale::getSongFieldText(&song, Tonvale::ColumnFirstExpression, false), L"1990");
    EXPECT_EQ(Tonvale::expressionColumnValue(song, Tonvale::ColumnFirstExpression), 1990);

    // A second load replaces the words and adds its columns again.
    load("other: year > 1\n[Decade]year\n");
    EXPECT_EQ(tokenOf("oldies"), 0);
    EXPECT_EQ(tokenOf("other"), TokenAdjective);
    EXPECT_TRUE(Tonvale::isExpressionColumn(Tonvale::ColumnFirstExpression + 1));
}

TEST_F(PowerWords, MissingFileEmptiesTheMaps) {
    load("w: year > 1\nx = y\n");
    // The load reports failure, yet the words of the earlier load are gone as well.
    EXPECT_FALSE(loadPowerWords(toWideString(folder / "nothing-here.txt")));
    EXPECT_TRUE(powerWords().empty());
    EXPECT_TRUE(expressionAliases().empty());
}

TEST_F(PowerWords, WordsBuiltFromWordsStayWithinTheBudget) {
    // Each word doubles the one before; copies past the parse budget fail
    // their line instead of taking memory without bound.
    std::string contents = "w0: num year + year\n";
    // w0 refers to year twice and each step doubles that, so w14 holds 2^15 = 32768 references and
    // w15 would hold 65536, which is refused.
    for (int k = 1; k < 40; ++k)
        contents += "w" + std::to_string(k) + ": num w" + std::to_string(k - 1) + " + w" +
                    std::to_string(k - 1) + "\n";
    // Four copies of w13, with 16384 references each, again make 65536, so one line that
    // multiplies copies meets the same limit as the chain.
    contents += "four: num w13 * w13 * w13 * w13\n";
    load(contents);
    EXPECT_EQ(tokenOf("w14"), TokenNumber);
    EXPECT_EQ(tokenOf("w15"), 0);
    EXPECT_EQ(tokenOf("w39"), 0);
    EXPECT_EQ(tokenOf("four"), 0);
    // The budget also binds a direct parse: two copies of w14 amount to the refused w15, while one
    // copy in a comparison still fits.
    std::unique_ptr<Expression> tree(parseExpression("w14 + w14", 0));
    EXPECT_EQ(tree, nullptr);
    tree.reset(parseExpression("w14 > 1", 0));
    ASSERT_NE(tree, nullptr);
    EXPECT_LT(tree->size, kParseNodeBudget);
}

TEST_F(PowerWords, JoinedTextsStayWithinTheBudget) {
    // Each constant join doubles the text: the text counts as size too.
    std::string contents = "t0: str \"" + std::string(1000, 'x') + "\"\n";
    // A join puts a blank between the parts, so the length goes from L to 2L + 1: 1000, 2001,
    // 4003, up to 1025023 characters for t10.
    for (int k = 1; k < 40; ++k)
        contents += "t" + std::to_string(k) + ": str t" + std::to_string(k - 1) + " t" +
                    std::to_string(k - 1) + "\n";
    load(contents);
    // Being over half the budget is what makes two copies too many, so this ties the refusal of
    // t11 to the size of t10.
    EXPECT_GT(powerWords().at("t10")->expression->size, kParseNodeBudget / 2);
    EXPECT_EQ(tokenOf("t11"), 0); // two copies of t10 are over the budget
    for (const auto& word : powerWords())
        EXPECT_LT(word.second->expression->size, kParseNodeBudget) << word.first;
}

TEST_F(PowerWords, ColumnsUseTheWordsBeforeThem) {
    for (int k = 0; k < 10; ++k)
        EXPECT_TRUE(addExpressionColumn("c", "year", false));
    // Ten columns are the limit. The eleventh has a valid expression, so its refusal comes from
    // the count alone.
    EXPECT_FALSE(addExpressionColumn("eleventh", "year", false));
    Tonvale::clearExpressionColumns();
    EXPECT_FALSE(addExpressionColumn("bad", "year >", false));
    EXPECT_TRUE(addExpressionColumn("ok", "title \"x\"", false));
    Tonvale::Song song;
    song.setTitle(L"T");
    // The refused "bad" column used up no place, so "ok" is the first column. Its text is the
    // title and the literal joined with a blank.
    EXPECT_EQ(Tonvale::getSongFieldText(&song, Tonvale::ColumnFirstExpression, false), L"T x");
    EXPECT_FALSE(Tonvale::isNumericExpressionColumn(Tonvale::ColumnFirstExpression));
}

TEST_F(PowerWords, ParsesDuringALoadSeeTheWordsBeforeOrAfterIt) {
    const std::string path = folder / "words.txt";
    std::ofstream(path, std::ios::binary) << "oldies: year < 1980\nbig: num bytes * 2\n";
    // Loaded once before any thread starts, so that the first parses already find the words.
    loadPowerWords(toWideString(path));
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        // Reloading the same contents means that old and new words print alike. A parse that saw
        // the maps half filled would read "oldies" as a plain text and give a different result.
        for (int k = 0; k < 30; ++k)
            loadPowerWords(toWideString(path));
    });
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int k = 0; k < 200; ++k) {
                std::unique_ptr<Expression> tree(parseExpression("oldies songs and big > 1", 0));
                // A failed ASSERT returns from this lambda, so it ends one thread's loop and the
                // others go on to be joined.
                ASSERT_NE(tree, nullptr);
                EXPECT_EQ(tree->toString(), "(((year) < 1980) && (1)) && (((bytes) * 2) > 1)");
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
}
