/*
 * Wraps a parsed expression as a song filter: the maker installed here parses a text into a
 * filter, which then runs the compiled program on each song in a context of its own.
 */
#include "expression/expression_filter.h"

#include "expression/expression_context.h"
#include "expression/parse_expression.h"
#include "foundation/platform_layer.h"
#include "library/model/genre_filter.h"

namespace Tonvale {

// Both initializers read the raw parameter; the member of the same name is the owner.
ExpressionFilter::ExpressionFilter(Expression* expression, int kind)
    : SongFilter(kind), expression(expression), compiled_(expression) {}

bool ExpressionFilter::matches(Engine* engine, const Song* song) {
    ExpressionContext context(engine, const_cast<Song*>(song));
    return context.evaluate(compiled_) != 0;
}

void installExpressionFilters() {
    expressionFilterMaker = [](const wchar_t* text) -> std::unique_ptr<SongFilter> {
        Expression* expression = parseExpression(toNarrowString(text).c_str(), 0);
        if (!expression) return nullptr;
        return std::make_unique<ExpressionFilter>(expression, songFilterKindExpression);
    };
}

} // namespace Tonvale
