#include "expression/parse_expression.h"

#include "expression/expression.h"
#include "expression_grammar.hh"
#include "foundation/log_file.h"

int runExpressionParser(ExpressionParse& parse);

Mutex& expressionParserMutex() {
    // Made on first use and never destroyed, so a parse from a thread that
    // outlives static destruction still finds it.
    static Mutex* mutex = new Mutex();
    return *mutex;
}

namespace {

// Made before main runs, so the first parses of two threads never race to
// make it.
[[maybe_unused]] Mutex& earlyMutex = expressionParserMutex();

} // namespace

Expression* parseExpression(const char* text, int wordMode) {
    Lock lock(expressionParserMutex(), kParserLockId);
    try {
        ExpressionParse parse;
        parse.scanner.reset(text, wordMode);
        runExpressionParser(parse);
        if (parse.status & 1) {
            delete parse.result;
            return nullptr;
        }
        return parse.result;
    } catch (...) {
        logTrappedException(L"parseExpression");
        return nullptr;
    }
}
