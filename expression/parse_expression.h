#pragma once
// The one way into the expression language: a text becomes a tree of
// expression nodes, or null when it does not parse. Parses run one at a time
// under the parser mutex (lock id 40).

#include <cstdint>

#include "foundation/mutex.h"

class Expression;

constexpr int32_t kParserLockId = 40;

// The parser's recursive mutex; whoever changes the word maps holds it.
Mutex& expressionParserMutex();

// wordMode 0 is the ordinary mode. The caller owns the result. Never throws.
Expression* parseExpression(const char* text, int wordMode);
