/*
 * Gives naming patterns two callbacks that parse their text in the ordinary word mode: one
 * evaluates the tree to text against an engine and a song, the other only tells whether the text
 * parses.
 */
#include "expression/pattern_expressions.h"

#include <memory>

#include "expression/expression.h"
#include "expression/expression_context.h"
#include "expression/parse_expression.h"
#include "library/model/naming_pattern.h"

namespace Tonvale {

void installPatternExpressions() {
    PatternExpressionHooks hooks;
    hooks.evaluate = [](const std::string& text, Engine* engine, Song* song,
                        std::string& value) -> bool {
        std::unique_ptr<Expression> expression(parseExpression(text.c_str(), 0));
        // Text that does not parse leaves value untouched.
        if (!expression) return false;
        ExpressionContext context(engine, song);
        value = context.evaluateToText(expression.get());
        return true;
    };
    hooks.parses = [](const std::string& text) -> bool {
        std::unique_ptr<Expression> expression(parseExpression(text.c_str(), 0));
        return expression != nullptr;
    };
    setPatternExpressionHooks(hooks);
}

} // namespace Tonvale
