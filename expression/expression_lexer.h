#pragma once
// The scanner of expression texts: cuts a NUL-terminated narrow text into
// tokens, longest match first, keywords without regard to letter case, and
// hands every other identifier to the word table.

#include <cstddef>
#include <cstdint>

class Expression;

// The most nodes one parse may take from power words; each use of one is a
// deep copy, so words built from words could otherwise grow without bound.
constexpr int64_t kParseNodeBudget = 100000;

struct ExpressionScanner {
    const char* input = "";
    size_t position = 0;
    int wordMode = 0;
    int64_t nodesCloned = 0;

    void reset(const char* text, int mode) {
        input = text ? text : "";
        position = 0;
        wordMode = mode;
        nodesCloned = 0;
    }
    // Makes the next read see the end of the input.
    void cutOff() {
        input = "";
        position = 0;
    }
};

// The next token (0 at the end); value receives the token's node, owned by
// the caller, or null.
int scanExpressionToken(ExpressionScanner& scanner, Expression*& value);
