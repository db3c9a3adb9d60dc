/*
 * Cuts an expression text into tokens, one per call, keeping its place in the scanner it is
 * handed. At each step it tries an identifier, then a quoted text, then a number, then an
 * operator, and skips characters that start none of these. Identifiers are looked up among the
 * keywords first and in the word table after that. Number and string tokens carry a new node in
 * value, which passes to the caller; keywords and operators leave it null.
 */
#include "expression/expression_lexer.h"

#include <strings.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "expression/expression.h"
#include "expression/expression_tokens.h"
#include "expression/word_table.h"

namespace {

struct Keyword {
    const char* word;
    int token;
};

// Compared with the whole identifier, so the order of entries does not matter: "days" is never
// read as "day" and an s.
const Keyword keywords[] = {
    {"and", TokenAnd},
    {"seed", TokenSeed},
    {"day", TokenDay},
    {"hour", TokenHour},
    {"week", TokenWeek},
    {"minute", TokenMinute},
    {"days", TokenDays},
    {"hours", TokenHours},
    {"weeks", TokenWeeks},
    {"minutes", TokenMinutes},
    {"contains", TokenContains},
    {"casecontains", TokenCaseContains},
    {"overlap", TokenOverlap},
    {"not", TokenNot},
    {"or", TokenOr},
    {"is", TokenIs},
    {"with", TokenWith},
    {"without", TokenWithout},
    {"endswith", TokenEndsWith},
    {"startswith", TokenStartsWith},
    {"by", TokenBy},
    {"field", TokenField},
    {"strlen", TokenStrlen},
    {"abs", TokenAbs},
    {"filter", TokenFilter},
    {"playlist", TokenPlaylist},
    {"param", TokenParam},
};

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isWordStart(char c) {
    return isAsciiLetter(c) || c == '_';
}
bool isWordPart(char c) {
    return isWordStart(c) || isDigit(c);
}
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f';
}

// Integers too are read as doubles: a 32-bit reading would wrap large
// sizes into negative ones.
double numberOf(const char* begin, const char* end) {
    double value = 0;
    // from_chars ignores the locale, so the decimal mark stays a dot, and it leaves value
    // unchanged when the result is out of range; without the test below that would read as 0.
    const auto result = std::from_chars(begin, end, value, std::chars_format::fixed);
    // Only magnitude can be out of range here: no exponent is scanned.
    if (result.ec == std::errc::result_out_of_range) return HUGE_VAL;
    return value;
}

// Length of a number lexeme at text (0 when none starts there).
size_t numberLength(const char* text) {
    // "-12.5" gives 5, "12." gives 3 with its dot, and "-.5" gives 3, while "-" or "." alone gives
    // 0 and is left to the operator switch.
    size_t at = 0;
    if (text[at] == '-') ++at;
    if (isDigit(text[at])) {
        while (isDigit(text[at]))
            ++at;
        if (text[at] == '.') {
            ++at;
            while (isDigit(text[at]))
                ++at;
        }
        return at;
    }
    if (text[at] == '.' && isDigit(text[at + 1])) {
        ++at;
        while (isDigit(text[at]))
            ++at;
        return at;
    }
    return 0;
}

} // namespace

int scanExpressionToken(ExpressionScanner& scanner, Expression*& value) {
    value = nullptr;
    for (;;) {
        const char* text = scanner.input + scanner.position;
        const char c = text[0];
        if (c == '\0') return TokenEnd;
        if (isWordStart(c)) {
            size_t length = 1;
            while (isWordPart(text[length]))
                ++length;
            scanner.position += length;
            const std::string word(text, length);
            for (const Keyword& keyword : keywords)
                if (strcasecmp(word.c_str(), keyword.word) == 0) return keyword.token;
            return lookupWord(word, scanner, value);
        }
        if (c == '"' || c == '\'') {
            size_t length = 1;
            // A backslash stops the search like the end of the text, so a quoted text holding one
            // gives no string: only the quote is dropped and its content is scanned as ordinary
            // tokens.
            while (text[length] != c && text[length] != '\\' && text[length] != '\0')
                ++length;
            if (text[length] == c) {
                scanner.position += length + 1;
                value = new StringExpression(std::string(text + 1, length - 1));
                return TokenString;
            }
            ++scanner.position; // a lone quote is skipped
            continue;
        }
        // Tried before the operators, so "5-3" comes out as the numbers 5 and -3 with no minus
        // token, while "5 - 3" gives 5, '-' and 3.
        if (const size_t length = numberLength(text)) {
            // "-" binds to a number that follows it at once.
            const char* begin = text[0] == '-' ? text + 1 : text;
            double number = numberOf(begin, text + length);
            // An integer -0 is 0, as a whole number reads.
            if (text[0] == '-' && (number != 0 || std::memchr(text, '.', length))) number = -number;
            scanner.position += length;
            value = new NumberExpression(number);
            return TokenNumber;
        }
        // c is not the terminator here, so text[1] can be read; at the end of the text it is the
        // NUL and no pair matches.
        const char next = text[1];
        scanner.position += 1;
        // A second character that makes a two-character token.
        auto pair = [&](char second, int both, int single) {
            if (next != second) return single;
            scanner.position += 1;
            return both;
        };
        switch (c) {
        case '&':
            if (next == '&') return pair('&', TokenAnd, 0);
            continue; // a single "&" is skipped
        case '|':
            return pair('|', TokenOr, '|');
        case '!':
            return pair('=', TokenNE, TokenNot);
        case '>':
            return pair('=', TokenGE, '>');
        case '<':
            return pair('=', TokenLE, '<');
        case '=':
            // "=" and "==" are the same token.
            return pair('=', '=', '=');
        case '(':
        case ')':
        case ',':
        case '-':
        case '+':
        case '*':
        case '/':
        case '%':
            return c;
        default:
            if (isBlank(c)) continue;
            continue; // every other character is skipped
        }
    }
}
