#pragma once
// What an identifier means in an expression: an alias, a field word, a power
// word from the power-words file, or plain text. The maps are process-wide
// and change only under the parser mutex (the power-words loader holds it).

#include <map>
#include <memory>
#include <string>

#include "expression/expression.h"

struct ExpressionScanner;

struct PowerWord {
    std::unique_ptr<Expression> expression; // may be null
    int token = 0;                          // 273, 274, 276, 278 or 279
};

// Keys compare exactly and case-sensitively.
std::map<std::string, std::string>& expressionAliases();
std::map<std::string, std::unique_ptr<PowerWord>>& powerWords();
// Off unless a host turns it on: "acoustic" and "tempo" become words.
extern bool acousticWordsEnabled;

// The token of the word; value receives its node (owned by the caller) or
// null. A power word over the scanner's node budget gives TokenRefused.
int lookupWord(const std::string& word, ExpressionScanner& scanner, Expression*& value);

// The artist test of a "by" phrase; takes ownership of the text node.
Expression* byArtist(Expression* text);
