// Parsing: what texts build, how they print back, and what is refused.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "expression/compiled_expression.h"
#include "expression/expression.h"
#include "expression/expression_context.h"
#include "expression/expression_lexer.h"
#include "expression/operator_expressions.h"
#include "expression/parse_expression.h"
#include "expression/reference_expressions.h"
#include "library/model/artist.h"
#include "library/model/song.h"

namespace {

std::unique_ptr<Expression> parse(const std::string& text) {
    return std::unique_ptr<Expression>(parseExpression(text.c_str(), 0));
}

std::string printed(const std::string& text) {
    auto tree = parse(text);
    return tree ? tree->toString() : "<null>";
}

struct PrintCase {
    const char* text;
    const char* printed;
};

} // namespace

TEST(ExpressionParser, PrintedForms) {
    const PrintCase cases[] = {
        // One level for and/or: (a or b) and c.
        {"year > 1990 or year < 1980 and genre = \"Rock\"",
         "((song[8]) str= \"Rock\") && (((year) > 1990) || ((year) < 1980))"},
        {"title contains \"x\"", "(song[3]) icontains \"x\""},
        {"title casecontains \"x\"", "song[3] contains \"x\""},
        {"dateadded > now - 2 weeks and not hasimage",
         "((dateadded) > (now - (2 * 604800))) && (!(hasimage))"},
        {"1 + 2 / 3", "1 + (2 / 3)"},
        {"not (seconds > 3)", "!((seconds) > 3)"},
        {"3 days", "3 * 86400"},
        {"\"a\" \"b\"", "\"a b\""},
        {"title \"b\"", "(song[3]) strcat \"b\""},
        {"a with b", "<null>"}, // words of no meaning are texts, not conditions
        {"strlen(title) > 3", "strlen(song[3]) > 3"},
        {"abs(-3)", "abs(-3)"},
        {"|track|", "abs(song[4])"},
        {"unknownword", "\"unknownword\""},
        {"size", "bytes"},
        {"length = 2.5", "(seconds) = 2.500000"},
        {"field \"mood\" = \"calm\"", "(field \"mood\") str= \"calm\""},
        {"param \"style\" > 1", "param \"style\" > 1"},
        {"seed year > 1990", "seed year > 1990"},
        {"hasimage with vbr without haslyrics", "((hasimage) && (vbr)) && (!(haslyrics))"},
        {"unplayed songs by \"x\"", "((song[1]) icontains \"x\") && (((song[29]) = 0) && (1))"},
        {"songs by \"groups\"", "(1) && ((artisttype) = 10)"},
        {"songs not by \"Men\"", "(1) && (!((artisttype) = 2))"},
        {"playlist \"Fav\" and year > 1", "(playlist Fav) && ((year) > 1)"},
        {"filter \"F\"", "filter F"},
        {"disabled", "!(enabled)"},
        {"bytes > 3000000000", "(bytes) > 3000000000.000000"},
    };
    for (const PrintCase& c : cases)
        EXPECT_EQ(printed(c.text), c.printed) << "text: " << c.text;
}

TEST(ExpressionParser, SyntaxErrorsGiveNull) {
    const char* cases[] = {
        "",       "   ", "1 < 2 < 3",  "( \"x\" )",
        "now-2", // the minus binds to the number
        "year >", "and", "year > 1 )", "abs(\"x\")", "not 3", "(((((((((( 1",
    };
    for (const char* text : cases)
        EXPECT_EQ(parse(text), nullptr) << "text: " << text;
    EXPECT_NE(parse("(1 < 2) and (2 < 3)"), nullptr);
    EXPECT_NE(parse("now - 2"), nullptr);
}

TEST(ExpressionParser, OperandsOrderedByWeight) {
    // The playlist test (weight 3) goes before the comparison (weight 0).
    auto tree = parse("year > 1 and playlist \"P\"");
    ASSERT_NE(tree, nullptr);
    auto* node = dynamic_cast<AndExpression*>(tree.get());
    ASSERT_NE(node, nullptr);
    EXPECT_NE(dynamic_cast<PlaylistExpression*>(node->left), nullptr);
    EXPECT_EQ(node->weight, 3);
    // Equal weights keep the written order.
    EXPECT_EQ(printed("year > 1 and year < 5"), "((year) > 1) && ((year) < 5)");
}

TEST(ExpressionParser, DeepInputIsRefusedAndTheNextParseWorks) {
    // Parentheses past the parser's stack limit.
    EXPECT_EQ(parse(std::string(20000, '(') + "1" + std::string(20000, ')')), nullptr);
    // A long left-leaning chain grows the tree, not the stack.
    std::string chain = "1";
    for (int k = 0; k < 5000; ++k)
        chain += " + 1";
    EXPECT_EQ(parse(chain), nullptr);
    // Nesting of and and or counts; a run of one of them does not (below).
    std::string nested = "year > 1";
    for (int k = 0; k < kMaxExpressionDepth; ++k)
        nested = "year > 1 " + std::string(k % 2 ? "and" : "or") + " (" + nested + ")";
    EXPECT_EQ(parse(nested), nullptr);
    // Just under the limit still parses.
    std::string shorter = "1";
    for (int k = 1; k < kMaxExpressionDepth / 2; ++k)
        shorter += " + 1";
    EXPECT_NE(parse(shorter), nullptr);
    EXPECT_EQ(printed("1 + 1"), "1 + 1");
}

TEST(ExpressionParser, LongRunsOfAndOrParse) {
    // The filter a host builds from a selection of artists.
    const int count = 10000;
    auto alternative = [](int k) { return "artist is \"artist " + std::to_string(k) + "\""; };
    auto printedAlternative = [](int k) {
        return "(song[1]) str= \"artist " + std::to_string(k) + "\"";
    };
    std::string text = alternative(0);
    // Printed as nested pairs: ((a) || (b)) || (c) and so on.
    std::string expected = std::string(count - 1, '(') + printedAlternative(0);
    for (int k = 1; k < count; ++k) {
        text += " or " + alternative(k);
        expected += ") || (" + printedAlternative(k) + ")";
    }
    auto tree = parse(text);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->depth, 3);
    EXPECT_EQ(tree->toString(), expected);
    std::unique_ptr<Expression> copy(tree->clone());
    EXPECT_EQ(copy->toString(), expected);
    EXPECT_EQ(countSeedReferences(copy.get()), 0);
    EXPECT_FALSE(copy->isConstant(0));
    // Evaluated as the tree and as its program: the last alternative, one
    // in the middle, and none.
    Tonvale::Artist artist;
    Tonvale::Song song;
    song.artist = &artist;
    const CompiledExpression program(tree.get());
    for (const auto& c : {std::make_pair(L"Artist 9999", 1.0), std::make_pair(L"artist 5000", 1.0),
                          std::make_pair(L"artist 10000", 0.0)}) {
        artist.setName(c.first);
        ExpressionContext context(nullptr, &song);
        EXPECT_EQ(context.evaluate(tree.get()), c.second);
        EXPECT_EQ(context.evaluate(copy.get()), c.second);
        EXPECT_EQ(context.evaluate(program), c.second);
    }

    // And and with runs too, with a weightier operand ordered first on the
    // way: the run goes on in its right operand.
    std::string conditions = "year > 1";
    for (int k = 0; k < count; ++k)
        conditions += k == count / 2 ? " and playlist \"P\"" : " with year > 1";
    tree = parse(conditions);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->depth, 3);
    auto* top = dynamic_cast<AndExpression*>(tree.get());
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->weight, 3);
    copy.reset(tree->clone());
    EXPECT_EQ(copy->toString(), tree->toString());
    EXPECT_NE(parse("(" + conditions + ") or (" + text + ")"), nullptr);
    // Constant runs still fold as constants.
    std::string constant = "1 < 2";
    for (int k = 0; k < count; ++k)
        constant += " and 1 < 2";
    tree = parse(constant);
    ASSERT_NE(tree, nullptr);
    EXPECT_TRUE(tree->isConstant(0));
}

TEST(ExpressionParser, JoinedLiteralsMakeOneText) {
    // Joined in place: a long run parses, holding every part once.
    const int count = 200000;
    std::string text;
    std::string joined;
    for (int k = 0; k < count; ++k) {
        const std::string part = std::to_string(k % 97);
        text += "\"" + part + "\"";
        joined += (k ? " " : "") + part;
    }
    auto tree = parse(text);
    ASSERT_NE(tree, nullptr);
    auto* literal = dynamic_cast<StringExpression*>(tree.get());
    ASSERT_NE(literal, nullptr);
    EXPECT_EQ(literal->text, joined);
    // Its size holds its text, so copies of it count what they copy.
    EXPECT_EQ(tree->size, 1 + textCost(joined.size()));
    EXPECT_EQ(printed("\"a\" \"\" \"b\""), "\"a  b\"");
    EXPECT_EQ(printed("\"a\" \"b\" contains \"a b\""), "\"a b\" icontains \"a b\"");

    // What the joins copy counts against the parse's budget: past it the
    // parse fails, and the next one works.
    std::string past;
    for (int k = 0; k < kParseNodeBudget + 1000; ++k)
        past += "\"" + std::string(15, 'x') + "\""; // 16 bytes joined, each

    EXPECT_EQ(parse(past), nullptr);
    EXPECT_EQ(printed("\"a\" \"b\""), "\"a b\"");
}

TEST(ExpressionParser, CloneIsDeepAndPrintsTheSame) {
    const char* texts[] = {
        "year > 1990 or year < 1980 and genre = \"Rock\"",
        "seed field \"k\" = \"v\" and filter \"F\"",
        "abs(seconds - 3 minutes) % 7 > listsize",
    };
    for (const char* text : texts) {
        auto tree = parse(text);
        ASSERT_NE(tree, nullptr) << text;
        std::unique_ptr<Expression> copy(tree->clone());
        const std::string original = tree->toString();
        tree.reset();
        EXPECT_EQ(copy->toString(), original);
    }
}

TEST(ExpressionParser, ThreadsParsingAtOnceAgreeWithOneThread) {
    const std::vector<std::string> texts = {
        "year > 1990 or year < 1980 and genre = \"Rock\"",
        "dateadded > now - 2 weeks and not hasimage",
        "unplayed songs by \"x\"",
        "1 < 2 < 3",
        "\"a\" \"b\" contains \"c\"",
    };
    std::vector<std::string> expected;
    for (const std::string& text : texts)
        expected.push_back(printed(text));
    std::vector<std::vector<std::string>> results(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round)
                for (const std::string& text : texts)
                    results[t].push_back(printed(text));
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (const auto& result : results) {
        ASSERT_EQ(result.size(), 50 * texts.size());
        for (size_t k = 0; k < result.size(); ++k)
            EXPECT_EQ(result[k], expected[k % texts.size()]);
    }
}
