// The scanner: longest match, caseless keywords, numbers, quotes and the
// characters it skips.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "expression/expression.h"
#include "expression/expression_lexer.h"
#include "expression/expression_tokens.h"

namespace {

// Tokens as text: the number of a named token, the character of a single
// one, "n:<value>" for a number and "s:<text>" for a quoted or plain word.
std::vector<std::string> scan(const char* text) {
    // Turns the text into printable tokens by calling the scanner until it reports the end, so a
    // table row can compare a whole scan with one vector equality.
    ExpressionScanner scanner;
    scanner.reset(text, 0);
    std::vector<std::string> tokens;
    // The bound of 100 ends the loop even if the scanner never returns TokenEnd.
    for (int guard = 0; guard < 100; ++guard) {
        Expression* value = nullptr;
        const int token = scanExpressionToken(scanner, value);
        // Takes over the node before any branch or the break, so each one is freed on every path;
        // tokens without a node leave it null.
        std::unique_ptr<Expression> owned(value);
        if (token == TokenEnd) break;
        if (token == TokenNumber && value)
            tokens.push_back("n:" + value->toString());
        else if (token == TokenString && dynamic_cast<StringExpression*>(value))
            tokens.push_back("s:" + static_cast<StringExpression*>(value)->text);
        else if (token < 256)
            tokens.push_back(std::string(1, static_cast<char>(token)));
        else
            tokens.push_back(std::to_string(token));
    }
    return tokens;
}

using Tokens = std::vector<std::string>;

// Named tokens are expected by their numeric value, so renumbering those constants breaks the rows
// that spell them out.
struct LexCase {
    const char* text;
    Tokens tokens;
};

} // namespace

TEST(ExpressionLexer, TokensOfEdgeCases) {
    // A minus directly before a digit joins the number: "x-1" gives a word and -1, while "x - 1"
    // gives three tokens. A second point starts a new number, so "1.5.3" reads as 1.5 and then .3.
    const LexCase cases[] = {
        {"", {}},
        {"   \t\n", {}},
        {"and AND And &&", {"262", "262", "262", "262"}},
        {"Andy island bytes_2", {"s:Andy", "s:island", "s:bytes_2"}},
        {"1.5.3", {"n:1.500000", "n:0.300000"}},
        {"1e5", {"n:1", "s:e5"}},
        {"5.", {"n:5"}},
        {"-.5 .5", {"n:-0.500000", "n:0.500000"}},
        {".", {}},
        {"a & b", {"s:a", "s:b"}},
        {"\"abc", {"s:abc"}},
        {"\"a\\b\"", {"s:a", "s:b"}},
        {"\"two\nlines\"", {"s:two\nlines"}},
        {"\"\" ''", {"s:", "s:"}},
        {"'single'", {"s:single"}},
        {"caf\xc3\xa9s", {"s:caf", "s:s"}},
        {"x-1", {"s:x", "n:-1"}},
        {"x - 1", {"s:x", "-", "n:1"}},
        {"a || b | c", {"s:a", "263", "s:b", "|", "s:c"}},
        {"! != >= <= == = > <", {"264", "271", "269", "270", "=", "=", ">", "<"}},
        {"( ) , + * / %", {"(", ")", ",", "+", "*", "/", "%"}},
        {"CaseContains contains STARTSWITH endswith", {"277", "275", "282", "281"}},
        {"3000000000", {"n:3000000000.000000"}},
        {"-0 -0.0", {"n:0", "n:0"}},
        {"\r\x01\x7f", {}},
    };
    for (const LexCase& c : cases)
        EXPECT_EQ(scan(c.text), c.tokens) << "text: " << c.text;
}

TEST(ExpressionLexer, NumbersPastEveryRange) {
    ExpressionScanner scanner;
    // 400 nines exceed the largest double, about 1.8e308, so the value becomes infinite.
    const std::string digits(400, '9');
    const std::string text = digits + " -" + digits + " -0";
    scanner.reset(text.c_str(), 0);
    const double expected[] = {HUGE_VAL, -HUGE_VAL, 0.0};
    for (double value : expected) {
        Expression* node = nullptr;
        ASSERT_EQ(scanExpressionToken(scanner, node), TokenNumber);
        std::unique_ptr<Expression> owned(node);
        const double got = static_cast<NumberExpression*>(node)->value;
        EXPECT_EQ(got, value);
        // Zero and negative zero compare equal, so only the sign bit shows that "-0" must yield
        // positive zero.
        EXPECT_EQ(std::signbit(got), std::signbit(value));
    }
}

TEST(ExpressionLexer, ACutOffScannerReportsTheEnd) {
    ExpressionScanner scanner;
    scanner.reset("a b c", 0);
    Expression* value = nullptr;
    scanExpressionToken(scanner, value);
    delete value;
    // Two words are still unread here, so the end reported next comes from the cut-off and not
    // from exhausted text.
    scanner.cutOff();
    EXPECT_EQ(scanExpressionToken(scanner, value), TokenEnd);
    // The pointer was not reset after the delete, so this holds only if the scanner clears it
    // itself.
    EXPECT_EQ(value, nullptr);
}
